#include <cmath>

#include "opengl/hw4/dev/draw/sync_submit.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "testkit/support/seeds.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using norl3d::Feature;
using norl3d::PlatformId;
using norl3d::Topology;
using enum Feature;

// Runs the scene on a stage of its own.
testing::AssertionResult comesOutRight(const StageSetup& setup, const std::function<void(Stage&)>& draw) {
  SCOPED_TRACE(testing::Message() << "family " << valueOf(setup.family) << (setup.errata.empty() ? "" : " with errata")
                                  << ", vertices by the " << (setup.path == VertexPath::CHIP ? "chip" : "layer"));
  Stage stage(setup);
  draw(stage);
  EXPECT_EQ(stage.activity().shadedVertices != 0, setup.path == VertexPath::CHIP);
  EXPECT_NE(stage.activity().pixels, 0u);
  EXPECT_EQ(stage.layer().softwareDraws, 0u);
  if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
  return testing::AssertionResult(!testing::Test::HasFailure());
}

class Scenes : public testing::TestWithParam<Scene> {};

TEST_P(Scenes, HaveTheColorsOfTheFormulas) {
  const auto& [name, draw, paths] = GetParam();
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : paths) {
      ASSERT_TRUE(comesOutRight({family, path}, draw));
      if (path != paths.back() && !isLongRun()) continue;
      ASSERT_TRUE(comesOutRight({family, path, errata}, draw));
    }
  }
}

// Under the early depth test the chip settles depth and stencil before the kernel, unless the pixel unit says that
// pixels may be killed. What a program discards and what the alpha test takes away must still leave both buffers as
// they were: a triangle that discards where its red is below 0.3, one that the alpha test thins in the same way, and
// one that writes its depth, each with the depth test always passing and a stencil that each pixel drawn replaces.
void killedPixelsUnderTheEarlyDepthTest(Stage& stage) {
  using dev::PrimitiveMode::TRIANGLES;
  const auto redAbove = [](const GlVertex& f) { return f.color[0] < 0.3f ? std::nullopt : std::optional(f.color); };
  stage.layer().enable(dev::GL_DEPTH_TEST);
  stage.gl().depthFunction = dev::CompareIndex::ALWAYS;
  stage.layer().enable(dev::GL_STENCIL_TEST);
  stage.gl().stencil.front = {0xFF,
                              dev::CompareIndex::ALWAYS,
                              0x81,
                              0xFF,
                              dev::StencilOpIndex::KEEP,
                              dev::StencilOpIndex::KEEP,
                              dev::StencilOpIndex::REPLACE};
  stage.layer().validate(dev::GROUP_STENCIL);
  useCell(stage, 0, 3, 1);
  stage.programs().use(dev::ArbProgramKind::FRAGMENT,
                       "TEMP t; SUB t, fragment.color.x, 0.3; KIL t;"
                       "MOV result.color, fragment.color;");
  stage.draw(TRIANGLES, slantedTriangle(), redAbove);

  useCell(stage, 1, 3, 1);
  stage.programs().useFixedFunction(dev::ArbProgramKind::FRAGMENT);
  std::vector<GlVertex> reddened = slantedTriangle();
  for (GlVertex& vertex : reddened) vertex.color[3] = vertex.color[0];
  stage.layer().enable(dev::GL_ALPHA_TEST);
  stage.gl().alphaFunction = dev::CompareIndex::GREATER_EQUAL;
  stage.gl().alphaReference = 0.3f;
  stage.layer().validate(dev::GROUP_COLOR_BUFFER);
  stage.draw(TRIANGLES, reddened, redAbove);
  stage.layer().disable(dev::GL_ALPHA_TEST);

  useCell(stage, 2, 3, 1);
  stage.programs().use(dev::ArbProgramKind::FRAGMENT,
                       "MOV result.color, fragment.color; MOV result.depth.z, fragment.color.y;");
  stage.fragmentDepth = [](const GlVertex& f) { return f.color[1]; };
  stage.draw(TRIANGLES, slantedTriangle());
}

TEST(Frames, LeaveTheDepthsAndStencilsOfKilledPixelsUnderTheEarlyDepthTest) {
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) {
      ASSERT_TRUE(
          comesOutRight({.family = family, .path = path, .earlyDepthTest = true}, killedPixelsUnderTheEarlyDepthTest));
    }
  }
}

// Every list of scenes, each under its own name, so that the suites below run the same scenes.
#define INSTANTIATE_FOR_EVERY_SCENE_LIST(suite)                                                                    \
  INSTANTIATE_TEST_SUITE_P(FixedFunction, suite, testing::ValuesIn(fixedFunctionScenes()),                         \
                           testing::PrintToStringParamName());                                                     \
  INSTANTIATE_TEST_SUITE_P(ArbPrograms, suite, testing::ValuesIn(arbProgramScenes()),                              \
                           testing::PrintToStringParamName());                                                     \
  INSTANTIATE_TEST_SUITE_P(Glsl, suite, testing::ValuesIn(glslScenes()), testing::PrintToStringParamName());       \
  INSTANTIATE_TEST_SUITE_P(Primitives, suite, testing::ValuesIn(primitiveScenes()),                                \
                           testing::PrintToStringParamName());                                                     \
  INSTANTIATE_TEST_SUITE_P(Sampler, suite, testing::ValuesIn(samplerScenes()), testing::PrintToStringParamName()); \
  INSTANTIATE_TEST_SUITE_P(OutputMerger, suite, testing::ValuesIn(outputMergerScenes()),                           \
                           testing::PrintToStringParamName());                                                     \
  INSTANTIATE_TEST_SUITE_P(Stipple, suite, testing::ValuesIn(stippleScenes()), testing::PrintToStringParamName()); \
  INSTANTIATE_TEST_SUITE_P(FixedVertexStage, suite, testing::ValuesIn(fixedVertexScenes()),                        \
                           testing::PrintToStringParamName())

INSTANTIATE_FOR_EVERY_SCENE_LIST(Scenes);

// In an application's framebuffer the window's lowest row comes first. Each scene runs on one family, a long run takes
// them all.
class ScenesInABufferOfLowestRowFirst : public testing::TestWithParam<Scene> {};

