#include <cmath>
#include <span>

#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

// ---- Clears and shapes.

void clears(Stage& stage) {
  stage.clear(AMBER);
  stage.draw(TRIANGLES, slantedTriangle());
  stage.gl().scissor = {3, 5, 20, 9};
  stage.layer().enable(GL_SCISSOR_TEST);
  stage.gl().colorMask[0] = 0;
  stage.layer().validate();
  stage.clear({0.3f, 0.1f, 0.9f, 0.6f});
  useCell(stage, 0, 2, 2);
  stage.draw(TRIANGLES, slantedTriangle());
}

void smoothTriangle(Stage& stage) { stage.draw(TRIANGLES, slantedTriangle()); }

// One run of each mode, all counter-clockwise. The corners of a quad have colours that lie in one plane, because OpenGL
// does not say how it is cut in two.
void drawEveryMode(Stage& stage) {
  const auto onPlane = [](std::initializer_list<std::array<float, 2>> points) {
    std::vector<GlVertex> vertices;
    for (const auto& [x, y] : points) {
      vertices.push_back(vertexAt(x, y, 0, 1, {0.5f + x / 2, 0.5f - y / 2, 0.5f + (x + y) / 4, 0.5f + y / 2}));
    }
    return vertices;
  };
  const auto zigzag = onPlane({{-0.9f, 0.9f}, {-1, -0.8f}, {-0.1f, 0.7f}, {0.1f, -0.9f}, {0.9f, 0.9f}, {1, -0.6f}});
  const auto ring = onPlane({{-0.9f, -0.8f}, {0.2f, -1}, {1, -0.2f}, {0.7f, 0.8f}, {-0.2f, 1}, {-1, 0.3f}});
  const auto quads =
      onPlane({{-1, -0.9f}, {-0.1f, -1}, {-0.2f, 1}, {-0.9f, 0.8f}, {0, -0.8f}, {1, -1}, {0.9f, 0.9f}, {0.1f, 1}});
  const std::pair<PrimitiveMode, std::vector<GlVertex>> runs[] = {{TRIANGLES, ring},    {TRIANGLE_STRIP, zigzag},
                                                                  {TRIANGLE_FAN, ring}, {QUADS, quads},
                                                                  {QUAD_STRIP, zigzag}, {POLYGON, ring}};

  stage.layer().enable(GL_CULL_FACE);
  stage.layer().validate();
  for (u32 cell = 0; const auto& [mode, vertices] : runs) {
    useCell(stage, cell++, 3, 2);
    stage.draw(mode, vertices);
  }
}

// A plane across every kind of primitive: polygons keep what lies on its side, lines are shortened and points dropped.
void cutEveryMode(Stage& stage, bool withPoints) {
  const auto onPlane = [](std::initializer_list<std::array<float, 2>> points) {
    std::vector<GlVertex> vertices;
    for (const auto& [x, y] : points) {
      vertices.push_back(vertexAt(x, y, 0, 1, {0.5f + x / 2, 0.5f - y / 2, 0.5f + (x + y) / 4, 0.5f + y / 2}));
    }
    return vertices;
  };
  const auto zigzag = onPlane({{-0.9f, 0.9f}, {-1, -0.8f}, {-0.1f, 0.7f}, {0.1f, -0.9f}, {0.9f, 0.9f}, {1, -0.6f}});
  const auto ring = onPlane({{-0.9f, -0.8f}, {0.2f, -1}, {1, -0.2f}, {0.7f, 0.8f}, {-0.2f, 1}, {-1, 0.3f}});
  const auto quads =
      onPlane({{-1, -0.9f}, {-0.1f, -1}, {-0.2f, 1}, {-0.9f, 0.8f}, {0, -0.8f}, {1, -1}, {0.9f, 0.9f}, {0.1f, 1}});
  const std::pair<PrimitiveMode, std::vector<GlVertex>> runs[] = {
      {TRIANGLES, ring}, {TRIANGLE_STRIP, zigzag}, {TRIANGLE_FAN, ring}, {QUADS, quads},    {QUAD_STRIP, zigzag},
      {POLYGON, ring},   {LINES, zigzag},          {LINE_STRIP, zigzag}, {LINE_LOOP, ring}, {POINTS, quads}};
  std::ranges::copy(Vec4{1, -0.4f, 0, 0.15f}, stage.gl().userClipPlanes[1].plane);
  stage.gl().enabledClipPlanes = 1u << 1;
  stage.layer().validate();
  for (u32 cell = 0; const auto& [mode, vertices] : runs) {
    useCell(stage, cell++, 4, 3);
    if (mode != POINTS || withPoints) stage.draw(mode, vertices);
  }
}

