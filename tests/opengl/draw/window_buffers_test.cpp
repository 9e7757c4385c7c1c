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

// A context that lets its window go holds none of its storage but what its batch drew into and has not submitted: when
// the window closes after that, its buffers go once no batch names them, and its surface after the last of them. A
// close that nothing else waits for is the kernel driver's, and so is its answer.
TEST(WindowBuffers, GoWithAWindowThatClosesAfterItsContextLetItGo) {
  enum class LetGo { FLUSHED, UNFLUSHED, FLUSHED_AND_REFUSED };
  struct Case {
    const char* name;
    WindowFormat window;
    LetGo letGo;
  };
  const Case CASES[] = {
      {"flushed", {}, LetGo::FLUSHED},
      {"unflushed", {}, LetGo::UNFLUSHED},
      {"one buffer, flushed", {.depthBits = 0}, LetGo::FLUSHED},
      {"one buffer, unflushed", {.depthBits = 0}, LetGo::UNFLUSHED},
      {"flushed, the close refused by the kernel driver", {}, LetGo::FLUSHED_AND_REFUSED},
  };
  for (const Case& test : CASES) {
    SCOPED_TRACE(test.name);
    TestLayer layer({.window = test.window});
    const auto surfaceBuffers = [&] { return layer.kernel.memory.count(Allocation::Kind::SURFACE_BUFFER); };
    const u32 held = surfaceBuffers();
    ASSERT_GT(held, 0u);
    ASSERT_EQ(layer.drawTriangle(), DrawResult::DRAWN);
    if (test.letGo == LetGo::UNFLUSHED) {
      const std::lock_guard lock(layer.process.drawables);
      layer.procs().loseCurrent(layer.context());
      layer.gl().drawDrawable = layer.gl().readDrawable = nullptr;
    } else {
      layer.release();
    }
    if (test.letGo == LetGo::FLUSHED_AND_REFUSED) layer.kernel.fail(EscapeCode::CLOSE_SURFACE);
    EXPECT_EQ(layer.window.close(), test.letGo != LetGo::FLUSHED_AND_REFUSED);
    EXPECT_EQ(surfaceBuffers(), test.letGo == LetGo::UNFLUSHED ? held : 0u);
    // The batch that drew into the closed window, which still names its surface.
    layer.finish();
    EXPECT_EQ(surfaceBuffers(), 0u);
    EXPECT_EQ(layer.kernel.problems(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace dev