TEST_P(ScenesInABufferOfLowestRowFirst, HaveTheColorsOfTheFormulas) {
  const auto& [name, draw, paths] = GetParam();
  const auto drawLowestRowFirst = [&](Stage& stage) {
    keepLowestRowFirst(stage);
    draw(stage);
  };
  const std::size_t chosen = std::hash<std::string_view>{}(name) % std::size(FAMILIES);
  for (std::size_t place = 0; place < std::size(FAMILIES); ++place) {
    if (place != chosen && !isLongRun()) continue;
    for (const VertexPath path : paths) ASSERT_TRUE(comesOutRight({FAMILIES[place].id, path}, drawLowestRowFirst));
  }
}

INSTANTIATE_FOR_EVERY_SCENE_LIST(ScenesInABufferOfLowestRowFirst);

// A context that has drawn into a window and goes on into a buffer of the other row order, its state unchanged, draws
// there as a new context would: all that the chip takes by the order of the rows follows the switch. Each scene turns
// the rows after its first draw, on one family; a long run takes them all.
class ScenesThatTurnTheRowsAfterTheirFirstDraw : public testing::TestWithParam<Scene> {};

TEST_P(ScenesThatTurnTheRowsAfterTheirFirstDraw, HaveTheColorsOfTheFormulas) {
  const auto& [name, draw, paths] = GetParam();
  const auto turnAfterTheFirstDraw = [&](Stage& stage) {
    stage.afterNextDraw = [&] { stage.turnRows(); };
    draw(stage);
  };
  const std::size_t chosen = (std::hash<std::string_view>{}(name) + 2) % std::size(FAMILIES);
  for (std::size_t place = 0; place < std::size(FAMILIES); ++place) {
    if (place != chosen && !isLongRun()) continue;
    for (const VertexPath path : paths) ASSERT_TRUE(comesOutRight({FAMILIES[place].id, path}, turnAfterTheFirstDraw));
  }
}

INSTANTIATE_FOR_EVERY_SCENE_LIST(ScenesThatTurnTheRowsAfterTheirFirstDraw);

TEST(Frames, FollowRandomChangesOfState) {
  for (u32 seed = 0; seed < seedCount(16); ++seed) {
    Random random(seed);
    const Family& family = FAMILIES[seed % std::size(FAMILIES)];
    const StageSetup setup{family.id, random.oneIn(4) ? VertexPath::LAYER : VertexPath::CHIP,
                           random.oneIn(2) ? family.errata : std::vector<Feature>{}};
    ASSERT_TRUE(comesOutRight(setup, [&](Stage& stage) { drawRandomScene(stage, random.next()); })) << "seed " << seed;
  }
}

// A window that does not fill its display lies in its buffers where it keeps the display's alignment, and the pattern
// of the polygon stipple still starts at the window's lower left corner. Such a window has no stencil. Clears, draws,
// the scissor box and copies all reach the window's own pixels, up to its last column and its lowest rows.
TEST(Frames, StippleAWindowThatLiesAtAnOffsetInItsBuffers) {
  const auto draw = [](Stage& stage) {
    EXPECT_EQ(stage.gl().drawDrawable->offsetX, 1);
    EXPECT_EQ(stage.gl().drawDrawable->offsetY, 2);
    stage.clear(AMBER);
    drawStippledPolygons(stage);

    // The window's far corner, under the scissor box and past it, by a clear, a draw, a blit and a zoomed copy.
    const GlVertex a = vertexAt(-1, -1, 0, 1, BLUE), b = vertexAt(1, -1, 0, 1, GREEN), c = vertexAt(1, 1, 0, 1, RED),
                   d = vertexAt(-1, 1, 0, 1, WHITE);
    stage.layer().disable(dev::GL_DEPTH_TEST);
    stage.gl().scissor = {Stage::WIDTH - 9, Stage::HEIGHT - 7, 9, 7};
    stage.layer().enable(dev::GL_SCISSOR_TEST);
    stage.layer().validate();
    stage.clear(GREEN);
    stage.gl().scissor = {Stage::WIDTH - 5, Stage::HEIGHT - 12, 5, 12};
    stage.layer().validate();
    stage.draw(dev::PrimitiveMode::TRIANGLES, {a, b, c, a, c, d});
    stage.layer().disable(dev::GL_SCISSOR_TEST);
    stage.copyPixels({2, 3, 7, 5}, Stage::WIDTH - 7, 0);
    stage.gl().pixelZoomX = 2;
    stage.copyPixels({30, 20, 3, 4}, Stage::WIDTH - 6, 8);
    stage.draw(dev::PrimitiveMode::TRIANGLES, {vertexAt(0.7f, -1, 0, 1, RED), b, vertexAt(1, -0.6f, 0, 1, WHITE)});
  };
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) {
      const StageSetup setup{.family = family, .path = path, .errata = errata, .depthBits = 16, .left = 5, .top = 6};
      ASSERT_TRUE(comesOutRight(setup, draw));
    }
  }
}

// The pattern of the polygon stipple keeps the window's rows in a buffer of the lowest row first, on every family and
// path.
TEST(Frames, StippleABufferOfLowestRowFirst) {
  const auto draw = [](Stage& stage) {
    keepLowestRowFirst(stage);
    drawStippledPolygons(stage);
  };
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) ASSERT_TRUE(comesOutRight({family, path}, draw));
  }
}

// A context that has drawn into a window and goes on into a buffer of the lowest row first, with its two-sided stencil
// state unchanged, still writes each face's reference where that face is drawn.
TEST(Frames, KeepTheStencilOfEachFaceIntoABufferOfTheOtherRowOrder) {
  using enum dev::StencilOpIndex;
  const auto draw = [](Stage& stage) {
    const auto writes = [](u32 reference) {
      return dev::StencilFace{0xFF, dev::CompareIndex::ALWAYS, reference, 0xFF, KEEP, KEEP, REPLACE};
    };
    stage.gl().stencil = {writes(0x11), writes(0x22)};
    stage.layer().enable(dev::GL_STENCIL_TEST);
    stage.layer().validate();
    stage.draw(dev::PrimitiveMode::TRIANGLES, slantedTriangle());

    keepLowestRowFirst(stage);
    stage.clear(BLUE, dev::GL_COLOR_BUFFER_BIT | dev::GL_DEPTH_BUFFER_BIT | dev::GL_STENCIL_BUFFER_BIT);
    const GlVertex a = vertexAt(-0.9f, -0.9f, 0, 1, RED), b = vertexAt(0.9f, -0.9f, 0, 1, GREEN),
                   c = vertexAt(0.9f, 0.9f, 0, 1, AMBER), d = vertexAt(-0.9f, 0.9f, 0, 1, RED);
    stage.draw(dev::PrimitiveMode::TRIANGLES, {a, b, c, a, d, c});
  };
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) ASSERT_TRUE(comesOutRight({family, path}, draw));
  }
}