void planeAcrossEveryMode(Stage& stage) { cutEveryMode(stage, true); }

void flatPlaneAcrossEveryMode(Stage& stage) {
  stage.gl().smoothShading = 0;
  cutEveryMode(stage, false);
}

void flatShapes(Stage& stage) {
  stage.gl().smoothShading = 0;
  drawEveryMode(stage);
}

void culling(Stage& stage) {
  stage.layer().enable(GL_CULL_FACE);
  u32 cell = 0;
  for (FrontFaceIndex frontFace : {FrontFaceIndex::COUNTER_CLOCKWISE, FrontFaceIndex::CLOCKWISE}) {
    for (CullFaceIndex cullFace : {CullFaceIndex::BACK, CullFaceIndex::FRONT, CullFaceIndex::FRONT_AND_BACK}) {
      stage.gl().frontFace = frontFace;
      stage.gl().cullFace = cullFace;
      stage.layer().validate(GROUP_POLYGON);
      std::vector<GlVertex> vertices = slantedTriangle();
      for (u32 winding = 0; winding < 2; ++winding) {
        useCell(stage, cell++, 4, 3);
        stage.draw(TRIANGLES, vertices);
        std::swap(vertices[0], vertices[1]);
      }
    }
  }
}

void scissorAndViewport(Stage& stage) {
  stage.gl().viewport = {4, 2, 33, 22};
  stage.gl().scissor = {9, 6, 17, 11};
  stage.layer().enable(GL_SCISSOR_TEST);
  stage.draw(TRIANGLES, slantedTriangle());
  stage.gl().viewport = {20, 15, 30, 20};
  stage.layer().disable(GL_SCISSOR_TEST);
  stage.draw(TRIANGLES, slantedTriangle());
}

// Flat quads are left to the layer. They must not be held to the viewport of the draw before them, nor be cut by
// distances that they don't bring, and a program that is chosen meanwhile must still cut the triangle after them.
void changingPaths(Stage& stage) {
  const std::vector quad{vertexAt(-0.3f, -0.9f, 0, 1, RED), vertexAt(0.9f, -0.8f, 0, 1, GREEN),
                         vertexAt(0.8f, 0.9f, 0, 1, BLUE), vertexAt(-0.4f, 0.7f, 0, 1, AMBER)};
  stage.gl().smoothShading = 0;
  stage.gl().enabledClipPlanes = 1;
  std::ranges::copy(Vec4{1, 0, 0, 0.5f}, stage.gl().userClipPlanes[0].plane);
  stage.layer().validate();
  stage.gl().viewport = {0, 0, 16, 12};
  stage.draw(TRIANGLES, slantedTriangle());
  stage.gl().viewport = {0, 0, Stage::WIDTH, Stage::HEIGHT};
  stage.draw(QUADS, quad);
  stage.layer().validate();
  useCell(stage, 3, 2, 2);
  stage.draw(TRIANGLES, slantedTriangle());
  EXPECT_EQ(stage.activity().shadedVertices, 6u);
}

// ---- Textures.

void perspectiveTexture(Stage& stage) {
  const StageTexture texture = stage.addTexture(8, 4);
  stage.bindTexture(0, &texture.object);
  stage.draw(
      TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return f.color * texture.at(projected(f.texCoords[0])); },
      TEXTURED);
}

