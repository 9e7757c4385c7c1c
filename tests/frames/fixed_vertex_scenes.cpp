#include <cmath>

#include "testkit/gl_layer/gl_state_calls.h"
#include "tests/frames/scenes.h"

// Lighting, generated texture coordinates and texture matrices. The stage works the colours and coordinates out from
// OpenGL's formulas; the chip runs the program that the layer writes for them, and the layer's path does the same work
// itself.
namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using Matrix = Stage::Matrix;

constexpr u32 S = 1, T = 2, R = 4, Q = 8;

Matrix product(const Matrix& a, const Matrix& b) {
  Matrix result{};
  for (u32 row = 0; row < 4; ++row) {
    for (u32 column = 0; column < 4; ++column) {
      for (u32 k = 0; k < 4; ++k) result[4 * row + column] += a[4 * row + k] * b[4 * k + column];
    }
  }
  return result;
}

// Turned by the angles about x and then about z, and moved by `shift`: the second row of a scene's eye.
Matrix turnedAndMoved(float aboutX, float aboutZ, const std::array<float, 3>& shift) {
  const float cx = std::cos(aboutX), sx = std::sin(aboutX), cz = std::cos(aboutZ), sz = std::sin(aboutZ);
  const Matrix turnX{1, 0, 0, 0, 0, cx, -sx, 0, 0, sx, cx, 0, 0, 0, 0, 1};
  const Matrix turnZ{cz, -sz, 0, 0, sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix moved = product(turnZ, turnX);
  for (u32 row = 0; row < 3; ++row) moved[4 * row + 3] = shift[row];
  return moved;
}

// What is drawn goes into one cell of a grid, seen by an eye at the model-view matrix; the projection takes the eye's
// shift back out, so that the cell shows the turned object.
void useCellFrom(Stage& stage, u32 cell, u32 columns, u32 rows, const Matrix& modelView) {
  useCell(stage, cell, columns, rows);
  Matrix projection = stage.programs().matrix;
  for (u32 row = 0; row < 3; ++row) {
    for (u32 k = 0; k < 3; ++k) projection[4 * row + 3] -= projection[4 * row + k] * modelView[4 * k + 3];
  }
  stage.programs().fixedFunction.modelView = modelView;
  stage.programs().matrix = product(projection, modelView);
}

Vec4 normalized(const Vec4& v) {
  const float length = std::hypot(v[0], v[1], v[2]);
  return {v[0] / length, v[1] / length, v[2] / length, 1};
}

// A square across the cell, whose normals lean outwards at its corners.
std::vector<GlVertex> leaningSquare() {
  std::vector<GlVertex> square;
  for (const auto& [x, y] : {std::pair(-0.9f, -0.85f), {0.9f, -0.9f}, {0.85f, 0.9f}, {-0.9f, 0.8f}}) {
    GlVertex vertex = vertexAt(x, y, 0, 1, WHITE, {x / 2 + 0.5f, y / 2 + 0.5f, 0, 1});
    vertex.normal = normalized({0.7f * x, 0.6f * y, 1, 1});
    square.push_back(vertex);
  }
  return square;
}

constexpr u32 WITH_NORMALS = GlDrawing::POSITION_AND_COLOR | 1u << ATTRIBUTE_NORMAL;

void replaceWith(Stage& stage, u32 unit, GlTexture& texture) {
  stage.gl().textureEnvironments[unit].mode = TexEnvMode::REPLACE;
  stage.bindTexture(unit, &texture);
}

// ---- Linear generation.

// The planes of s and t, and of q too, whose division the lookups then make; and t generated beside a given s.
void objectLinearPlanes(Stage& stage) {
  const StageTexture texture = stage.addTexture(4, 4);
  replaceWith(stage, 0, texture.object);
  const Shading lookup = [&](const GlVertex& f) { return texture.at(projected(f.texCoords[0])); };
  FixedVertexState::Planes& planes = stage.programs().fixedFunction.texGenPlanes[0];

  stage.programs().generateTexCoords(0, S | T, GL_OBJECT_LINEAR);
  useCell(stage, 0, 2, 2);
  stage.draw(TRIANGLES, slantedTriangle(), lookup);

  planes.object[0] = {0.5f, 0.25f, 0, 0.5f};
  planes.object[1] = {-0.2f, 0.7f, 0.3f, 0.5f};
  useCell(stage, 1, 2, 2);
  stage.draw(TRIANGLES, slantedTriangle(), lookup);

  planes.object[3] = {0.3f, -0.1f, 0, 1.2f};
  stage.programs().generateTexCoords(0, Q, GL_OBJECT_LINEAR);
  useCell(stage, 2, 2, 2);
  stage.draw(TRIANGLES, slantedTriangle(), lookup);

  stage.programs().generateTexCoords(0, S | Q, std::nullopt);
  useCell(stage, 3, 2, 2);
  stage.draw(TRIANGLES, slantedTriangle(), lookup, TEXTURED);
}

// Eye planes are met in eye space, so a new model-view matrix moves the texture over the same square. The second unit
// generates its own coordinates from object planes and is modulated onto the first.
void eyeLinearPlanes(Stage& stage) {
  const StageTexture first = stage.addTexture(4, 4), second = stage.addTexture(2, 4);
  replaceWith(stage, 0, first.object);
  FixedVertexState& state = stage.programs().fixedFunction;
  state.texGenPlanes[0].eye[0] = {0.4f, 0.1f, 0.2f, 0.5f};
  state.texGenPlanes[0].eye[1] = {-0.1f, 0.5f, -0.3f, 0.1f};
  stage.programs().generateTexCoords(0, S | T, GL_EYE_LINEAR);
  const Shading one = [&](const GlVertex& f) { return first.at(projected(f.texCoords[0])); };

  useCellFrom(stage, 0, 2, 2, turnedAndMoved(0.4f, 0.5f, {0.2f, -0.1f, -3}));
  stage.draw(TRIANGLE_FAN, leaningSquare(), one);
  useCellFrom(stage, 1, 2, 2, turnedAndMoved(-0.3f, -0.6f, {-0.4f, 0.3f, -2}));
  stage.draw(TRIANGLE_FAN, leaningSquare(), one);

  state.texGenPlanes[1].object[0] = {0.6f, 0, 0, 0.5f};
  state.texGenPlanes[1].object[1] = {0, 0.6f, 0, 0.5f};
  stage.programs().generateTexCoords(1, S | T, GL_OBJECT_LINEAR);
  stage.bindTexture(1, &second.object);
  const Shading both = [&](const GlVertex& f) {
    return first.at(projected(f.texCoords[0])) * second.at(projected(f.texCoords[1]));
  };
  useCellFrom(stage, 2, 2, 2, turnedAndMoved(0.2f, 1.2f, {0, 0, -4}));
  stage.draw(TRIANGLE_FAN, leaningSquare(), both);
  stage.programs().generateTexCoords(0, S | T, std::nullopt);
  useCellFrom(stage, 3, 2, 2, turnedAndMoved(0.2f, 1.2f, {0, 0, -4}));
  stage.draw(TRIANGLE_FAN, leaningSquare(), both, TEXTURED);
}

// ---- Generation from the normal.

void sphereMap(Stage& stage) {
  const StageTexture texture = stage.addTexture(4, 4);
  replaceWith(stage, 0, texture.object);
  stage.programs().generateTexCoords(0, S | T, GL_SPHERE_MAP);
  const Shading lookup = [&](const GlVertex& f) { return texture.at(projected(f.texCoords[0])); };
  useCellFrom(stage, 0, 2, 1, turnedAndMoved(0, 0, {0, 0, -3}));
  stage.draw(TRIANGLE_FAN, leaningSquare(), lookup, WITH_NORMALS);
  useCellFrom(stage, 1, 2, 1, turnedAndMoved(0.5f, -0.4f, {0.5f, 0.2f, -2}));
  stage.draw(TRIANGLE_FAN, leaningSquare(), lookup, WITH_NORMALS);
}

// The faces of a cube map, of one texel each, in OpenGL's order: +x, -x, +y, -y, +z, -z.
Vec4 faceColor(u32 face) { return {(255 - 40.0f * face) / 255, 200 / 255.0f, 40.0f * face / 255, 1}; }

Vec4 cubeTexel(const Vec4& direction) {
  u32 axis = 0;
  for (u32 c = 1; c < 3; ++c) {
    if (std::abs(direction[c]) > std::abs(direction[axis])) axis = c;
  }
  return faceColor(2 * axis + (direction[axis] < 0));
}

// Reflections and normals pick the faces of a cube map. The normals of the square lean enough to reach four faces.
void reflectionAndNormalMaps(Stage& stage) {
  GlTextures& textures = stage.layer().part<GlTextures>();
  GlTexture& cube = textures.create({.target = TextureTarget::CUBE, .width = 1, .height = 1});
  cube.minFilter = FilterIndex::NEAREST;
  for (u32 face = 0; face < cube.faceCount; ++face) {
    textures.load(cube, Bytes{static_cast<u8>(40 * face), 200, static_cast<u8>(255 - 40 * face), 255}, {0, face});
  }
  replaceWith(stage, 0, cube);
  const Shading lookup = [&](const GlVertex& f) { return cubeTexel(f.texCoords[0]); };
  std::vector<GlVertex> square = leaningSquare();
  for (GlVertex& vertex : square) vertex.normal = normalized({2 * vertex.normal[0], 2 * vertex.normal[1], 1, 1});

  for (u32 cell = 0; const TexGenMode mode : {GL_REFLECTION_MAP, GL_NORMAL_MAP}) {
    stage.programs().generateTexCoords(0, S | T | R, mode);
    useCellFrom(stage, cell++, 2, 2, turnedAndMoved(0, 0, {0, 0, -3}));
    stage.draw(TRIANGLE_FAN, square, lookup, WITH_NORMALS);
    useCellFrom(stage, cell++, 2, 2, turnedAndMoved(0.6f, 0.9f, {-0.3f, 0.2f, -2}));
    stage.draw(TRIANGLE_FAN, square, lookup, WITH_NORMALS);
  }
}

// ---- Texture matrices.

// Given coordinates scaled and shifted, then divided by a q that the matrix makes, then turned by another matrix of the
// same program. A unit without coordinates of its own takes the matrix's last column, and generated coordinates go
// through the matrix too. The identity ends it.
void textureMatrices(Stage& stage) {
  const StageTexture first = stage.addTexture(4, 4), last = stage.addTexture(4, 2);
  constexpr u32 LAST = FIXED_TEXTURE_UNITS - 1;
  replaceWith(stage, 0, first.object);
  const Shading one = [&](const GlVertex& f) { return first.at(projected(f.texCoords[0])); };
  const Shading both = [&](const GlVertex& f) {
    return first.at(projected(f.texCoords[0])) * last.at(projected(f.texCoords[LAST]));
  };

  GlPrograms& programs = stage.programs();
  const std::pair<Matrix, Shading> CELLS[] = {
      {{2, 0, 0, 0.3f, 0, -1.5f, 0, 0.1f, 0, 0, 1, 0, 0, 0, 0, 1}, one},
      {{1, 0.2f, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.4f, -0.3f, 0, 1}, one},
      {{0, 1, 0, 0.5f, -1, 0, 0, 0.2f, 0, 0, 1, 0, 0, 0, 0, 1}, one},
  };
  for (u32 cell = 0; const auto& [matrix, shading] : CELLS) {
    programs.setTextureMatrix(0, matrix);
    useCell(stage, cell++, 3, 2);
    stage.draw(TRIANGLES, slantedTriangle(), shading, TEXTURED);
  }

  programs.setTextureMatrix(LAST, {1, 0, 0, 0.6f, 0, 1, 0, 0.3f, 0, 0, 1, 0, 0, 0, 0, 1});
  stage.bindTexture(LAST, &last.object);
  useCell(stage, 3, 3, 2);
  stage.draw(TRIANGLES, slantedTriangle(), both, TEXTURED);

  programs.generateTexCoords(LAST, S | T, GL_OBJECT_LINEAR);
  useCell(stage, 4, 3, 2);
  stage.draw(TRIANGLES, slantedTriangle(), both, TEXTURED);

  programs.setTextureMatrix(0, IDENTITY_MATRIX);
  programs.setTextureMatrix(LAST, IDENTITY_MATRIX);
  useCell(stage, 5, 3, 2);
  stage.draw(TRIANGLES, slantedTriangle(), both, TEXTURED);
}

// ---- Lighting.

// Lights of each kind on the leaning square: a directional light with a highlight; a coloured point light that fades
// with the distance; a spot that reaches one corner only, beside a dim light, over normals of twice the length that
// GL_NORMALIZE makes whole again; and the highlight in the secondary colour, added after a texture. The library does
// nothing for lighting but copy its bits into the program's key.
void lights(Stage& stage) {
  GlPrograms& programs = stage.programs();
  Material& material = programs.fixedFunction.material;
  material = {.ambient = {0.3f, 0.2f, 0.1f, 1},
              .diffuse = {0.9f, 0.6f, 0.3f, 0.7f},
              .specular = {0.6f, 0.6f, 0.8f, 1},
              .emission = {0.05f, 0, 0.1f, 1},
              .shininess = 12};
  programs.fixedFunction.lightModelAmbient = {0.1f, 0.1f, 0.3f, 1};
  stage.gl().enables |= ENABLE_LIGHTING;
  const std::vector<GlVertex> square = leaningSquare();

  programs.setLight(0, {.diffuse = {1, 1, 1, 1}, .specular = {1, 1, 1, 1}, .position = {0.3f, 0.4f, 1, 0}});
  useCellFrom(stage, 0, 2, 2, turnedAndMoved(0.3f, 0.2f, {0, 0, -3}));
  stage.draw(TRIANGLE_FAN, square, primaryColor, WITH_NORMALS);

  programs.setLight(0, programs.fixedFunction.lights[0], false);
  programs.setLight(3, {.ambient = {0.1f, 0.2f, 0.1f, 1},
                        .diffuse = {0.8f, 0.9f, 0.4f, 1},
                        .specular = {1, 1, 1, 1},
                        .position = {1, 1, -3, 2},
                        .attenuation = {0.5f, 0.2f, 0.1f, 0}});
  useCellFrom(stage, 1, 2, 2, turnedAndMoved(-0.4f, 0.3f, {0, 0, -3}));
  stage.draw(TRIANGLE_FAN, square, primaryColor, WITH_NORMALS);

  programs.setLight(0, {.diffuse = {0.2f, 0.2f, 0.2f, 1}, .position = {0, 0, 1, 0}});
  programs.setLight(3, {.diffuse = {1, 0.8f, 0.6f, 1},
                        .specular = {1, 1, 1, 1},
                        .position = {0.6f, 0.5f, -1, 1},
                        .spotDirection = {0, 0, -2, 0},
                        .spotExponent = 3,
                        .spotCutoff = 30});
  stage.gl().enables |= ENABLE_NORMALIZE;
  std::vector<GlVertex> longNormals = square;
  for (GlVertex& vertex : longNormals)
    std::ranges::transform(vertex.normal, vertex.normal.begin(), [](float n) { return 2 * n; });
  useCellFrom(stage, 2, 2, 2, turnedAndMoved(0, 0, {0, 0, -3}));
  stage.draw(TRIANGLE_FAN, longNormals, primaryColor, WITH_NORMALS);

  const StageTexture texture = stage.addTexture(4, 4);
  stage.bindTexture(0, &texture.object);
  programs.setSeparateSpecular(true);
  programs.setLight(3, programs.fixedFunction.lights[3], false);
  programs.setLight(0, {.diffuse = {1, 1, 1, 1}, .specular = {1, 1, 1, 1}, .position = {-0.2f, 0.3f, 1, 0}});
  useCellFrom(stage, 3, 2, 2, turnedAndMoved(0.3f, -0.5f, {0, 0, -3}));
  stage.draw(
      TRIANGLE_FAN, square,
      [&](const GlVertex& f) { return f.color * texture.at(projected(f.texCoords[0])) + f.secondaryColor; },
      WITH_NORMALS | TEXTURED);
}

// Spots at infinity, whose cone OpenGL applies with the light's direction as the vector to the light, to the ambient
// part as well: one whose cone holds the square, with the factor of its exponent; one whose narrower cone misses it;
// and one whose cone points away from it.
void spotsAtInfinity(Stage& stage) {
  GlPrograms& programs = stage.programs();
  programs.fixedFunction.material = {.ambient = {0.5f, 0.4f, 0.3f, 1},
                                     .diffuse = {0.9f, 0.6f, 0.3f, 0.7f},
                                     .specular = {0.6f, 0.6f, 0.8f, 1},
                                     .emission = {0.05f, 0, 0.1f, 1},
                                     .shininess = 12};
  programs.fixedFunction.lightModelAmbient = {0.1f, 0.1f, 0.2f, 1};
  stage.gl().enables |= ENABLE_LIGHTING;
  const Light spot{.ambient = {0.3f, 0.5f, 0.2f, 1},
                   .diffuse = {1, 0.9f, 0.7f, 1},
                   .specular = {1, 1, 1, 1},
                   .position = {0.3f, 0.4f, 1, 0},
                   .spotDirection = {0, 0, -1, 0},
                   .spotExponent = 4};
  const struct {
    Vec4 direction;
    float cutoff;
  } CASES[] = {{{0, 0, -1, 0}, 40}, {{0, 0, -1, 0}, 20}, {{0, 0.2f, 1, 0}, 90}};
  for (u32 cell = 0; const auto& [direction, cutoff] : CASES) {
    Light light = spot;
    light.spotDirection = direction;
    light.spotCutoff = cutoff;
    programs.setLight(0, light);
    useCellFrom(stage, cell++, 3, 1, turnedAndMoved(0.3f, 0.2f, {0, 0, -3}));
    stage.draw(TRIANGLE_FAN, leaningSquare(), primaryColor, WITH_NORMALS);
  }
}

// OpenGL leaves the specular part out only where n . l is 0: a light from the side gives the corners whose normals
// lean away from it, where n . l < 0 but n . h > 0, a highlight without a diffuse part.
void highlightsFacingAway(Stage& stage) {
  GlPrograms& programs = stage.programs();
  programs.fixedFunction.material = {
      .diffuse = {0.2f, 0.2f, 0.2f, 1}, .specular = {0.9f, 0.7f, 0.5f, 1}, .shininess = 1};
  stage.gl().enables |= ENABLE_LIGHTING;
  programs.setLight(0, {.diffuse = {1, 1, 1, 1}, .specular = {1, 1, 1, 1}, .position = {1, 0, -0.3f, 0}});
  std::vector<GlVertex> square = leaningSquare();
  for (GlVertex& corner : square)
    corner.normal = normalized({0.5f * corner.position[0], 0.3f * corner.position[1], 1, 1});
  useCellFrom(stage, 0, 1, 1, IDENTITY_MATRIX);
  stage.draw(TRIANGLE_FAN, square, primaryColor, WITH_NORMALS);
}

// A material and a point light close to the square, whose highlights show where the eye is.
void lightCloseBy(Stage& stage) {
  GlPrograms& programs = stage.programs();
  const Material material{.ambient = {0.3f, 0.2f, 0.1f, 1},
                          .diffuse = {0.5f, 0.4f, 0.3f, 0.6f},
                          .specular = {0.9f, 0.8f, 0.6f, 1},
                          .emission = {0.05f, 0, 0.1f, 1},
                          .shininess = 6};
  programs.fixedFunction.material = material;
  programs.fixedFunction.backMaterial = {.ambient = {0.1f, 0.3f, 0.3f, 1},
                                         .diffuse = {0.2f, 0.5f, 0.7f, 0.9f},
                                         .specular = {0.4f, 0.9f, 0.5f, 1},
                                         .emission = {0, 0.1f, 0.05f, 1},
                                         .shininess = 3};
  stage.gl().enables |= ENABLE_LIGHTING;
  programs.setLight(2, {.ambient = {0.2f, 0.2f, 0.2f, 1},
                        .diffuse = {1, 0.9f, 0.8f, 1},
                        .specular = {1, 1, 1, 1},
                        .position = {0.3f, -0.2f, -2.2f, 1},
                        .attenuation = {0.6f, 0.1f, 0, 0}});
}

// A square whose corners have colours of their own, for the colour material.
std::vector<GlVertex> coloredSquare() {
  std::vector<GlVertex> square = leaningSquare();
  const Vec4 COLORS[] = {RED, {0.2f, 0.9f, 0.4f, 0.5f}, {0.3f, 0.4f, 1, 0.8f}, AMBER};
  for (u32 corner = 0; corner < square.size(); ++corner) square[corner].color = COLORS[corner];
  return square;
}

// glLightModel's local viewer moves the highlights towards the eye, here close to the square; GL_RESCALE_NORMAL makes
// the normals that a scaled model-view matrix shortens whole again, and GL_NORMALIZE then changes nothing.
void localViewerAndRescaledNormals(Stage& stage) {
  lightCloseBy(stage);
  const Matrix moved = turnedAndMoved(0.3f, 0.2f, {0, 0, -2.5f});
  useCellFrom(stage, 0, 3, 2, moved);
  stage.draw(TRIANGLE_FAN, leaningSquare(), primaryColor, WITH_NORMALS);
  localViewer(stage.gl()) = 1;
  useCellFrom(stage, 1, 3, 2, moved);
  stage.draw(TRIANGLE_FAN, leaningSquare(), primaryColor, WITH_NORMALS);
  stage.programs().setSeparateSpecular(true);
  useCellFrom(stage, 2, 3, 2, moved);
  stage.draw(
      TRIANGLE_FAN, leaningSquare(), [](const GlVertex& f) { return f.color + f.secondaryColor; }, WITH_NORMALS);
  stage.programs().setSeparateSpecular(false);
  localViewer(stage.gl()) = 0;

  Matrix scaled = moved;
  for (u32 row = 0; row < 3; ++row) {
    for (u32 column = 0; column < 3; ++column) scaled[4 * row + column] *= 0.4f;
  }
  for (u32 cell = 3; const u32 enables : {0u, ENABLE_RESCALE_NORMAL, ENABLE_RESCALE_NORMAL | ENABLE_NORMALIZE}) {
    stage.gl().enables = (stage.gl().enables & ~(ENABLE_RESCALE_NORMAL | ENABLE_NORMALIZE)) | enables;
    useCellFrom(stage, cell++, 3, 2, scaled);
    stage.draw(TRIANGLE_FAN, leaningSquare(), primaryColor, WITH_NORMALS);
  }
}

// A vertex whose w is not 1 lies at x / w, y / w and z / w, from which the distance and the direction to a light at a
// point are taken, and the direction to a local viewer.
void lightsOnVerticesWithW(Stage& stage) {
  lightCloseBy(stage);
  std::vector<GlVertex> square = leaningSquare();
  for (u32 corner = 0; corner < square.size(); ++corner) {
    const float w = 0.5f + 0.5f * static_cast<float>(corner);
    for (float& coordinate : square[corner].position) coordinate *= w;
  }
  const Matrix eye = turnedAndMoved(0.3f, 0.2f, {0, 0, -2.5f});
  useCellFrom(stage, 0, 2, 1, eye);
  stage.draw(TRIANGLE_FAN, square, primaryColor, WITH_NORMALS);
  localViewer(stage.gl()) = 1;
  useCellFrom(stage, 1, 2, 1, eye);
  stage.draw(TRIANGLE_FAN, square, primaryColor, WITH_NORMALS);
}

// Under glColorMaterial, the parts of the material that its mode names follow the vertex's colour, on the faces that
// it names: the front one here, where the back alone leaves the front material as it is.
void colorMaterial(Stage& stage) {
  lightCloseBy(stage);
  GlContext& gl = stage.gl();
  gl.enables |= ENABLE_COLOR_MATERIAL;
  const struct {
    u32 face, mode;
  } CASES[] = {
      {GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE},
      {GL_FRONT, GL_AMBIENT},
      {GL_FRONT, GL_DIFFUSE},
      {GL_FRONT, GL_SPECULAR},
      {GL_FRONT_AND_BACK, GL_EMISSION},
      {GL_BACK, GL_AMBIENT_AND_DIFFUSE},
  };
  for (u32 cell = 0; const auto& [face, mode] : CASES) {
    colorMaterialFace(gl) = face;
    colorMaterialMode(gl) = mode;
    useCellFrom(stage, cell++, 3, 2, turnedAndMoved(-0.3f, 0.4f, {0, 0, -2.5f}));
    stage.draw(TRIANGLE_FAN, coloredSquare(), primaryColor, WITH_NORMALS);
  }
}

// Two-sided lighting lights back faces with the reversed normal and the back material, each face with the colour
// material of its own; a strip of faces of both orientations shows both. Points and lines keep the front colours.
void litOnBothSides(Stage& stage) {
  lightCloseBy(stage);
  GlContext& gl = stage.gl();
  const Matrix eye = turnedAndMoved(0.2f, -0.3f, {0, 0, -2.5f});
  // The strip turns over between its second and third triangles.
  std::vector<GlVertex> strip;
  for (const auto& [x, y] :
       {std::pair(-0.9f, -0.8f), {-0.8f, 0.7f}, {0.1f, -0.9f}, {-0.1f, 0.8f}, {0.9f, 0.9f}, {0.8f, -0.7f}}) {
    GlVertex vertex = vertexAt(x, y, 0, 1, WHITE);
    vertex.normal = normalized({0.6f * x, 0.5f * y, 1, 1});
    strip.push_back(vertex);
  }
  const std::vector<GlVertex> colored = coloredSquare();
  for (u32 corner = 0; corner < strip.size(); ++corner) strip[corner].color = colored[corner % colored.size()].color;
  useCellFrom(stage, 0, 2, 2, eye);
  stage.draw(TRIANGLE_STRIP, strip, primaryColor, WITH_NORMALS);

  twoSidedLighting(gl) = 1;
  useCellFrom(stage, 1, 2, 2, eye);
  stage.draw(TRIANGLE_STRIP, strip, primaryColor, WITH_NORMALS);
  gl.enables |= ENABLE_COLOR_MATERIAL;
  colorMaterialFace(gl) = GL_BACK;
  colorMaterialMode(gl) = GL_DIFFUSE;
  useCellFrom(stage, 2, 2, 2, eye);
  stage.draw(TRIANGLE_STRIP, strip, primaryColor, WITH_NORMALS);
  useCellFrom(stage, 3, 2, 2, eye);
  stage.draw(LINE_STRIP, strip, primaryColor, WITH_NORMALS);
  twoSidedLighting(gl) = 0;
}

// ---- Fog.

// The fog coordinate of the fixed-function stage comes from its source: the given one, from the array or the current
// value, or the distance from the eye. Fixed-function fog and a fragment program's fog option both read it, whether or
// not GL_FOG is on. The given coordinates are far from the distances, and the program's fog is not the mode that is
// set. The chip works the factor out for each pixel, the layer for each vertex.
void fogCoordinateSources(Stage& stage) {
  GlContext& gl = stage.gl();
  useLinearFog(gl, 1.5f, 4.5f);
  gl.fogDensity = 0.3f;
  GlPrograms& programs = stage.programs();
  GlPrograms::Record& program =
      programs.use(ArbProgramKind::FRAGMENT, "OPTION ARB_fog_exp; MOV result.color, fragment.color;");
  programs.useFixedFunction(ArbProgramKind::FRAGMENT);
  std::vector<GlVertex> square = leaningSquare();
  for (u32 corner = 0; corner < square.size(); ++corner) square[corner].fogCoordinate = 0.5f + 1.5f * corner;

  struct Case {
    u32 source;
    bool isGiven, fogOn, byProgram;
  };
  const Case CASES[] = {
      {GL_FOG_COORDINATE, true, true, false},  {GL_FOG_COORDINATE, true, false, false},
      {GL_FOG_COORDINATE, true, true, true},   {GL_FOG_COORDINATE, true, false, true},
      {GL_FRAGMENT_DEPTH, true, true, false},  {GL_FRAGMENT_DEPTH, true, false, false},
      {GL_FRAGMENT_DEPTH, true, true, true},   {GL_FRAGMENT_DEPTH, false, false, true},
      {GL_FOG_COORDINATE, false, false, true},
  };
  for (u32 cell = 0; const auto& [source, isGiven, fogOn, byProgram] : CASES) {
    SCOPED_TRACE(testing::Message() << "cell " << cell);
    fogCoordinateSource(stage.layer(), source);
    stage.layer().enable(GL_FOG, fogOn);
    if (byProgram) programs.bind(program);
    stage.layer().validate();
    const auto factorAt = [&](float c) {
      return byProgram ? std::exp(-gl.fogDensity * c) : (gl.fogEnd - c) * gl.fogScale;
    };
    const Shading shading = [&](const GlVertex& f) -> std::optional<Vec4> {
      if (!fogOn && !byProgram) return f.color;
      return fogged(gl, f.color, stage.path == VertexPath::CHIP ? factorAt(f.fogCoordinate) : f.fogFactor);
    };
    useCellFrom(stage, cell++, 3, 3, turnedAndMoved(0.8f, 0.3f, {0.1f, -0.2f, -3}));
    stage.draw(TRIANGLE_FAN, square, shading, GlDrawing::POSITION_AND_COLOR | u32{isGiven} << ATTRIBUTE_FOG);
    if (byProgram) programs.useFixedFunction(ArbProgramKind::FRAGMENT);
  }
}

}  // namespace

std::vector<Scene> fixedVertexScenes() {
  return {
      {"ObjectLinearPlanes", objectLinearPlanes},
      {"EyeLinearPlanes", eyeLinearPlanes},
      {"SphereMap", sphereMap},
      {"ReflectionAndNormalMaps", reflectionAndNormalMaps},
      {"TextureMatrices", textureMatrices},
      {"Lights", lights},
      {"SpotsAtInfinity", spotsAtInfinity},
      {"HighlightsFacingAway", highlightsFacingAway},
      {"LocalViewerAndRescaledNormals", localViewerAndRescaledNormals},
      {"LightsOnVerticesWithW", lightsOnVerticesWithW},
      {"ColorMaterial", colorMaterial},
      {"TwoSidedLighting", litOnBothSides},
      {"FogCoordinateSources", fogCoordinateSources},
  };
}

}  // namespace testkit
