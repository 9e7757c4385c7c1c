#include "testkit/gl_layer/gl_buffers.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::PlatformId;

// A copy of pixels writes the one buffer that it copies, and of that only what the masks let through: depths beside a
// stencil leave the stencil as it was. What the chip cannot copy so is the layer's, whose stand-in draws nothing: then
// every buffer stays as it was.
struct MaskedCopy {
  const char* name;
  u32 type;
  u32 depthBits = 24;
  bool byFirstEntry = false;
  bool leftToLayer = false;
  std::array<u8, 4> colorMask = {1, 1, 1, 1};
  float zoom = 1;
  bool scissored = false;  // to a box that takes part of the copy
};

std::vector<GlVertex> wholeWindow(const Vec4& color) {
  return {vertexAt(-1, -1, 0, 1, color), vertexAt(1, -1, 0, 1, color), vertexAt(1, 1, 0, 1, color),
          vertexAt(-1, -1, 0, 1, color), vertexAt(1, 1, 0, 1, color),  vertexAt(-1, 1, 0, 1, color)};
}

// The left of the window holds red, depth 0.25 and stencil 2, the right green, depth 0.75 and stencil 1. A piece of the
// left is copied into the right; then blue goes wherever the stencil is still 1 and the depth below the middle.
void copyOneBuffer(Stage& stage, const MaskedCopy& copy) {
  GlContext& gl = stage.gl();
  constexpr u32 ALL_BUFFERS = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  gl.clearDepth = 0.75, gl.clearStencil = 1;
  stage.clear(GREEN, ALL_BUFFERS);
  gl.scissor = {0, 0, 20, Stage::HEIGHT};
  stage.layer().enable(GL_SCISSOR_TEST);
  gl.clearDepth = 0.25, gl.clearStencil = 2;
  stage.clear(RED, ALL_BUFFERS);
  stage.layer().disable(GL_SCISSOR_TEST);

  std::ranges::copy(copy.colorMask, gl.colorMask);
  gl.pixelZoomX = gl.pixelZoomY = copy.zoom;
  gl.scissor = {27, 6, 10, 9};
  if (copy.scissored) stage.layer().enable(GL_SCISSOR_TEST);
  stage.layer().validate();
  const PixelRectEntry entry = copy.byFirstEntry ? gl.dispatch.pixelRectA : gl.dispatch.pixelRectB;
  const Box from{2, 4, 12, 12};
  if (copy.leftToLayer) {
    entry(stage.layer().context(), 24, 8, from.x, from.y, from.width, from.height, copy.type, 0);
  } else {
    stage.copyPixels(from, 24, 8, copy.type, entry);
  }
  std::ranges::fill(gl.colorMask, 1);
  gl.pixelZoomX = gl.pixelZoomY = 1;
  stage.layer().disable(GL_SCISSOR_TEST);
  stage.layer().validate();

  const StencilFace stencilOfOne{
      0xFF, CompareIndex::EQUAL, 1, 0xFF, StencilOpIndex::KEEP, StencilOpIndex::KEEP, StencilOpIndex::KEEP};
  gl.stencil.front = gl.stencil.back = stencilOfOne;
  gl.depthFunction = CompareIndex::GREATER;
  stage.layer().enable(GL_STENCIL_TEST);
  stage.layer().enable(GL_DEPTH_TEST);
  stage.draw(TRIANGLES, wholeWindow(BLUE));
}

TEST(CopyPixels, WritesOnlyTheBufferThatItCopiesThroughItsMasks) {
  const MaskedCopy CASES[] = {
      {"depths beside stencil", GL_DEPTH, 24},
      {.name = "depths beside stencil, zoomed and scissored", .type = GL_DEPTH, .zoom = 2, .scissored = true},
      {"depths beside stencil by the first entry", GL_DEPTH, 24, true, true},
      {"depths alone", GL_DEPTH, 16},
      {"depths alone by the first entry", GL_DEPTH, 16, true},
      {"stencil", GL_STENCIL, 24, false, true},
      {"stencil by the first entry", GL_STENCIL, 24, true, true},
      {"colours with green masked", GL_COLOR, 24, false, false, {1, 0, 1, 1}},
      {"colours with green masked by the first entry", GL_COLOR, 24, true, true, {1, 0, 1, 1}},
  };
  for (const MaskedCopy& copy : CASES) {
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        StageSetup setup{family.id, path};
        setup.depthBits = copy.depthBits;
        SCOPED_TRACE(testing::Message() << "family " << valueOf(family.id) << ", vertices by the "
                                        << (path == VertexPath::CHIP ? "chip" : "layer") << ", " << copy.name);
        Stage stage(setup);
        copyOneBuffer(stage, copy);
        EXPECT_EQ(stage.layer().softwareDraws, copy.leftToLayer ? 1u : 0u);
        EXPECT_EQ(stage.differences(), "");
      }
    }
  }
}

}  // namespace
}  // namespace testkit