void wrapModesAndProjection(Stage& stage) {
  const StageTexture texture = stage.addTexture(4, 2);
  texture.object.wrap[0] = WrapIndex::MIRRORED_REPEAT;
  texture.object.wrap[1] = WrapIndex::CLAMP_TO_EDGE;
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  stage.bindTexture(0, &texture.object);
  stage.draw(
      TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return texture.at(projected(f.texCoords[0])); }, TEXTURED);
}

// An array of four coordinates gives the vertices a q, and so does the current value, which always has four; a shorter
// array leaves q at 1, whatever lies beyond it in memory. Each draw turns the division on or off, one of them while a
// fragment program stands in for the texture environment. The first unit and the last are each watched.
void projectiveLookups(Stage& stage, u32 unit) {
  const StageTexture texture = stage.addTexture(4, 4);
  stage.gl().textureEnvironments[unit].mode = TexEnvMode::REPLACE;
  stage.bindTexture(unit, &texture.object);
  const Shading lookup = [&](const GlVertex& f) { return texture.at(projected(f.texCoords[unit])); };
  std::vector<GlVertex> given = slantedTriangle();
  for (GlVertex& vertex : given) std::swap(vertex.texCoords[0], vertex.texCoords[unit]);

  GlDrawing& drawing = stage.layer().part<GlDrawing>();
  drawing.vertexStage = stage.vertexStage;
  const auto drawFromArrays = [&](u32 cell, i32 components, const Shading& shading) {
    useCell(stage, cell, 4, 2);
    drawing.setArray(ATTRIBUTE_POSITION, &given[0].position, 4, sizeof(GlVertex));
    drawing.setArray(ATTRIBUTE_COLOR, &given[0].color, 4, sizeof(GlVertex));
    drawing.setArray(ATTRIBUTE_TEX_COORD0 + unit, &given[0].texCoords[unit], components, sizeof(GlVertex));
    EXPECT_EQ(drawing.drawArrays(TRIANGLES, 0, static_cast<u32>(given.size())), DrawResult::DRAWN);
    std::vector<GlVertex> fetched = given;
    for (GlVertex& vertex : fetched) {
      for (i32 c = components; c < 4; ++c) vertex.texCoords[unit][c] = c == 3 ? 1.0f : 0.0f;
    }
    stage.expect(TRIANGLES, fetched, shading);
  };
  const auto drawFromCurrentValues = [&](u32 cell) {
    useCell(stage, cell, 4, 2);
    stage.draw(TRIANGLES, given, lookup, GlDrawing::POSITION_AND_COLOR | 1u << (ATTRIBUTE_TEX_COORD0 + unit));
  };
  drawFromArrays(0, 2, lookup);
  drawFromCurrentValues(1);
  drawFromArrays(2, 3, lookup);
  drawFromArrays(3, 4, lookup);
  drawFromArrays(4, 1, lookup);
  drawFromCurrentValues(5);
  stage.programs().use(ArbProgramKind::FRAGMENT, "MOV result.color, fragment.color;");
  drawFromArrays(6, 2, primaryColor);
  stage.programs().useFixedFunction(ArbProgramKind::FRAGMENT);
  drawFromCurrentValues(7);
}