// A context that goes on from a window into a buffer of the other row order, of the same size and with the same
// viewport, turns the viewport with the rows. What it drew first is the same in either order.
TEST(Frames, TurnTheViewportWithTheRowsOfTheBuffer) {
  const auto draw = [](Stage& stage) {
    const GlVertex a = vertexAt(-1, -1, 0, 1, AMBER), b = vertexAt(1, -1, 0, 1, AMBER), c = vertexAt(1, 1, 0, 1, AMBER),
                   d = vertexAt(-1, 1, 0, 1, AMBER);
    stage.layer().disable(dev::GL_DEPTH_TEST);
    stage.draw(dev::PrimitiveMode::TRIANGLES, {a, b, c, a, c, d});
    keepLowestRowFirst(stage);
    stage.draw(dev::PrimitiveMode::TRIANGLES, slantedTriangle());
  };
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) ASSERT_TRUE(comesOutRight({family, path}, draw));
  }
}

// Each face in its own mode, under each choice of culled faces. Flat shading sends quads to the layer on every path.
// Each case runs on every family, by one path on some and by the other on the rest; a long run takes both, and errata.
TEST(Frames, DrawEachFaceInItsPolygonMode) {
  using enum dev::PolygonMode;
  using enum dev::CullFaceIndex;
  u32 round = 0;
  for (const dev::PolygonMode front : {FILL, LINE, POINT}) {
    for (const dev::PolygonMode back : {FILL, LINE, POINT}) {
      for (const std::optional<dev::CullFaceIndex> cullFace :
           {std::optional<dev::CullFaceIndex>{}, {BACK}, {FRONT}, {FRONT_AND_BACK}}) {
        const FaceModes modes{front, back, cullFace, ++round % 3 != 0};
        const auto draw = [&](Stage& stage) { drawFacesInTheirModes(stage, modes); };
        for (u32 place = 0; const auto& [family, errata] : FAMILIES) {
          for (const VertexPath path : PATHS) {
            if (!isLongRun() && (round + place) % 2 != (path == VertexPath::CHIP)) continue;
            ASSERT_TRUE(comesOutRight({family, path, isLongRun() ? errata : std::vector<Feature>{}}, draw))
                << "front " << norl3d::valueOf(front) << ", back " << norl3d::valueOf(back) << ", culling "
                << (cullFace ? static_cast<i32>(*cullFace) : -1);
          }
          ++place;
        }
      }
    }
  }
}

// The layer's quads go to the chip as polygons and strips, so no scene has a geometry kernel. Here the vertices of a
// draw that wrote nothing are sent again, in a topology that needs one.
void drawQuadByGeometryKernel(Stage& stage, bool isStrip, bool isSmooth) {
  using enum dev::PrimitiveMode;
  const float slope = stage.path == VertexPath::CHIP ? 0.8f : 0;  // enough for the near and the far plane to cut it
  const auto corner = [&](float x, float y, float w, const Vec4& color) {
    return vertexAt(x, y, slope * (x + y), w, color);
  };
  std::vector quad{corner(-0.9f, -0.8f, 1, RED), corner(0.8f, -0.9f, 2, GREEN), corner(0.9f, 0.7f, 3, BLUE),
                   corner(-0.7f, 0.9f, 1, AMBER)};
  if (isStrip) std::swap(quad[2], quad[3]);
  stage.gl().smoothShading = isSmooth;
  stage.layer().enable(dev::GL_CULL_FACE);
  std::ranges::fill(stage.gl().colorMask, 0);
  stage.layer().validate();
  stage.draw(TRIANGLE_FAN, quad);

  std::ranges::fill(stage.gl().colorMask, 1);
  stage.layer().validate(dev::GROUP_COLOR_BUFFER);
  dev::devSubmitPrimitive(stage.layer().context(), isStrip ? Topology::QUAD_STRIP : Topology::QUAD_LIST, 0, 4);
  stage.expect(isStrip ? QUAD_STRIP : QUADS, quad);
  EXPECT_EQ(stage.activity().geometryObjects, 1u);
}

TEST(Frames, TakeQuadsThroughAGeometryKernel) {
  for (const auto& [family, errata] : FAMILIES) {
    if (family == PlatformId::P8) continue;  // its geometry unit is never programmed
    for (const VertexPath path : PATHS) {
      ASSERT_TRUE(comesOutRight({family, path}, [](Stage& stage) { drawQuadByGeometryKernel(stage, false, true); }));
      ASSERT_TRUE(comesOutRight({family, path}, [](Stage& stage) { drawQuadByGeometryKernel(stage, true, false); }));
      ASSERT_TRUE(
          comesOutRight({family, path, errata}, [](Stage& stage) { drawQuadByGeometryKernel(stage, false, false); }));
    }
  }
}

