#include <algorithm>
#include <mutex>

#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/test_layer.h"

// The buffers of the window that a context draws into, as the layer changes them under it: new storage, a close after
// the context let the window go, a depth buffer that the framebuffer keeps for the layer alone.
namespace dev {
namespace {

using namespace testkit;
using norl3d::PlatformId;

constexpr PlatformId FAMILIES[] = {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7, PlatformId::P8};

// A context current in its window, whose batches the chip runs.
class DrawnWindow : public TestLayer {
 public:
  explicit DrawnWindow(const TestSetup& setup) : TestLayer(setup), chip_(kernel) {
    kernel.onDraw = [this](const testkit::Packet& primitive) { chip_.draw(primitive); };
  }

  // The contexts current in the window have no views of the new storage until the layer registers them.
  void giveNewStorage() { ASSERT_TRUE(window.renewStorage()); }
  void registerViews() { ASSERT_TRUE(takeNewViews()); }

  // How many pixels of the front buffer hold the triangle's colours rather than the clear colour.
  std::size_t drawnPixels() {
    const std::vector<u32> pixels = part<GlBuffers>().read(FRONT_BUFFER);
    return pixels.size() - static_cast<std::size_t>(std::ranges::count(pixels, pixels.back()));
  }

  void clearColor() {
    std::ranges::fill(gl().clearColor, 0.0f);
    part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
  }

 private:
  Chip chip_;
};

// Between new storage and the layer's next registration of views, the context has no view of the buffers: what it
// draws there draws nothing, and touches neither the old storage nor a view that is gone. Once the views are
// registered, it draws into the new storage.
TEST(WindowBuffers, TakeNoDrawBetweenNewStorageAndTheirViews) {
  for (const PlatformId family : FAMILIES) {
    SCOPED_TRACE(static_cast<u32>(family));
    DrawnWindow layer({.family = family});
    layer.clearColor();
    ASSERT_EQ(layer.drawTriangle(), DrawResult::DRAWN);
    ASSERT_GT(layer.drawnPixels(), 0u);

    layer.giveNewStorage();
    layer.validate();
    // Flushes between them let the old storage go.
    for (u32 draw = 0; draw < 2; ++draw) {
      layer.drawTriangle();
      layer.flush();
    }
    layer.finish();
    EXPECT_EQ(layer.kernel.problems(), std::vector<std::string>{});

    layer.registerViews();
    layer.validate();
    layer.clearColor();
    EXPECT_EQ(layer.drawnPixels(), 0u);
    ASSERT_EQ(layer.drawTriangle(), DrawResult::DRAWN);
    EXPECT_GT(layer.drawnPixels(), 0u);
  }
}

// A depth buffer that the framebuffer does not offer is the layer's own: the chip tests no depth against it and writes
// none into it.
TEST(WindowBuffers, KeepADepthBufferThatTheFramebufferDoesNotOfferFromTheChip) {
  for (const PlatformId family : FAMILIES) {
    SCOPED_TRACE(static_cast<u32>(family));
    DrawnWindow layer({.family = family, .window = {.offersDepth = false}});
    ASSERT_NE(layer.window.framebuffer.buffers[DEPTH_BUFFER], nullptr);
    const std::vector<u32> depths(layer.window.framebuffer.width * layer.window.framebuffer.height, 0);
    layer.part<GlBuffers>().write(DEPTH_BUFFER, depths);
    layer.clearColor();
    layer.enable(GL_DEPTH_TEST);
    layer.validate();
    ASSERT_EQ(layer.drawTriangle(), DrawResult::DRAWN);
    EXPECT_GT(layer.drawnPixels(), 0u) << "the depth test ran against the layer's buffer";
    EXPECT_EQ(layer.part<GlBuffers>().read(DEPTH_BUFFER), depths);
  }
}

// A context that lets its window go holds nothing of it: when the window closes after that, its buffers go at once.
TEST(WindowBuffers, GoWithAWindowThatClosesAfterItsContextLetItGo) {
  TestLayer layer;
  const u32 held = layer.kernel.memory.count(Allocation::Kind::SURFACE_BUFFER);
  ASSERT_GT(held, 0u);
  ASSERT_EQ(layer.drawTriangle(), DrawResult::DRAWN);
  layer.release();
  layer.window.close();
  EXPECT_EQ(layer.kernel.memory.count(Allocation::Kind::SURFACE_BUFFER), 0u);
}

}  // namespace
}  // namespace dev