// The generic attributes that alias a conventional one have no place in the chip's vertex, and fixed function reads
// none of them: their arrays, on or off, change nothing that is drawn.
void unreadGenericArrays(Stage& stage) {
  constexpr u32 UNREAD[] = {2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<GlVertex> given = slantedTriangle();
  for (u32 i = 0; i < given.size(); ++i) {
    for (const u32 attribute : UNREAD) given[i].generic[attribute] = {-9.0f * i, 7, 1e6f, -3};
  }
  GlDrawing& drawing = stage.layer().part<GlDrawing>();
  drawing.vertexStage = stage.vertexStage;
  const auto drawFromArrays = [&](u32 cell, std::span<const u32> generic) {
    useCell(stage, cell, 3, 1);
    drawing.setArray(ATTRIBUTE_POSITION, &given[0].position, 4, sizeof(GlVertex));
    drawing.setArray(ATTRIBUTE_COLOR, &given[0].color, 4, sizeof(GlVertex));
    for (const u32 attribute : UNREAD) drawing.setArray(attribute, nullptr, 0, 0);
    for (const u32 attribute : generic) {
      drawing.setArray(attribute, &given[0].generic[attribute], 1 + attribute % 4, sizeof(GlVertex));
    }
    EXPECT_EQ(drawing.drawArrays(TRIANGLES, 0, static_cast<u32>(given.size())), DrawResult::DRAWN);
    stage.expect(TRIANGLES, given);
  };
  drawFromArrays(0, {});
  drawFromArrays(1, std::span(UNREAD).first(1));
  drawFromArrays(2, UNREAD);
}

// A cube map's coordinates are a direction, which q only scales: OpenGL leaves q out, so that a negative one does not
// turn the direction round. Each face has a colour of its own.
void cubeDirectionsWithoutQ(Stage& stage) {
  GlTextures& textures = stage.layer().part<GlTextures>();
  GlTexture& cube = textures.create({.target = TextureTarget::CUBE, .width = 1, .height = 1});
  cube.minFilter = FilterIndex::NEAREST;
  for (u32 face = 0; face < cube.faceCount; ++face) {
    textures.load(cube, Bytes{static_cast<u8>(40 * face), 200, static_cast<u8>(255 - 40 * face), 255}, {0, face});
  }
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  stage.bindTexture(0, &cube);
  const Vec4 POSITIVE_X{1, 200 / 255.0f, 0, 1};  // face 0, whose bytes are blue, green, red and alpha
  for (u32 cell = 0; const float q : {1.0f, -1.0f, -0.5f}) {
    useCell(stage, cell++, 3, 1);
    std::vector<GlVertex> vertices = slantedTriangle();
    for (GlVertex& vertex : vertices) vertex.texCoords[0] = {1, 0.2f, -0.3f, q};
    stage.draw(
        TRIANGLES, vertices, [&](const GlVertex&) { return POSITIVE_X; }, TEXTURED);
  }
}

void textureFormats(Stage& stage) {
  const struct {
    u32 internalFormat;
    Bytes texel;
    Vec4 factor;  // of the fragment's colour
  } FORMATS[] = {
      {GL_RGB8, {51, 102, 204, 0}, {0.8f, 0.4f, 0.2f, 1}},
      {GL_RGB5, {0x1F, 0xF8}, {1, 0, 1, 1}},
      {GL_RGB5_A1, {0xE0, 0x03}, {0, 1, 0, 0}},
      {GL_RGBA4, {0x63, 0x9C}, {0.8f, 0.4f, 0.2f, 0.6f}},
      {GL_ALPHA8, {102}, {1, 1, 1, 0.4f}},
      {GL_LUMINANCE8, {102}, {0.4f, 0.4f, 0.4f, 1}},
      {GL_LUMINANCE8_ALPHA8, {102, 204}, {0.4f, 0.4f, 0.4f, 0.8f}},
      {GL_INTENSITY8, {102}, {0.4f, 0.4f, 0.4f, 0.4f}},
  };
  for (u32 cell = 0; const auto& format : FORMATS) {
    GlTextures& textures = stage.layer().part<GlTextures>();
    textures.bind(0,
                  &textures.create({.internalFormat = format.internalFormat, .width = 1, .height = 1}, format.texel));
    useCell(stage, cell++, 4, 2);
    stage.draw(
        TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return f.color * format.factor; }, TEXTURED);
  }
}