// A square drawn again and offset by one unit stays behind the first where it lies over it, or comes in front of it
// when the unit brings it nearer. One unit is one step of the depth buffer at every depth: near, far, and in the middle
// of the range, where the steps of a float and of the buffer meet and a float sum falls back into the step it left. The
// second square is filled around the first, or outlined or drawn as its corners within it, under the offset of its
// mode and not under that of the fill, by a primitive that the round chooses for each cell. A program that reads the
// position takes the offset of the vertices besides the chip's.
void offsetByOneStep(Stage& stage, bool readsPosition, u32 round) {
  using enum dev::PrimitiveMode;
  using enum dev::CompareIndex;
  using enum dev::PolygonMode;
  const float DEPTHS[] = {0, -0.6f, 0.96f};
  const struct {
    dev::CompareIndex function;
    float units;
  } OFFSETS[] = {{LESS_EQUAL, 1}, {LESS, -1}};
  const struct {
    dev::PolygonMode mode;
    dev::GlCapability offset;
    float first, second;  // how far each square reaches from the centre of its cell
  } WAYS[] = {{FILL, dev::GL_POLYGON_OFFSET_FILL, 0.5f, 0.9f},
              {LINE, dev::GL_POLYGON_OFFSET_LINE, 0.8f, 0.5f},
              {POINT, dev::GL_POLYGON_OFFSET_POINT, 0.8f, 0.5f},
              {LINE, dev::GL_POLYGON_OFFSET_FILL, 0.8f, 0.5f}};
  // Counter-clockwise from the lower left corner, in the order of each primitive.
  const struct {
    dev::PrimitiveMode primitive;
    std::array<u32, 6> corners;
    u32 count;
  } SQUARES[] = {{TRIANGLES, {0, 1, 2, 0, 2, 3}, 6}, {TRIANGLE_STRIP, {0, 1, 3, 2}, 4}, {TRIANGLE_FAN, {0, 1, 2, 3}, 4},
                 {QUADS, {0, 1, 2, 3}, 4},           {QUAD_STRIP, {0, 1, 3, 2}, 4},     {POLYGON, {0, 1, 2, 3}, 4}};
  const auto square = [](float reach, float z, const Vec4& color, std::span<const u32> order) {
    const GlVertex corners[] = {vertexAt(-reach, -reach, z, 1, color), vertexAt(reach, -reach, z, 1, color),
                                vertexAt(reach, reach, z, 1, color), vertexAt(-reach, reach, z, 1, color)};
    std::vector<GlVertex> vertices;
    for (u32 corner : order) vertices.push_back(corners[corner]);
    return vertices;
  };
  const u32 columns = std::size(OFFSETS) * std::size(WAYS);
  const auto eachCell = [&](const auto& visit) {
    for (u32 cell = 0; const float z : DEPTHS) {
      for (const auto& offset : OFFSETS) {
        for (const auto& way : WAYS) {
          useCell(stage, cell, columns, std::size(DEPTHS));
          visit(cell++, z, offset, way);
        }
      }
    }
  };
  dev::GlContext& gl = stage.gl();
  stage.layer().enable(dev::GL_DEPTH_TEST);
  gl.pointSize = 3.0f;
  gl.aliasedPointSize = 3;
  stage.layer().validate();
  stage.clear(GREEN);
  if (readsPosition)
    stage.programs().use(dev::ArbProgramKind::FRAGMENT, "MAD result.color, fragment.position, 0, fragment.color;");
  // The first squares go in one draw, each moved into its cell.
  std::vector<GlVertex> firsts;
  eachCell([&](u32, float z, const auto&, const auto& way) {
    for (GlVertex vertex : square(way.first, z, WHITE, SQUARES[0].corners)) {
      stage.transform(vertex);
      firsts.push_back(vertex);
    }
  });
  stage.programs().matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  stage.draw(TRIANGLES, firsts);
  eachCell([&](u32 cell, float z, const auto& offset, const auto& way) {
    const auto& [primitive, corners, count] = SQUARES[(round + cell) % std::size(SQUARES)];
    gl.depthFunction = offset.function;
    gl.polygonOffsetFactor = 0;
    gl.polygonOffsetUnits = offset.units;
    stage.layer().procs().updatePolygonOffset(stage.layer().context());
    gl.frontPolygonMode = gl.backPolygonMode = way.mode;
    stage.layer().enable(way.offset);
    stage.layer().validate(dev::GROUP_DEPTH | dev::GROUP_POLYGON);
    stage.draw(primitive, square(way.second, z, BLUE, std::span(corners).first(count)));
    stage.layer().disable(way.offset);
  });
}

TEST(Frames, OffsetPolygonsByOneStepOfTheDepthBuffer) {
  u32 round = 0;
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) {
      for (const u32 depthBits : {16u, 24u}) {
        for (const bool readsPosition : {false, true}) {
          if (readsPosition && path == VertexPath::LAYER) continue;
          ASSERT_TRUE(comesOutRight({.family = family, .path = path, .width = 81, .depthBits = depthBits},
                                    [&](Stage& stage) { offsetByOneStep(stage, readsPosition, round); }))
              << depthBits << " bits of depth" << (readsPosition ? ", a program that reads the position" : "")
              << ", round " << round;
          ++round;
        }
      }
    }
  }
}

// OpenGL has one blend state for all draw buffers, so both buffers get the same colours.
void blendIntoBothBuffers(Stage& stage) {
  using enum dev::BlendFactorIndex;
  using enum dev::BlendEquationIndex;
  using enum dev::PrimitiveMode;
  const GlLayer::DrawBuffer both[] = {{dev::FRONT_BUFFER}, {dev::BACK_BUFFER}};
  stage.layer().drawBuffers(both);
  stage.layer().validate();
  stage.clear({0.1f, 0.6f, 0.3f, 0.9f});
  dev::GlContext& gl = stage.gl();
  std::ranges::copy(Vec4{0.2f, 0.5f, 0.9f, 0.3f}, gl.blendColor);
  const auto square = [](const Vec4& color) {
    return std::vector{vertexAt(-0.6f, -0.7f, 0, 1, color), vertexAt(0.7f, -0.7f, 0, 1, color),
                       vertexAt(0.7f, 0.6f, 0, 1, color),   vertexAt(-0.6f, -0.7f, 0, 1, color),
                       vertexAt(0.7f, 0.6f, 0, 1, color),   vertexAt(-0.6f, 0.6f, 0, 1, color)};
  };
  stage.draw(TRIANGLES, square({0.3f, 0.8f, 0.6f, 0.4f}));
  gl.blendSource = CONSTANT_COLOR;
  gl.blendDest = ONE_MINUS_SOURCE_ALPHA;
  gl.blendEquation = REVERSE_SUBTRACT;
  gl.blendAlphaSource = ONE_MINUS_DEST_ALPHA;
  gl.blendAlphaDest = SOURCE_ALPHA;
  gl.blendAlphaEquation = ADD;
  stage.layer().enable(dev::GL_BLEND);
  stage.layer().validate(dev::GROUP_COLOR_BUFFER);
  stage.draw(TRIANGLES, slantedTriangle());
}

TEST(Frames, BlendIntoTwoDrawBuffersAlike) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) ASSERT_TRUE(comesOutRight({family.id, path, {}, true}, blendIntoBothBuffers));
  }
}

