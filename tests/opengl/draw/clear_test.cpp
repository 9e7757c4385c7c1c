/*
 * Tests how a clear of the window becomes a rectangle drawn by the chip, and when it is left to
 * the layer instead. The tests set OpenGL state, issue clears and triangles, and then call run,
 * which finishes the batch and records what each draw would read: vertices, unit state, surfaces
 * and heaps. Expectations look at those records, at the count of submits and software draws, or at
 * the arguments of the layer's own clear. State that is written directly into the context takes
 * effect through validate or the matching update procedure, so those calls must come before the
 * draws that depend on it.
 */
#include <bit>

#include <gmock/gmock.h>

#include "norl3d/device/context/p3467/unit_fields.h"
#include "norl3d/device/context/surface_state.h"
#include "testkit/batch/vertex_fetch.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/test_layer.h"

namespace dev {
namespace {

using namespace testkit;
using namespace norl3d;
using testing::ElementsAre;

constexpr u32 ACCUMULATION_BIT = 0x200;
constexpr u32 ALL_BUFFERS = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

struct Draw {
  TopologyCode topology;
  std::vector<FetchedVertex> vertices;
  // Room for two targets, so a test must not set a higher draw buffer count before run. Targets
  // past the count stay empty.
  Words colorCalc, drawingRectangle, targets[2];
  HeapReader::Snapshot heaps;
};

struct ClearLayer : TestLayer {
  using TestLayer::TestLayer;

  GlBuffers& buffers = part<GlBuffers>();