// The units have a gap between them, and the secondary colour is added at the end.
void twoTextureUnits(Stage& stage) {
  constexpr Vec4 WEIGHT{0.2f, 0.9f, 0.5f, 0.3f};
  const StageTexture first = stage.addTexture(4, 4), second = stage.addTexture(2, 8);
  TextureEnvironment& environment = stage.gl().textureEnvironments[2];
  environment.mode = TexEnvMode::COMBINE;
  environment.rgbFunction = CombineFunction::INTERPOLATE;
  environment.rgbOperands[2] = CombineOperand::COLOR;
  environment.alphaFunction = CombineFunction::ADD_SIGNED;
  std::ranges::copy(WEIGHT, environment.color);
  stage.gl().separateSpecular = 1;
  stage.bindTexture(0, &first.object);
  stage.bindTexture(2, &second.object);

  std::vector<GlVertex> vertices = slantedTriangle();
  for (GlVertex& vertex : vertices) {
    vertex.texCoords[2] = {vertex.color[0], vertex.color[2], 0, 1};
    vertex.secondaryColor = {vertex.color[1] / 4, 0.1f, vertex.color[0] / 4, 0};
  }
  const auto combined = [&](const GlVertex& f) {
    const Vec4 previous = f.color * first.at(projected(f.texCoords[0])), texel = second.at(f.texCoords[2]);
    return f.secondaryColor + perChannel([&](u32 c) {
             return c == 3 ? texel[c] + previous[c] - 0.5f : std::lerp(previous[c], texel[c], WEIGHT[c]);
           });
  };
  stage.draw(TRIANGLES, vertices, combined,
             TEXTURED | attributeBits({ATTRIBUTE_SECONDARY_COLOR, ATTRIBUTE_TEX_COORD0 + 2}));
}

// The texture outlives the context that made it, and goes with the last context of the share group, which never
// had a texture of its own.
void textureOfAContextThatGoesFirst(Stage& stage) {
  GlLayer& first = stage.layer();
  stage.switchTo(stage.addContext());
  const StageTexture texture = stage.addTexture(4, 4);
  stage.bindTexture(0, &texture.object);
  useCell(stage, 0, 2, 1);
  stage.draw(
      TRIANGLES, slantedTriangle(), [&](const GlVertex& f) { return f.color * texture.at(projected(f.texCoords[0])); },
      TEXTURED);
  stage.switchTo(first);
  useCell(stage, 1, 2, 1);
  stage.draw(TRIANGLES, slantedTriangle());
}

// The context that made a texture goes before the other of its share group, which draws with the texture after: the
// texture, and the palette that it started with, are the share group's until its last context goes.
void textureAfterItsContextGoes(Stage& stage) {
  const std::vector<GlLayer*> group = stage.addShareGroup(2);
  GlLayer& maker = *group[0];
  stage.switchTo(maker);
  const StageTexture texture = stage.addTexture(4, 4);
  const auto drawTextured = [&](u32 cell) {
    stage.bindTexture(0, &texture.object);
    useCell(stage, cell, 2, 1);
    stage.draw(
        TRIANGLES, slantedTriangle(),
        [&](const GlVertex& f) { return f.color * texture.at(projected(f.texCoords[0])); }, TEXTURED);
  };
  drawTextured(0);
  stage.switchTo(*group[1]);
  stage.destroyContext(maker);
  drawTextured(1);
}

void sharedTexture(Stage& stage) {
  GlLayer& first = stage.layer();
  GlLayer& second = stage.addContext();
  StageTexture texture = stage.addTexture(4, 4);
  const auto drawIn = [&](GlLayer& context, u32 cell) {
    stage.switchTo(context);
    stage.bindTexture(0, &texture.object);
    useCell(stage, cell, 2, 2);
    stage.draw(
        TRIANGLES, slantedTriangle(),
        [&](const GlVertex& f) { return f.color * texture.at(projected(f.texCoords[0])); }, TEXTURED);
  };
  drawIn(first, 0);
  drawIn(second, 1);

  // The draws that are on their way keep the old texels.
  second.part<GlTextures>().loadRegion(texture.object, {0, 0, 0, 4, 2, 1}, Bytes(4 * 2 * 4, 0xFF));
  std::fill_n(texture.texels.begin(), 4 * 2, WHITE);
  drawIn(second, 2);
  drawIn(first, 3);
}