// Objects too small to fill a thread, drawn into two targets after a quad over the window. A thread of 32 pixels then
// has a second half that covers nothing and whose header repeats the first's, and each target is written for both.
void drawSmallObjectsIntoBothBuffers(Stage& stage) {
  using enum dev::PrimitiveMode;
  const GlLayer::DrawBuffer both[] = {{dev::BACK_BUFFER}, {dev::FRONT_BUFFER}};
  stage.layer().drawBuffers(both);
  stage.layer().validate();
  stage.draw(TRIANGLE_FAN, {vertexAt(-1, -1, 0, 1, AMBER), vertexAt(1, -1, 0, 1, AMBER), vertexAt(1, 1, 0, 1, AMBER),
                            vertexAt(-1, 1, 0, 1, AMBER)});
  const auto at = [&](i32 x, i32 y, const Vec4& color) {
    return vertexAt((2 * x + 1.0f) / stage.width - 1, (2 * y + 1.0f) / stage.height - 1, 0, 1, color);
  };
  const struct {
    dev::PrimitiveMode mode;
    std::vector<GlVertex> vertices;
  } OBJECTS[] = {
      {POINTS, {at(3, 4, RED), at(20, 9, GREEN), at(33, 22, BLUE)}},
      {LINES, {at(5, 20, GREEN), at(7, 20, BLUE), at(30, 3, RED), at(30, 5, GREEN)}},
      {TRIANGLES,
       {at(12, 12, BLUE), at(13, 12, BLUE), at(12, 13, BLUE), at(24, 16, RED), at(25, 16, RED), at(24, 17, RED)}},
  };
  for (const auto& [mode, vertices] : OBJECTS) stage.draw(mode, vertices);
}

TEST(Frames, DrawSmallObjectsIntoTwoDrawBuffers) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS)
      ASSERT_TRUE(comesOutRight({family.id, path, {}, true}, drawSmallObjectsIntoBothBuffers));
  }
}

// Each target takes its own write masks. A slot that names no buffer still binds one, with every channel masked, while
// the other writes through the colour mask; the last cell writes both buffers through one mask. The draws blend, and
// a clear keeps to the masks as well.
void maskEachDrawBuffer(Stage& stage) {
  using enum dev::PrimitiveMode;
  using dev::BACK_BUFFER;
  using dev::FRONT_BUFFER;
  const struct {
    GlLayer::DrawBuffer slots[2];
    std::array<u8, 4> mask;
  } CASES[] = {
      {{{FRONT_BUFFER}, {BACK_BUFFER, false}}, {1, 0, 1, 1}},
      {{{BACK_BUFFER, false}, {FRONT_BUFFER}}, {0, 1, 1, 0}},
      {{{FRONT_BUFFER}, {BACK_BUFFER}}, {1, 1, 0, 0}},
  };
  dev::GlContext& gl = stage.gl();
  stage.layer().drawBuffers(CASES[2].slots);
  stage.layer().validate();
  stage.clear({0.1f, 0.3f, 0.2f, 0.3f});
  gl.blendSource = gl.blendDest = gl.blendAlphaSource = gl.blendAlphaDest = dev::BlendFactorIndex::ONE;
  stage.layer().enable(dev::GL_BLEND);
  const std::vector triangle{vertexAt(-0.9f, -0.8f, 0, 1, {0.4f, 0.1f, 0.3f, 0.2f}),
                             vertexAt(0.9f, -0.6f, 0, 2, {0.2f, 0.4f, 0.1f, 0.5f}),
                             vertexAt(-0.2f, 0.9f, 0, 1, {0.3f, 0.3f, 0.5f, 0.4f})};
  for (u32 cell = 0; const auto& [slots, mask] : CASES) {
    useCell(stage, cell++, std::size(CASES), 1);
    std::ranges::copy(mask, gl.colorMask);
    stage.layer().drawBuffers(slots);
    stage.layer().validate();
    stage.draw(TRIANGLES, triangle);
  }
  std::ranges::copy(CASES[0].mask, gl.colorMask);
  stage.layer().drawBuffers(CASES[0].slots);
  gl.scissor = {2, 3, 30, 20};
  stage.layer().enable(dev::GL_SCISSOR_TEST);
  stage.clear({0.9f, 0.1f, 0.5f, 0.7f}, dev::GL_COLOR_BUFFER_BIT);
}

TEST(Frames, MaskEachDrawBufferOnItsOwn) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) ASSERT_TRUE(comesOutRight({family.id, path, {}, true}, maskEachDrawBuffer));
  }
}

// A draw goes into the buffers that glDrawBuffers named last, with nothing else between that binds them.
void drawRightAfterEachChangeOfTheDrawBuffers(Stage& stage) {
  using enum dev::PrimitiveMode;
  using dev::BACK_BUFFER;
  using dev::FRONT_BUFFER;
  const GlLayer::DrawBuffer front[] = {{FRONT_BUFFER}}, back[] = {{BACK_BUFFER}},
                            both[] = {{FRONT_BUFFER}, {BACK_BUFFER}};
  stage.layer().drawBuffers(both);
  stage.clear({0.1f, 0.3f, 0.2f, 0.3f});
  const std::span<const GlLayer::DrawBuffer> changes[] = {back, front, both, back};
  for (u32 cell = 0; const std::span<const GlLayer::DrawBuffer> slots : changes) {
    stage.layer().drawBuffers(slots);
    useCell(stage, cell++, 4, 1);
    stage.draw(TRIANGLES, {vertexAt(-0.9f, -0.8f, 0, 1, RED), vertexAt(0.9f, -0.6f, 0, 1, GREEN),
                           vertexAt(-0.2f, 0.9f, 0, 1, AMBER)});
  }
}

TEST(Frames, DrawRightAfterEachChangeOfTheDrawBuffersIntoTheBuffersNamed) {
  for (const VertexPath path : PATHS) {
    for (const auto family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8})
      ASSERT_TRUE(comesOutRight({family, path, {}, true}, drawRightAfterEachChangeOfTheDrawBuffers));
  }
}

