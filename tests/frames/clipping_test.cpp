#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::PlatformId;

constexpr PlatformId FAMILIES[] = {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7, PlatformId::P8};
constexpr VertexPath PATHS[] = {VertexPath::LAYER, VertexPath::CHIP};

std::string nameOf(const StageSetup& setup) {
  return "family " + std::to_string(valueOf(setup.family)) + ", vertices by the " +
         (setup.path == VertexPath::CHIP ? "chip" : "layer");
}

// ---- The scissor box.

std::vector<GlVertex> wholeWindow(const Vec4& color) {
  return {vertexAt(-1, -1, 0.2f, 1, color), vertexAt(1, -1, 0.2f, 1, color), vertexAt(1, 1, 0.2f, 1, color),
          vertexAt(-1, -1, 0.2f, 1, color), vertexAt(1, 1, 0.2f, 1, color),  vertexAt(-1, 1, 0.2f, 1, color)};
}

// A box that holds no pixel of the window, empty or beside it, lets no clear and no draw through, and the box before
// it stays closed too. What the chip must not draw goes to the layer, which has nothing to draw either.
u32 drawUnderBoxesWithoutPixels(Stage& stage) {
  constexpr u32 ALL_BUFFERS = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  const Box BOXES[] = {{10, 30, 0, 0}, {3, 4, 5, 0}, {Stage::WIDTH, 2, 6, 6}, {-20, -20, 10, 10}};
  const u32 MASKS[] = {GL_COLOR_BUFFER_BIT, GL_DEPTH_BUFFER_BIT, GL_STENCIL_BUFFER_BIT, ALL_BUFFERS};
  GlContext& gl = stage.gl();
  stage.clear(AMBER, ALL_BUFFERS);
  gl.scissor = {10, 10, 10, 10};
  stage.layer().enable(GL_SCISSOR_TEST);
  stage.clear(GREEN, GL_COLOR_BUFFER_BIT);

  u32 step = 0;
  for (const Box& box : BOXES) {
    gl.scissor = box;
    stage.layer().validate();
    for (const u32 mask : MASKS) {
      gl.clearDepth = 0.25 + 0.1 * ++step;
      gl.clearStencil = step;
      stage.clear({0.1f * step, 0.5f, 0.9f, 1}, mask);
    }
    stage.draw(TRIANGLES, wholeWindow(RED));
  }

  // A box with pixels lets both through again, and so does the test switched off.
  gl.scissor = {2, 3, 15, 12};
  stage.layer().validate();
  stage.clear(BLUE, ALL_BUFFERS);
  stage.draw(TRIANGLES, slantedTriangle());
  stage.layer().disable(GL_SCISSOR_TEST);
  gl.depthFunction = CompareIndex::ALWAYS;
  stage.layer().validate();
  useCell(stage, 3, 2, 2);
  stage.draw(TRIANGLES, slantedTriangle());
  return std::size(BOXES);
}

TEST(Scissor, ABoxWithoutPixelsStopsEveryClearAndDraw) {
  for (const PlatformId family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      const StageSetup setup{family, path};
      SCOPED_TRACE(nameOf(setup));
      Stage stage(setup);
      const u32 blockedDraws = drawUnderBoxesWithoutPixels(stage);
      EXPECT_NE(stage.activity().pixels, 0u);
      EXPECT_EQ(stage.layer().softwareDraws, blockedDraws);
      EXPECT_EQ(stage.differences(), "");
    }
  }
}

}  // namespace
}  // namespace testkit