// The second context draws with a shared texture while the first context's batch lists it too. The first then gives
// the texture new storage, or deletes it, and flushes: the second context's batch, which runs later, still reads the
// old texels. The texture has one mark of valid views for every context, which the first sets again as it draws with
// the new storage; the second still makes a view of its own, since new storage takes every context's view away.
void sharedTextureOutlivesEveryBatch(Stage& stage) {
  GlLayer& first = stage.layer();
  GlLayer& second = stage.addContext();
  const auto drawIn = [&](GlLayer& context, u32 unit, const StageTexture& texture, u32 cell) {
    stage.switchTo(context, false);
    stage.bindTexture(unit, &texture.object);
    useCell(stage, cell, 3, 2);
    std::vector<GlVertex> vertices = slantedTriangle();
    for (GlVertex& vertex : vertices) vertex.texCoords[unit] = vertex.texCoords[0];
    stage.draw(
        TRIANGLES, vertices, [&](const GlVertex& f) { return f.color * texture.at(projected(f.texCoords[unit])); },
        GlDrawing::POSITION_AND_COLOR | 1u << (ATTRIBUTE_TEX_COORD0 + unit));
    stage.layer().part<GlTextures>().unbind(unit);
  };

  StageTexture renewed = stage.addTexture(4, 4);
  drawIn(first, 1, renewed, 0);
  drawIn(second, 0, renewed, 1);
  stage.switchTo(first, false);
  constexpr Vec4 NEW_TEXEL{0.2f, 0.6f, 1.0f, 0.8f};
  const std::array<u8, 4> newBytes{255, 153, 51, 204};  // blue, green, red and alpha
  GlTextures& textures = first.part<GlTextures>();
  textures.redefine(renewed.object, {.width = 4, .height = 2});
  Bytes bytes;
  for (u32 texel = 0; texel < 4 * 2; ++texel) bytes.insert(bytes.end(), newBytes.begin(), newBytes.end());
  textures.load(renewed.object, bytes);
  renewed.texels.assign(4 * 2, NEW_TEXEL);
  first.flush();
  drawIn(first, 1, renewed, 2);
  drawIn(second, 0, renewed, 3);

  stage.switchTo(first, false);
  StageTexture deleted = stage.addTexture(2, 4);
  drawIn(first, 1, deleted, 4);
  drawIn(second, 0, deleted, 5);
  stage.switchTo(first, false);
  textures.destroy(deleted.object);
  first.flush();
  stage.switchTo(second, false);
}

// ---- Fog and tests.

// The chip works the factor out for each pixel. The layer does so for each vertex, as OpenGL allows.
void fog(Stage& stage) {
  GlContext& gl = stage.gl();
  constexpr float START = 0.5f;
  useLinearFog(gl, START, 3.5f);
  gl.fogDensity = 0.4f;
  const std::pair<FogModeIndex, std::function<float(float)>> MODES[] = {
      {FogModeIndex::LINEAR, [&](float c) { return (gl.fogEnd - c) / (gl.fogEnd - START); }},
      {FogModeIndex::EXP, [&](float c) { return std::exp(-gl.fogDensity * c); }},
      {FogModeIndex::EXP2, [&](float c) { return std::exp(-std::pow(gl.fogDensity * c, 2.0f)); }},
  };
  std::vector<GlVertex> vertices = slantedTriangle();
  for (GlVertex& vertex : vertices) vertex.fogCoordinate = vertex.position[3];
  gl.fogCoordinateSource = GL_FOG_COORDINATE;

  stage.layer().enable(GL_FOG);
  u32 cell = 0;
  for (const auto& mode : MODES) {
    const auto& factorAt = mode.second;
    gl.fogMode = static_cast<u32>(mode.first);
    gl.smoothShading = mode.first != FogModeIndex::EXP2;
    stage.layer().validate();
    const auto shading = [&](const GlVertex& f) {
      return fogged(gl, f.color, stage.path == VertexPath::CHIP ? factorAt(f.fogCoordinate) : f.fogFactor);
    };
    useCell(stage, cell++, 2, 2);
    stage.draw(TRIANGLES, vertices, shading, GlDrawing::POSITION_AND_COLOR | 1u << ATTRIBUTE_FOG);
  }
  stage.layer().disable(GL_FOG);
  stage.layer().validate();
  useCell(stage, cell, 2, 2);
  stage.draw(TRIANGLES, vertices);
}

