#include <algorithm>
#include <mutex>
#include <span>
#include <utility>

#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_textures.h"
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

// A close that comes as a copy flushes, once the copy has found its buffers, as when another thread closes the window
// then: the copy moves no pixel of the closed window, as a copy after the close does not. The kernel driver closes the
// window as the copy's flush submits. It does so under its own lock, an order of locks that a thread of its own would
// not take, so the case is one thread's.
TEST(WindowBuffers, GiveACopyNoPixelOfAWindowThatClosesAsItFlushes) {
  struct Case {
    const char* name;
    u32 type;
    float zoom;
    bool byFirstEntry;
    bool intoTexture;
  };
  constexpr Case CASES[] = {
      {"copy by the first entry", GL_COLOR, 1, true, false},
      {"copy by blit", GL_COLOR, 1, false, false},
      {"zoomed copy", GL_COLOR, 2, false, false},
      {"copy of depths", GL_DEPTH, 1, false, false},
      {"copy into a texture", GL_COLOR, 1, false, true},
  };
  for (const PlatformId family : FAMILIES) {
    for (const Case& test : CASES) {
      SCOPED_TRACE(testing::Message() << test.name << ", family " << static_cast<u32>(family));
      DrawnWindow layer({.family = family, .prepare = [](TestSystem& system) {
                           system.process.settings[Setting::COPY_TEXTURE_BY_BLIT] = 1;
                         }});
      GlContext& gl = layer.gl();
      const auto copy = [&] {
        if (test.intoTexture) {
          GlTextures& textures = layer.part<GlTextures>();
          GlTexture& texture = textures.create({}, Bytes(4 * 4 * 4));
          (void)textures.copyFromBuffer(texture, {2, 2, 4, 4}, 0, 0);
          textures.destroy(texture);
          return;
        }
        // The chip copies depths only where no colour is written.
        if (test.type == GL_DEPTH) std::ranges::fill(gl.colorMask, 0);
        layer.validate();
        gl.pixelZoomX = gl.pixelZoomY = test.zoom;
        const PixelRectEntry entry = test.byFirstEntry ? gl.dispatch.pixelRectA : gl.dispatch.pixelRectB;
        entry(layer.context(), 12, 12, 2, 2, 8, 8, test.type, static_cast<u32>(layer.part<GlBuffers>().copyMode()));
        gl.pixelZoomX = gl.pixelZoomY = 1;
        std::ranges::fill(gl.colorMask, 1);
        layer.validate();
      };
      const auto copies = [&] {
        return layer.kernel.count(EscapeCode::COPY_REGION) + layer.kernel.count(EscapeCode::BLIT_TO_TEXTURE);
      };
      copy();
      layer.finish();
      const u32 copiesBefore = copies();
      ASSERT_GT(copiesBefore, 0u) << "the copy does not reach the kernel driver in an open window";

      // Work for the copy's flush to submit.
      ASSERT_EQ(layer.drawTriangle(), DrawResult::DRAWN);
      bool closed = false;
      layer.kernel.onEscape = [&](i32 code, std::span<const u8> request, std::span<u8>) -> std::optional<i32> {
        const auto& header = *reinterpret_cast<const EscapeHeader*>(request.data());
        if (code == ESCAPE_DRIVER_CALL && header.code == EscapeCode::SUBMIT && !std::exchange(closed, true))
          layer.window.close();
        return std::nullopt;
      };
      copy();
      layer.kernel.onEscape = nullptr;
      ASSERT_TRUE(closed);
      layer.finish();
      EXPECT_EQ(copies(), copiesBefore) << "the copy moved pixels of the closed window";
    }
  }
}

}  // namespace
}  // namespace dev
