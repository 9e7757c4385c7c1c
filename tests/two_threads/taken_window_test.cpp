#include <atomic>
#include <list>

#include "testkit/gl_layer/gl_buffers.h"
#include "tests/two_threads/threaded_run.h"

// What a context took of its window, when it was made current or told of a change under the layer's lock for the
// process, is all that it reads of the window's records while other threads change them: the read buffer that its
// copies read, and the library's record of the window, which a close frees.
namespace testkit {
namespace {

using namespace dev;

constexpr WindowFormat WINDOW{.width = 24, .height = 16};

u32 rounds() { return isLongRun() ? 400 : 40; }

class TakenWindow : public testing::TestWithParam<norl3d::PlatformId> {};

// A layer may flush a context after it has let the window go, as ClosedWindow.IsNamedByNoSubmissionAfterTheBatchThat-
// DrewIntoIt does on one thread. The context holds no record of the window then, and reads none while another thread
// closes it.
TEST_P(TakenWindow, GivesAFlushAfterTheContextLetItGoNoRecordThatTheCloseFrees) {
  ThreadedRun system(GetParam());
  GlWindow window(system.process, WINDOW);
  GlLayer layer(system.process);
  ASSERT_TRUE(layer.createContext());
  for (u32 round = 0; round < rounds(); ++round) {
    ASSERT_TRUE(window.open() && layer.makeCurrent(window));
    ASSERT_EQ(drawTriangle(layer, 2, 2, 10), DrawResult::DRAWN);
    {
      const std::lock_guard lock(layer.drawablesLock());
      layer.procs().loseCurrent(layer.context());
    }
    system.onThreads({[&] {
                        for (u32 flush = 0; flush < 8; ++flush) layer.flush(flush % 2 ? FLUSH_INTERNAL : FLUSH_FINISH);
                      },
                      [&] { window.close(); }});
    layer.gl().drawDrawable = layer.gl().readDrawable = nullptr;  // as the layer's release goes on
  }
  layer.destroyContext();
  EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
}

// Copies by the kernel driver's blit in a window into which contexts of other groups are made current for the first
// time meanwhile, each making the layer write the framebuffer's read buffer. With the window covered by others, the
// copy asks whether it reads the front buffer, as well as reading from the buffer that it names.
TEST_P(TakenWindow, GivesACopyTheReadBufferThatItsContextTookWhileOtherGroupsTakeTheWindow) {
  const struct {
    const char* name;
    WindowFormat window;
    u32 clipFlags;
  } CASES[] = {
      {"uncovered", WINDOW, 0},
      {"covered, read from its back buffer",
       {.width = 24, .height = 16, .doubleBuffered = true},
       Framebuffer::NEEDS_CLIPPING},
  };
  for (const auto& test : CASES) {
    SCOPED_TRACE(test.name);
    ThreadedRun system(GetParam());
    WindowedContext copier(system.process, test.window);
    copier.window.framebuffer.clipFlags = test.clipFlags;
    std::atomic<bool> copying = true;
    system.onThreads({[&] {
                        for (u32 copy = 0; copy < 4 * rounds(); ++copy)
                          copier.layer.part<GlBuffers>().copyPixels({2, 2, 6, 4}, 10, 8);
                        copier.layer.finish();
                        copying = false;
                      },
                      [&] {
                        while (copying) {
                          GlLayer other(system.process);
                          if (!other.createContext() || !other.makeCurrent(copier.window))
                            throw std::runtime_error("no context");
                          other.destroyContext();
                        }
                      }});
    EXPECT_EQ(copier.layer.softwareDraws, 0u) << "the layer copied";
  }
}

INSTANTIATE_TEST_SUITE_P(Families, TakenWindow, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