// The three quads have an alpha below, at and above the reference.
void alphaTest(Stage& stage) {
  std::vector<GlVertex> strips;
  for (const float alpha : {0.2f, 0.4f, 0.6f}) {
    const float left = alpha * 3 - 1.5f;
    for (const auto& [x, y] : {std::pair(0.0f, -0.9f), {0.55f, -0.9f}, {0.55f, 0.9f}, {0.0f, 0.9f}}) {
      strips.push_back(vertexAt(left + x, y, 0, 1, {1, alpha, 0, alpha}));
    }
  }
  stage.layer().enable(GL_ALPHA_TEST);
  stage.gl().alphaReference = 0.4f;
  // The low three bits of OpenGL's functions say whether they pass what is less, equal and greater.
  for (u32 function = 0; function < 8; ++function) {
    stage.gl().alphaFunction = CompareIndex{function};
    stage.layer().validate(GROUP_COLOR_BUFFER);
    useCell(stage, function, 4, 2);
    stage.draw(QUADS, strips, [&](const GlVertex& f) {
      const u32 order = f.color[3] < 0.3f ? 0 : f.color[3] < 0.5f ? 1 : 2;
      return function >> order & 1 ? primaryColor(f) : std::nullopt;
    });
  }
}

// ---- Clipping.

// From the eye at the origin, down the negative z axis, with planes at the distances 1 and 9.
constexpr Stage::Matrix FRUSTUM{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.25f, -2.25f, 0, 0, -1, 0};

GlVertex inEyeSpace(float x, float y, float z, const Vec4& color) {
  return {.position = {x, y, z, 1}, .color = color, .texCoords = {Vec4{x / 2, z / 2, 0, 1}}};
}

// The first stays in front of the eye, so only the near plane's own test finds it. The second crosses the far plane.
void nearAndFarPlanes(Stage& stage) {
  stage.programs().matrix = FRUSTUM;
  stage.draw(TRIANGLES,
             {inEyeSpace(-0.3f, -0.4f, -0.5f, RED), inEyeSpace(2, -1, -3, GREEN), inEyeSpace(-2, 0, -3, BLUE),
              inEyeSpace(-3, 1, -4, AMBER), inEyeSpace(3, 1, -4, WHITE), inEyeSpace(0, 12, -13, BLUE)});
  EXPECT_EQ(stage.activity().clippedObjects, 2u);
}

// A floor that runs on behind the eye and far beyond the guard band, as a strip whose triangles must keep their face.
void behindTheEye(Stage& stage) {
  const StageTexture texture = stage.addTexture(2, 2);
  const std::vector floor{inEyeSpace(-3, -0.8f, -5, RED), inEyeSpace(-2, -0.8f, 3, GREEN),
                          inEyeSpace(1, -0.8f, -6, WHITE), inEyeSpace(2, -0.8f, 2, BLUE),
                          inEyeSpace(900, -0.8f, -4, AMBER)};
  stage.programs().matrix = FRUSTUM;
  stage.bindTexture(0, &texture.object);
  stage.layer().enable(GL_CULL_FACE);
  stage.draw(
      TRIANGLE_STRIP, floor, [&](const GlVertex& f) { return f.color * texture.at(f.texCoords[0]); }, TEXTURED);

  // The same upside down, and flat.
  stage.programs().matrix[5] = -1;
  stage.bindTexture(0, nullptr);
  stage.gl().frontFace = FrontFaceIndex::CLOCKWISE;
  stage.gl().smoothShading = 0;
  stage.layer().validate();
  stage.draw(TRIANGLE_STRIP, floor);
  EXPECT_EQ(stage.activity().clippedObjects, 6u);
}