// A program's colour goes to the draw buffers of the draw, however many there were when it was linked or loaded: a
// GLSL program and an ARB fragment program made under one buffer draw into two, and then into one again. Two colours
// and a depth fit every family.
void drawProgramsIntoTheBuffersOfTheDraw(Stage& stage) {
  using enum dev::PrimitiveMode;
  using dev::BACK_BUFFER;
  using dev::FRONT_BUFFER;
  const GlLayer::DrawBuffer one[] = {{BACK_BUFFER}}, two[] = {{FRONT_BUFFER}, {BACK_BUFFER}};
  const auto drawBuffers = [&](std::span<const GlLayer::DrawBuffer> slots) {
    stage.layer().drawBuffers(slots);
    stage.layer().validate();
  };
  drawBuffers(two);
  stage.clear({0.1f, 0.3f, 0.2f, 0.3f});
  drawBuffers(one);
  GlslShader shader(stage.layer());
  const auto tint = shader.uniform(vec(4)), out = shader.output();
  shader.assign(out, dev::Construct::MULTIPLY, {tint, shader.color()});
  dev::ProgramObject* glsl = shader.finish();
  ASSERT_NE(glsl, nullptr);
  GlShaders& shaders = stage.layer().part<GlShaders>();
  shaders.use(glsl);
  shader.set(tint, {0.5f, 1, 0.25f, 1});
  const auto tinted = [](const GlVertex& f) {
    return Vec4{0.5f * f.color[0], f.color[1], 0.25f * f.color[2], f.color[3]};
  };
  const auto draw = [&](u32 cell, std::span<const GlLayer::DrawBuffer> slots, const auto&... shade) {
    drawBuffers(slots);
    useCell(stage, cell, 4, 2);
    stage.draw(TRIANGLES, slantedTriangle(), shade...);
  };
  draw(0, two, tinted);
  shader.set(tint, {1, 0.5f, 1, 1});
  draw(1, one, [](const GlVertex& f) { return Vec4{f.color[0], 0.5f * f.color[1], f.color[2], f.color[3]}; });
  shaders.use(nullptr);
  stage.programs().use(dev::ArbProgramKind::FRAGMENT, "MUL result.color, fragment.color, {1, 0.5, 0.25, 1};");
  const auto arb = [](const GlVertex& f) {
    return Vec4{f.color[0], 0.5f * f.color[1], 0.25f * f.color[2], f.color[3]};
  };
  draw(2, two, arb);
  draw(3, one, arb);
  draw(4, two, arb);
  stage.programs().use(dev::ArbProgramKind::FRAGMENT,
                       "MUL result.color, fragment.color, {1, 0.5, 0.25, 1}; MOV result.depth.z, fragment.position.z;");
  draw(5, two, arb);
  draw(6, one, arb);
  stage.programs().useFixedFunction(dev::ArbProgramKind::FRAGMENT);
  draw(7, two);
}

TEST(Frames, DrawProgramsIntoTheDrawBuffersOfTheDraw) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS)
      ASSERT_TRUE(comesOutRight({family.id, path, {}, true}, drawProgramsIntoTheBuffersOfTheDraw))
          << valueOf(family.id) << (path == VertexPath::CHIP ? " chip" : " layer");
  }
}

// ARB_draw_buffers gives an ARB fragment program that asks for it a colour for each draw buffer, and makes its
// result.color the first's alone; without the option, result.color goes to every draw buffer. Under the option the
// extension leaves a buffer whose colour the program never writes undefined: the chip then writes nothing there.
TEST(Frames, GiveTheColorResultToTheFirstDrawBufferAloneUnderTheDrawBuffersOption) {
  using dev::BACK_BUFFER;
  using dev::FRONT_BUFFER;
  const auto scaled = [](const GlVertex& f) {
    return Vec4{f.color[0], 0.5f * f.color[1], 0.25f * f.color[2], f.color[3]};
  };
  const auto constant = [](const GlVertex&) { return Vec4{0.25f, 0.75f, 0.5f, 1}; };
  const struct {
    const char* program;
    std::map<u32, std::optional<Shading>> shadingByPlace;
  } CASES[] = {
      {"OPTION ARB_draw_buffers; MUL result.color, fragment.color, {1, 0.5, 0.25, 1};",
       {{FRONT_BUFFER, scaled}, {BACK_BUFFER, std::nullopt}}},
      {"OPTION ARB_draw_buffers; MOV result.color[1], {0.25, 0.75, 0.5, 1}; "
       "MUL result.color, fragment.color, {1, 0.5, 0.25, 1};",
       {{FRONT_BUFFER, scaled}, {BACK_BUFFER, constant}}},
      {"OPTION ARB_draw_buffers; OUTPUT first = result.color; OUTPUT second = result.color[1]; "
       "MUL second, fragment.color, {1, 0.5, 0.25, 1}; MOV first, {0.25, 0.75, 0.5, 1};",
       {{FRONT_BUFFER, constant}, {BACK_BUFFER, scaled}}},
      {"MUL result.color, fragment.color, {1, 0.5, 0.25, 1};", {{FRONT_BUFFER, scaled}, {BACK_BUFFER, scaled}}},
  };
  const GlLayer::DrawBuffer both[] = {{FRONT_BUFFER}, {BACK_BUFFER}};
  for (const auto& [program, shadingByPlace] : CASES) {
    SCOPED_TRACE(program);
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        ASSERT_TRUE(comesOutRight({family.id, path, {}, true}, [&](Stage& stage) {
          stage.layer().drawBuffers(both);
          stage.layer().validate();
          stage.clear({0.1f, 0.3f, 0.2f, 0.3f});
          stage.programs().use(dev::ArbProgramKind::FRAGMENT, program);
          stage.shadingByPlace = shadingByPlace;
          stage.draw(dev::PrimitiveMode::TRIANGLES, slantedTriangle());
        }));
      }
    }
  }
}

