#include <atomic>
#include <list>

#include "testkit/gl_layer/gl_buffers.h"
#include "tests/two_threads/threaded_run.h"

// Where a window lies in its buffers is the layer's to write, when it opens the window, under its lock for the process.
// A context uses what it took of it when it was made current, so a window that closes and opens again on one thread
// changes nothing that contexts of other groups, clearing there on theirs, read meanwhile.
namespace testkit {
namespace {

using namespace dev;

// A window that does not fill its display lies in its buffers at an offset.
constexpr WindowFormat WINDOW{.width = 24, .height = 16, .depthBits = 0, .left = 5, .top = 3};
constexpr u32 PAINTERS = 3;
// The layer keeps the accumulation buffer itself, so a clear of it is the layer's.
constexpr u32 GL_ACCUM_BUFFER_BIT = 0x200;

u32 rounds() { return isLongRun() ? 400 : 40; }

class WindowPlace : public testing::TestWithParam<norl3d::PlatformId> {};

// Under an empty scissor box the chip clears nothing, and the layer clears the buffers that it keeps itself at the
// window's place in them.
TEST_P(WindowPlace, IsWhatEachContextTookOfItWhileTheWindowOpensAgainOnAnotherThread) {
  ThreadedRun system(GetParam());
  GlWindow window(system.process, WINDOW);
  ASSERT_TRUE(window.open());
  ASSERT_NE(window.drawable.offsetX, 0) << "the window lies at the start of its buffers";
  std::list<GlLayer> layers;
  std::atomic<u32> painting = PAINTERS;
  std::vector<std::function<void()>> works;
  for (u32 painter = 0; painter < PAINTERS; ++painter) {
    GlLayer& layer = layers.emplace_back(system.process);
    works.emplace_back([&] {
      if (!layer.createContext()) throw std::runtime_error("no context");
      for (u32 round = 0; round < rounds(); ++round) {
        // The window may be closed just then: the context draws nothing there until it is made current again.
        layer.makeCurrent(window);
        layer.gl().scissor = {0, 0, 0, 0};
        layer.enable(GL_SCISSOR_TEST);
        for (u32 clear = 0; clear < 4; ++clear)
          layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_ACCUM_BUFFER_BIT);
      }
      layer.destroyContext();
      painting.fetch_sub(1, std::memory_order_release);
    });
  }
  works.emplace_back([&] {
    while (painting.load(std::memory_order_acquire) != 0) {
      window.close();
      if (!window.open()) throw std::runtime_error("no window");
    }
  });
  system.onThreads(works);
  for (const GlLayer& layer : layers) EXPECT_GT(layer.softwareDraws, 0u) << "the layer cleared nothing";
  EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Families, WindowPlace, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