// The last two planes travel apart from the first four, behind the fog coordinate.
void userPlanes(Stage& stage) {
  constexpr Vec4 PLANES[] = {{1, 0.2f, 0, 0.5f}, {0, -1, 0, 0.6f}, {-1, 0, 0, 0.3f},
                             {0.3f, 1, 0, 0.6f}, {1, -1, 0, 0.7f}, {-1, -1, 0, 0.4f}};
  for (u32 plane = 0; plane < std::size(PLANES); ++plane)
    std::ranges::copy(PLANES[plane], stage.gl().userClipPlanes[plane].plane);
  std::vector<GlVertex> vertices = slantedTriangle();
  for (GlVertex& vertex : vertices) vertex.fogCoordinate = vertex.color[0] / 2;
  stage.gl().fogMode = static_cast<u32>(FogModeIndex::LINEAR);
  stage.gl().fogCoordinateSource = GL_FOG_COORDINATE;
  stage.layer().enable(GL_FOG);
  const auto shading = [&](const GlVertex& f) {
    return fogged(stage.gl(), f.color, stage.path == VertexPath::CHIP ? 1 - f.fogCoordinate : f.fogFactor);
  };
  for (u32 cell = 0; const u32 planes : {0b000100, 0b111111, 0b100010, 0}) {
    stage.gl().enabledClipPlanes = planes;
    stage.layer().validate();
    useCell(stage, cell++, 2, 2);
    stage.draw(TRIANGLES, vertices, shading, GlDrawing::POSITION_AND_COLOR | 1u << ATTRIBUTE_FOG);
  }
}

}  // namespace

std::vector<Scene> fixedFunctionScenes() {
  return {
      {"Clears", clears},
      {"SmoothTriangle", smoothTriangle},
      {"SmoothShapes", drawEveryMode},
      {"FlatShapes", flatShapes},
      {"Culling", culling},
      {"ScissorAndViewport", scissorAndViewport},
      {"ChangingPaths", changingPaths, {VertexPath::CHIP}},
      {"PerspectiveTexture", perspectiveTexture},
      {"WrapModesAndProjection", wrapModesAndProjection},
      {"ProjectiveLookups", [](Stage& stage) { projectiveLookups(stage, 0); }},
      {"ProjectiveLookupsOnTheLastUnit", [](Stage& stage) { projectiveLookups(stage, FIXED_TEXTURE_UNITS - 1); }},
      {"UnreadGenericArrays", unreadGenericArrays},
      {"CubeDirectionsWithoutQ", cubeDirectionsWithoutQ},
      {"TextureFormats", textureFormats},
      {"TwoTextureUnits", twoTextureUnits},
      {"TextureOfAContextThatGoesFirst", textureOfAContextThatGoesFirst},
      {"TextureAfterItsContextGoes", textureAfterItsContextGoes},
      {"SharedTexture", sharedTexture},
      {"SharedTextureOutlivesEveryBatch", sharedTextureOutlivesEveryBatch},
      {"Fog", fog},
      {"AlphaTest", alphaTest},
      {"NearAndFarPlanes", nearAndFarPlanes, {VertexPath::CHIP}},
      {"BehindTheEye", behindTheEye, {VertexPath::CHIP}},
      {"UserPlanes", userPlanes},
      {"PlaneAcrossEveryMode", planeAcrossEveryMode},
      {"FlatPlaneAcrossEveryMode", flatPlaneAcrossEveryMode},
  };
}

}  // namespace testkit