// More than two draw buffers ask of a program's colour result as many colour outputs. Family 8 gives an ARB fragment
// program two, and the texture environment's programs are such programs: there their draws under three buffers, or
// under as many as the context advertises, go to the OpenGL layer, whose rasteriser stands in here for one that draws
// nothing, and answer no error; under two the chip draws again. The other families draw them all, and every family
// draws a GLSL program under them, made current right after a draw that the layer took. The ARB program is loaded under
// one buffer, and a second context that shares it binds it under more.
TEST(Frames, DrawUnderAsManyDrawBuffersAsTheContextAdvertises) {
  using enum dev::PrimitiveMode;
  using dev::BACK_BUFFER;
  using dev::FRONT_BUFFER;
  using Slots = std::vector<GlLayer::DrawBuffer>;
  const Slots one{{BACK_BUFFER}}, two{{FRONT_BUFFER}, {BACK_BUFFER}};
  // The slots between the two buffers name none.
  const auto many = [](u32 count) {
    Slots slots(count, {BACK_BUFFER, false});
    slots.front() = {FRONT_BUFFER};
    slots.back() = {BACK_BUFFER};
    return slots;
  };
  const auto shaded = [](const GlVertex& f) {
    return Vec4{f.color[0], 0.5f * f.color[1], 0.25f * f.color[2], f.color[3]};
  };
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      Stage stage({family.id, path, {}, true});
      const u32 advertised = stage.gl().maxDrawBuffers;
      for (const u32 count : {3u, advertised}) {
        SCOPED_TRACE(testing::Message() << count << " draw buffers, family " << valueOf(family.id)
                                        << ", vertices by the " << (path == VertexPath::CHIP ? "chip" : "layer"));
        const Slots more = many(count);
        GlLayer& first = stage.layer();
        GlLayer& second = stage.addContext();
        const auto drawInto = [&](GlLayer& context, const Slots& slots, u32 cell, const Shading& shading,
                                  bool fitsOnFamily8 = false) {
          stage.switchTo(context, false);
          context.drawBuffers(slots);
          context.validate();
          useCell(stage, cell, 5, 2);
          const u32 before = context.softwareDraws;
          const bool leftToLayer = slots.size() > 2 && family.id == PlatformId::P8 && !fitsOnFamily8;
          stage.draw(TRIANGLES, slantedTriangle(),
                     leftToLayer ? Shading{[](const GlVertex&) { return std::nullopt; }} : shading);
          EXPECT_EQ(context.softwareDraws - before, leftToLayer ? 1u : 0u) << "cell " << cell;
          EXPECT_EQ(stage.gl().firstError, 0u) << "cell " << cell;
        };
        stage.switchTo(first);
        first.drawBuffers(two);
        stage.clear({0.1f, 0.3f, 0.2f, 0.3f});
        first.drawBuffers(one);
        GlPrograms::Record& program =
            stage.programs().use(dev::ArbProgramKind::FRAGMENT, "MUL result.color, fragment.color, {1, 0.5, 0.25, 1};");
        stage.switchTo(second);  // after the clear
        second.drawBuffers(more);
        EXPECT_EQ(stage.programs().bind(program), 0u) << "a program that the layer draws binds";
        drawInto(second, more, 0, shaded);
        drawInto(second, two, 1, shaded);
        drawInto(first, more, 2, shaded);
        drawInto(first, one, 3, shaded);
        stage.programs().useFixedFunction(dev::ArbProgramKind::FRAGMENT);
        drawInto(first, more, 4, primaryColor);
        drawInto(first, two, 5, primaryColor);
        drawInto(first, more, 6, primaryColor);
        // Right after a draw that the layer took.
        GlslShader shader(first);
        shader.assign(shader.output(), dev::Construct::MULTIPLY, {shader.color(), Vec4{1, 0.5f, 0.25f, 1}});
        dev::ProgramObject* glsl = shader.finish();
        ASSERT_NE(glsl, nullptr);
        first.part<GlShaders>().use(glsl);
        drawInto(first, more, 7, shaded, true);
        first.part<GlShaders>().use(nullptr);
        drawInto(first, more, 8, primaryColor);
        drawInto(first, one, 9, primaryColor);
        stage.activity();
        if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
        stage.switchTo(first);
        stage.destroyContext(second);
      }
    }
  }
}

// OpenGL's smooth line covers, in each column that it crosses, its width's worth of area, however it lies across the
// rows; the chips' fades come close. White lines added to black show each pixel's coverage in its red, and each column
// holds two lines of width 1, one through the pixels' centres and one between two rows, and a slanted one of width 2.5.
TEST(Frames, SmoothLinesCoverTheirWidthInEachColumn) {
  using enum dev::BlendFactorIndex;
  struct Line {
    float width, y0, y1;
  };
  const Line LINES[] = {{1, 4.5f, 4.5f}, {1, 11, 11}, {2.5f, 18.3f, 22.8f}};
  constexpr float X0 = 2, X1 = 38;
  const auto atPixel = [](float x, float y) {
    return vertexAt(2 * x / Stage::WIDTH - 1, 2 * y / Stage::HEIGHT - 1, 0, 1, WHITE);
  };
  float expected = 0;
  for (const Line& line : LINES) expected += line.width * std::hypot(X1 - X0, line.y1 - line.y0) / (X1 - X0);

  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family.id) << ", vertices by the "
                                      << (path == VertexPath::CHIP ? "chip" : "layer"));
      Stage stage({family.id, path});
      dev::GlContext& gl = stage.gl();
      stage.clear({0, 0, 0, 0});
      gl.blendSource = gl.blendAlphaSource = SOURCE_ALPHA;
      gl.blendDest = gl.blendAlphaDest = ONE;
      stage.layer().disable(dev::GL_DEPTH_TEST);
      stage.layer().enable(dev::GL_BLEND);
      stage.layer().enable(dev::GL_LINE_SMOOTH);
      for (const Line& line : LINES) {
        gl.lineWidth = line.width;
        gl.aliasedLineWidth = static_cast<i32>(std::lround(line.width));
        stage.layer().validate(dev::GROUP_LINE | dev::GROUP_COLOR_BUFFER);
        stage.draw(dev::PrimitiveMode::LINES, {atPixel(X0, line.y0), atPixel(X1, line.y1)});
      }
      stage.activity();
      const std::vector<u32> pixels = stage.layer().part<GlBuffers>().read(0);
      // Away from the ends, whose fades take from the columns there.
      for (i32 x = static_cast<i32>(X0) + 3; x < static_cast<i32>(X1) - 3; ++x) {
        float covered = 0;
        for (i32 y = 0; y < Stage::HEIGHT; ++y)
          covered += static_cast<float>(pixels[y * Stage::WIDTH + x] >> 16 & 0xFF) / 255;
        EXPECT_NEAR(covered, expected, 0.15f) << "column " << x;
      }
    }
  }
}