  std::vector<Draw> run() {
    std::vector<Draw> draws;
    // State is copied while the draw is handled, because a later draw may use other records. Draws
    // of a batch that was submitted before run are not seen, as the callback is set only here.
    kernel.onDraw = [&](const Packet& primitive) {
      const HeapReader heaps = kernel.heaps();
      Draw& draw = draws.emplace_back(Draw{topologyOf(primitive),
                                           fetchVertices(kernel.chip, primitive, kernel.reader()),
                                           heaps.unitRecord(Unit::COLOR_CALC),
                                           kernel.chip.get(op::DRAWING_RECTANGLE),
                                           {},
                                           heaps.snapshot()});
      for (u32 target = 0; target < gl().drawBufferCount; ++target)
        draw.targets[target] = heaps.surface(Unit::PS, 1 + target);
    };
    finish();
    // The callback refers to the local list and must not outlive this call.
    kernel.onDraw = nullptr;
    return draws;
  }
};

// Vertices are compared as bit patterns, which makes the match exact.
std::array<u32, 4> bits(const Float4& values) { return std::bit_cast<std::array<u32, 4>>(values); }

// The rectangle keeps the window's coordinates, whatever the window's offset in its buffers: the drawing origin moves
// it there, as it moves every draw.
TEST(Clear, DrawsARectangleWithTheClearValuesOnEveryFamily) {
  for (PlatformId family : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7, PlatformId::P8}) {
    SCOPED_TRACE(valueOf(family));
    ClearLayer layer({.family = family});
    const Float4 color{0.125f, 0.25f, 0.5f, 1};
    std::ranges::copy(color, layer.gl().clearColor);
    layer.gl().clearDepth = 0.75;
    layer.window.drawable.offsetX = 1;
    layer.gl().dispatch.clear(layer.context(), ALL_BUFFERS, 2, 3, 10, 20);

    const Draw draw = layer.run().at(0);
    EXPECT_EQ(draw.topology, TopologyCode::RECTANGLE_LIST);
    // Three corners describe the rectangle: right and bottom are 2 + 10 and 3 + 20. The window
    // offset of 1 must not appear in them.
    const float corners[3][2] = {{12, 23}, {2, 23}, {2, 3}};
    for (u32 corner = 0; corner < 3; ++corner) {
      EXPECT_THAT(draw.vertices.at(corner),
                  testing::Contains(bits({corners[corner][0], corners[corner][1], 0.75f, 1})));
      // The clear color is the last attribute of a vertex.
      EXPECT_EQ(draw.vertices[corner].back(), bits(color));
    }
    EXPECT_EQ(surface::ADDRESS.get(draw.targets[0]), layer.window.buffer(FRONT_BUFFER).deviceAddress);
    EXPECT_EQ(layer.softwareDraws, 0u);
  }
}

TEST(Clear, WritesWhatItsMaskNamesWhateverTestsAreEnabled) {
  ClearLayer layer;
  GlContext& gl = layer.gl();
  gl.enables = ENABLE_ALPHA_TEST | ENABLE_BLEND | ENABLE_DEPTH_TEST | ENABLE_STENCIL_TEST | ENABLE_SCISSOR_TEST;
  gl.scissor = {4, 8, 10, 20};
  gl.clearStencil = 0x5A;
  gl.stencil.front.writeMask = 0x3C;
  // Brings the enabled tests into the chip's state first, so that the clear has something to
  // override.
  layer.validate();
  for (u32 mask : {ALL_BUFFERS, u32{GL_COLOR_BUFFER_BIT}, u32{GL_DEPTH_BUFFER_BIT}, u32{GL_STENCIL_BUFFER_BIT}}) {
    SCOPED_TRACE(mask);
    layer.buffers.clear(mask);
    const Draw draw = layer.run().at(0);
    const auto is = [&](Field field) { return field.get(draw.colorCalc); };
    EXPECT_EQ(is(cc::ALPHA_TEST) | is(cc::BLEND_ENABLE) | is(cc::DEPTH_TEST), 0u);
    EXPECT_EQ(is(cc::DEPTH_WRITE), (mask & GL_DEPTH_BUFFER_BIT) != 0);
    // Either of the two bits being off is enough for a clear that must keep the stencil.
    EXPECT_EQ(is(cc::STENCIL_TEST) & is(cc::STENCIL_WRITE), (mask & GL_STENCIL_BUFFER_BIT) != 0);
    if (mask & GL_STENCIL_BUFFER_BIT) {
      // The stencil value reaches the buffer as the reference, limited by the application's write
      // mask; the clear has no other place for it.
      EXPECT_THAT((std::array{is(cc::STENCIL_REFERENCE), is(cc::STENCIL_WRITE_MASK), is(cc::STENCIL_FUNCTION),
                              is(cc::STENCIL_DEPTH_PASS_OP)}),
                  ElementsAre(0x5A, 0x3C, 0, 2));
    }
    const Words& target = draw.targets[0];
    // A clear without color may have no surface, a null surface or a surface with writes turned
    // off, and all three count as not writing.
    const bool writesColor = !target.empty() && surface::TYPE.get(target) != valueOf(SurfaceType::NONE) &&
                             !surface::NO_RED_WRITE.get(target);
    EXPECT_EQ(writesColor, (mask & GL_COLOR_BUFFER_BIT) != 0);
    // The scissor does limit a clear, here through the drawing rectangle with inclusive ends: x
    // runs from 4 to 4 + 10 - 1 = 13. OpenGL counts rows from the bottom, so rows 8 to 27 become
    // 39 to 20 from the top, as in a window of 48 rows.
    EXPECT_THAT(draw.drawingRectangle, ElementsAre(testing::_, 20 << 16 | 4, 39 << 16 | 13, 0));
  }
}

TEST(Clear, ReachesEveryDrawBufferUnderTheColorMask) {
  ClearLayer layer({.window = {.doubleBuffered = true}});
  GlContext& gl = layer.gl();
  gl.drawBufferCount = 2;
  gl.drawBufferNames[1] = gl.drawBufferNames[0];
  gl.drawBuffers[1] = FRONT_BUFFER;
  // Index 1 is the green component, not the second draw buffer, so both targets must lose green
  // and keep red.
  gl.colorMask[1] = 0;
  layer.procs().updateDrawBuffers(layer.context());
  layer.buffers.clear(GL_COLOR_BUFFER_BIT);
  const Draw draw = layer.run().at(0);
  for (u32 target = 0; target < 2; ++target) {
    EXPECT_EQ(surface::ADDRESS.get(draw.targets[target]), layer.window.buffer(gl.drawBuffers[target]).deviceAddress);
    EXPECT_EQ(surface::NO_GREEN_WRITE.get(draw.targets[target]), 1u);
    EXPECT_EQ(surface::NO_RED_WRITE.get(draw.targets[target]), 0u);
  }
}

// Blending is one switch for all draw buffers in OpenGL; the clear, which draws too, blends none of them.
TEST(Clear, BlendingReachesEveryDrawBufferAndTheClearNone) {
  for (PlatformId family : {PlatformId::P4, PlatformId::P7}) {
    SCOPED_TRACE(valueOf(family));
    ClearLayer layer({.family = family, .window = {.doubleBuffered = true}});
    GlContext& gl = layer.gl();
    gl.drawBufferCount = 2;
    gl.drawBufferNames[1] = gl.drawBufferNames[0];
    gl.drawBuffers[1] = FRONT_BUFFER;
    layer.procs().updateDrawBuffers(layer.context());
    layer.enable(GL_BLEND);
    layer.validate();
    layer.drawTriangle();
    layer.buffers.clear(GL_COLOR_BUFFER_BIT);
    // In OpenGL an enabled logic operation turns blending off, so the last triangle must not blend
    // although GL_BLEND is still on.
    layer.enable(GL_COLOR_LOGIC_OP);
    layer.drawTriangle();
    const std::vector<Draw> draws = layer.run();
    ASSERT_EQ(draws.size(), 3u);
    for (u32 target = 0; target < 2; ++target) {
      EXPECT_EQ(surface::BLEND_ENABLE.get(draws[0].targets[target]), 1u) << target;
      EXPECT_EQ(surface::BLEND_ENABLE.get(draws[1].targets[target]), 0u) << target;
      EXPECT_EQ(surface::BLEND_ENABLE.get(draws[2].targets[target]), 0u) << target;
    }
  }
}

TEST(Clear, LeavesTheApplicationsDrawsAsTheyWereAndCountsForNoQuery) {
  ClearLayer layer;
  layer.gl().enables = ENABLE_BLEND | ENABLE_DEPTH_TEST;
  layer.validate();
  GlQuery query(layer);
  ASSERT_TRUE(query.begin());
  layer.drawTriangle();
  layer.buffers.clear(ALL_BUFFERS);
  layer.drawTriangle();
  ASSERT_TRUE(query.end());

  const std::vector<Draw> draws = layer.run();
  ASSERT_EQ(draws.size(), 3u);
  // Equal heaps and vertices around the clear show that it put back the state it changed, without
  // another validate by the test.
  EXPECT_EQ(draws[0].heaps, draws[2].heaps);
  EXPECT_EQ(draws[0].vertices, draws[2].vertices);
  // The query is open during the clear, so the rectangle must not add its pixels to the count; the
  // triangle after it must count again.
  EXPECT_EQ(cc::STATISTICS.get(draws[1].colorCalc), 0u);
  EXPECT_EQ(cc::STATISTICS.get(draws[2].colorCalc), 1u);
}

TEST(Clear, TheTenthOfTheStencilInABatchFlushesFirst) {
  ClearLayer layer;
  const u32 before = layer.kernel.count(EscapeCode::SUBMIT);
  // Nine clears with stencil fit into one batch, and the color clears between them do not count
  // towards the limit.
  for (u32 count = 0; count < 9; ++count) layer.buffers.clear(ALL_BUFFERS), layer.buffers.clear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(layer.kernel.count(EscapeCode::SUBMIT), before);
  layer.buffers.clear(GL_STENCIL_BUFFER_BIT);
  EXPECT_EQ(layer.kernel.count(EscapeCode::SUBMIT), before + 1);
  // The submit came before the tenth clear, which is therefore alone in the batch that run
  // finishes.
  EXPECT_EQ(layer.run().size(), 1u);
}

// What the layer clears itself it is given where the window lies in its buffers, which the window here does at an
// offset of other columns than rows; a clear that the layer makes whole keeps the window's coordinates.
TEST(Clear, LeavesToTheLayerWhatTheChipCannotClear) {
  ClearLayer layer({.window = {.depthBits = 0, .left = 5, .top = 3}});
  const Drawable& drawable = layer.window.drawable;
  ASSERT_NE(drawable.offsetX, drawable.offsetY) << "the window lies as far right in its buffers as down";
  // The mask, and the box as x, y, width and height.
  using LeftClear = std::pair<u32, std::array<i32, 4>>;
  // Static, so that the callback can reach it without a capture.
  static std::optional<LeftClear> leftOver;
  layer.gl().layerDraw.clear = [](DevContext& context, u32 mask, i32 x, i32 y, i32 width, i32 height) {
    leftOver = {mask, {x, y, width, height}};
    // Writes to the clear color from inside the callback; the check after the first clear wants 0
    // there again, so the change must not last.
    GlLayer::of(context).gl().clearColor[0] = 1;
  };
  const Box asked{2, 4, 10, 6};
  const Box inBuffers{asked.x + drawable.offsetX, asked.y + drawable.offsetY, asked.width, asked.height};
  const auto expectClear = [&](u32 byLayer, const Box& box, std::size_t draws) {
    // Forgets the previous call, so that a clear which does not reach the layer cannot pass with
    // old values.
    leftOver.reset();
    layer.gl().dispatch.clear(layer.context(), GL_COLOR_BUFFER_BIT | ACCUMULATION_BIT, asked.x, asked.y, asked.width,
                              asked.height);
    EXPECT_EQ(leftOver, LeftClear(byLayer, {box.x, box.y, box.width, box.height}));
    EXPECT_EQ(layer.run().size(), draws);
  };
  // The chip draws the color and the layer gets just the accumulation buffer, which the chip
  // cannot clear.
  expectClear(ACCUMULATION_BIT, inBuffers, 1);
  EXPECT_EQ(layer.gl().clearColor[0], 0.0f);

  layer.gl().scissor = {0, 0, 0, 0};
  layer.enable(GL_SCISSOR_TEST);
  // An empty scissor leaves nothing to draw, yet the layer is still called for its part.
  expectClear(ACCUMULATION_BIT, inBuffers, 0);
  layer.disable(GL_SCISSOR_TEST);

  layer.kernel.fail(EscapeCode::LOCK_MEMORY);
  // Without locked memory the whole mask goes to the layer, in window coordinates. The next clear
  // draws again, so one failure does not turn the chip's path off.
  expectClear(GL_COLOR_BUFFER_BIT | ACCUMULATION_BIT, asked, 0);
  expectClear(ACCUMULATION_BIT, inBuffers, 1);

  // Reset here, so that the last check proves that a clear with no visible rectangle still marks
  // the window as drawn to.
  layer.window.drawable.drawnTo = 0;
  layer.window.drawable.visibleRectCount = 0;
  layer.procs().updateDrawableState(layer.context());
  expectClear(GL_COLOR_BUFFER_BIT | ACCUMULATION_BIT, asked, 0);
  EXPECT_TRUE(layer.window.drawable.drawnTo);
}

TEST(Clear, MakesTheProgramThatThereWasNoMemoryFor) {
  ClearLayer layer({.window = {.doubleBuffered = true}});
  layer.gl().drawBufferCount = 2;
  {
    AllocationWatch watch;
    watch.failAllAfter(0);
    // The new draw buffer count needs a program that cannot be built now, so the clear inside this
    // scope falls back to software.
    layer.procs().updateDrawBuffers(layer.context());
    layer.buffers.clear(GL_COLOR_BUFFER_BIT);
  }
  EXPECT_EQ(layer.softwareDraws, 1u);
  // No update comes between the two clears: the second has to build the program itself, and then
  // the chip draws it.
  layer.buffers.clear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(layer.run().size(), 1u);
}

}  // namespace
}  // namespace dev
