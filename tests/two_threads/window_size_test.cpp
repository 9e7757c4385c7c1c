#include <array>
#include <atomic>
#include <list>

#include "testkit/gl_layer/gl_buffers.h"
#include "tests/two_threads/threaded_run.h"

// The size of a window's buffers is the layer's to write, when it gives them storage of another size, under its lock
// for the process. A context clears and draws at the size that it took of the window when it was made current, so a
// window that is resized on one thread changes nothing that contexts of other groups, drawing there on theirs, read
// meanwhile.
namespace testkit {
namespace {

using namespace dev;

constexpr std::array<std::array<i32, 2>, 3> SIZES{{{64, 64}, {17, 5}, {160, 120}}};
constexpr u32 PAINTERS = 2;

u32 rounds() { return isLongRun() ? 100 : 8; }

class WindowSize : public testing::TestWithParam<norl3d::PlatformId> {};

TEST_P(WindowSize, IsWhatEachContextTookOfItWhileTheWindowIsResizedOnAnotherThread) {
  ThreadedRun system(GetParam());
  GlWindow window(system.process, {.width = SIZES[0][0], .height = SIZES[0][1]});
  ASSERT_TRUE(window.open());
  std::list<GlLayer> layers;
  std::atomic<u32> painting = PAINTERS;
  std::atomic<u32> drawn = 0;
  std::vector<std::function<void()>> works;
  for (u32 painter = 0; painter < PAINTERS; ++painter) {
    GlLayer& layer = layers.emplace_back(system.process);
    works.emplace_back([&, painter] {
      if (!layer.createContext()) throw std::runtime_error("no context");
      for (u32 round = 0; round < rounds(); ++round) {
        if (!layer.makeCurrent(window)) throw std::runtime_error("no views");
        // A scissor box that reaches past the smallest size, and a stipple that counts its rows from the window's top.
        layer.gl().scissor = {1, 1, 20 + static_cast<i32>(painter), 8};
        layer.enable(GL_SCISSOR_TEST, round % 2 == 0);
        layer.enable(GL_POLYGON_STIPPLE, round % 3 == 0);
        for (u32 frame = 0; frame < 3; ++frame) {
          layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
          // Storage that went since the make-current takes the context's draws nowhere.
          if (drawTriangle(layer, 1, 1, 12) == DrawResult::DRAWN) drawn.fetch_add(1, std::memory_order_relaxed);
        }
        layer.release();
      }
      layer.destroyContext();
      painting.fetch_sub(1, std::memory_order_release);
    });
  }
  works.emplace_back([&] {
    for (u32 resize = 1; painting.load(std::memory_order_acquire) != 0; ++resize) {
      const auto& [width, height] = SIZES[resize % SIZES.size()];
      if (!window.resize(width, height)) throw std::runtime_error("no storage");
    }
  });
  system.onThreads(works);
  EXPECT_GT(drawn.load(), 0u) << "no triangle was drawn";
  EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Families, WindowSize, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