// Two contexts share an ARB fragment program, each current as if on a thread of its own, with clip planes 0 and 3 in
// one and none in the other, and two draw buffers in one and one in the other. They draw with it in turn, and nobody
// loads it again: each draws what a context of its own state draws.
void shareAFragmentProgramUnderOtherPlanesAndDrawBuffers(Stage& stage) {
  using enum dev::PrimitiveMode;
  using dev::BACK_BUFFER;
  using dev::FRONT_BUFFER;
  const GlLayer::DrawBuffer one[] = {{BACK_BUFFER}}, two[] = {{FRONT_BUFFER}, {BACK_BUFFER}};
  struct Side {
    u32 planes;
    std::span<const GlLayer::DrawBuffer> buffers;
  };
  struct Pairing {
    Side first, second;
  };
  // The first of each pair loads the program.
  const Pairing PAIRINGS[] = {{{0b1001, two}, {0, one}}, {{0, two}, {0b1001, one}}, {{0, one}, {0b1001, two}}};
  GlLayer& first = stage.layer();
  GlLayer& second = stage.addContext();
  const auto setUp = [&](GlLayer& context, const Side& side) {
    stage.switchTo(context, false);
    dev::GlContext& gl = stage.gl();
    // Both cut through every cell.
    std::ranges::copy(Vec4{1, 0, 0, 0.2f}, gl.userClipPlanes[0].plane);
    std::ranges::copy(Vec4{0, -1, 0, 0.4f}, gl.userClipPlanes[3].plane);
    for (u32 plane = 0; plane < dev::MAX_CLIP_PLANES; ++plane) {
      const bool on = side.planes >> plane & 1;
      if ((gl.enabledClipPlanes >> plane & 1) == on) continue;
      gl.enabledClipPlanes ^= 1u << plane;
      context.enable(dev::GlCapability(dev::GL_CLIP_PLANE0 + plane), on);
    }
    context.drawBuffers(side.buffers);
    context.validate();
  };
  first.drawBuffers(two);
  stage.clear({0.1f, 0.3f, 0.2f, 0.3f});
  const auto shaded = [](const GlVertex& f) {
    return Vec4{f.color[0], 0.5f * f.color[1], 0.25f * f.color[2], f.color[3]};
  };
  for (u32 cell = 0; const auto& [inFirst, inSecond] : PAIRINGS) {
    setUp(first, inFirst);
    GlPrograms::Record& program =
        stage.programs().use(dev::ArbProgramKind::FRAGMENT, "MUL result.color, fragment.color, {1, 0.5, 0.25, 1};");
    setUp(second, inSecond);
    stage.programs().bind(program);
    for (u32 turn = 0; turn < 3; ++turn) {
      for (GlLayer* context : {&first, &second}) {
        stage.switchTo(*context, false);
        useCell(stage, cell++, 6, 4);
        stage.draw(TRIANGLES, slantedTriangle(), shaded);
      }
    }
  }
  // A GLSL program is made for the draw buffers of its link, and the layer links it again for others. Its code does not
  // discard by the planes.
  setUp(first, {0, two});
  GlslShader shader(first);
  const auto tint = shader.uniform(vec(4)), out = shader.output();
  shader.assign(out, dev::Construct::MULTIPLY, {tint, shader.color()});
  dev::ProgramObject* glsl = shader.finish();
  ASSERT_NE(glsl, nullptr);
  first.part<GlShaders>().use(glsl);
  shader.set(tint, {1, 0.5f, 0.25f, 1});
  setUp(second, {0, one});
  second.part<GlShaders>().use(glsl);
  for (u32 cell = 18; cell < 24;) {
    for (GlLayer* context : {&first, &second}) {
      stage.switchTo(*context, false);
      useCell(stage, cell++, 6, 4);
      stage.draw(TRIANGLES, slantedTriangle(), shaded);
    }
  }
}

TEST(Frames, ShareAFragmentProgramUnderOtherPlanesAndDrawBuffers) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS)
      ASSERT_TRUE(comesOutRight({family.id, path, {}, true}, shareAFragmentProgramUnderOtherPlanesAndDrawBuffers))
          << valueOf(family.id) << (path == VertexPath::CHIP ? " chip" : " layer");
  }
}

// One context draws an ARB fragment program under more states than the program keeps translations for, twice over, so
// that each state comes back after its translation has given its place up: each draw goes to its own draw buffers and
// is cut by its own planes. Family 8 holds an ARB program to two colour outputs, and on the layer's path the layer cuts
// by the planes, so there the states are fewer; family 8 on that path has only two.
TEST(Frames, DrawAFragmentProgramUnderMoreStatesThanItKeeps) {
  using dev::BACK_BUFFER;
  using dev::FRONT_BUFFER;
  const auto shaded = [](const GlVertex& f) {
    return Vec4{f.color[0], 0.5f * f.color[1], 0.25f * f.color[2], f.color[3]};
  };
  for (const Family& family : FAMILIES) {
    const std::vector<u32> counts =
        family.id == PlatformId::P8 ? std::vector<u32>{1, 2} : std::vector<u32>{1, 2, 3, 5, 7};
    const auto scene = [&](Stage& stage) {
      // The first slot names the front buffer and the last the back one; those between name none.
      const auto slotsOf = [](u32 count) {
        std::vector<GlLayer::DrawBuffer> slots(count, {BACK_BUFFER, false});
        slots.front() = {FRONT_BUFFER};
        slots.back() = {BACK_BUFFER};
        return slots;
      };
      dev::GlContext& gl = stage.gl();
      // The second rides behind the fog coordinate.
      std::ranges::copy(Vec4{1, 0, 0, 0.2f}, gl.userClipPlanes[0].plane);
      std::ranges::copy(Vec4{0, -1, 0, 0.4f}, gl.userClipPlanes[4].plane);
      stage.layer().drawBuffers(slotsOf(2));
      stage.clear({0.1f, 0.3f, 0.2f, 0.3f});
      stage.programs().use(dev::ArbProgramKind::FRAGMENT, "MUL result.color, fragment.color, {1, 0.5, 0.25, 1};");
      u32 cell = 0;
      for (u32 pass = 0; pass < 2; ++pass) {
        for (const u32 planes : {0b00000, 0b00001, 0b10001}) {
          for (const u32 count : counts) {
            for (const u32 plane : {0, 4}) {
              const bool on = planes >> plane & 1;
              if ((gl.enabledClipPlanes >> plane & 1) == on) continue;
              gl.enabledClipPlanes ^= 1u << plane;
              stage.layer().enable(dev::GlCapability(dev::GL_CLIP_PLANE0 + plane), on);
            }
            stage.layer().drawBuffers(slotsOf(count));
            stage.layer().validate();
            useCell(stage, cell++, 6, 5);
            stage.draw(dev::PrimitiveMode::TRIANGLES, slantedTriangle(), shaded);
          }
        }
      }
    };
    for (const VertexPath path : PATHS) ASSERT_TRUE(comesOutRight({family.id, path, {}, true}, scene));
  }
}

}  // namespace
}  // namespace testkit
