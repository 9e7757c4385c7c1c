#include <algorithm>
#include <array>
#include <list>

#include "testkit/gl_layer/gl_buffers.h"
#include "tests/two_threads/threaded_run.h"

// One window that contexts of two share groups draw into, each on a thread of its own and into a column of its own:
// each makes itself current in the window, draws, swaps, maps the window's buffer to read its column, and lets the
// window go again. Between stretches the window closes and opens anew, and each context goes on on another thread.
namespace testkit {
namespace {

using namespace dev;

constexpr WindowFormat WINDOW{.width = 64, .height = 16};
constexpr i32 COLUMN_WIDTH = 16;
constexpr u32 PAINTERS = 2;
constexpr u32 FRAMES = 4;  // in each stretch; between two of them the context lets the window go and takes it again

u32 stretches() { return isLongRun() ? 40 : 4; }

Vec4 clearColorOf(u32 column, u32 frame) {
  return {static_cast<float>(frame % 5) / 5, 0.25f * static_cast<float>(column), 0.5f, 1};
}

class ColumnPainter {
 public:
  ColumnPainter(GlProcess& process, u32 column) : layer_(process), column_(column) {
    if (!layer_.createContext()) throw std::runtime_error("no context");
  }
  ~ColumnPainter() { layer_.destroyContext(); }

  // The first step takes the window, the last lets it go, and each one between draws a frame and reads it.
  void step(GlWindow& window, u32 step, std::vector<Frame>& frames) {
    if (step == 0) return enter(window);
    if (step > FRAMES) return layer_.release();
    if (step % 2 == 0) {
      layer_.release();
      enter(window);
    }
    frames.push_back(paint(step));
  }

 private:
  Box column() const { return {static_cast<i32>(column_) * COLUMN_WIDTH, 0, COLUMN_WIDTH, WINDOW.height}; }

  void enter(GlWindow& window) {
    if (!layer_.makeCurrent(window)) throw std::runtime_error("no views");
    layer_.gl().scissor = column();
    layer_.enable(GL_SCISSOR_TEST);
  }

  Frame paint(u32 frame) {
    std::ranges::copy(clearColorOf(column_, frame), layer_.gl().clearColor);
    layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const float left = static_cast<float>(column().x + 1 + static_cast<i32>(frame % 3));
    if (drawTriangle(layer_, left, 1, 12, static_cast<float>(frame % 4) / 4) != DrawResult::DRAWN)
      throw std::runtime_error("a draw failed");
    layer_.swapBuffers();
    return layer_.part<GlBuffers>().read(FRONT_BUFFER, column());
  }

  GlLayer layer_;
  u32 column_;
};

// The frames of each painter, in the order that it drew them.
std::array<std::vector<Frame>, PAINTERS> paint(norl3d::PlatformId family, bool onThreads) {
  std::array<std::vector<Frame>, PAINTERS> frames;
  ThreadedRun system(family);
  // Each swap waits for the frame before the one before it.
  system.process.settings[Setting::FRAMES_AHEAD] = 2;
  GlWindow window(system.process, WINDOW);
  std::list<ColumnPainter> painters;
  for (u32 column = 0; column < PAINTERS; ++column) painters.emplace_back(system.process, column);

  std::vector<std::function<void(u32)>> steps;
  for (u32 index = 0; ColumnPainter & painter : painters)
    steps.emplace_back([&, index = index++](u32 step) { painter.step(window, step, frames[index]); });
  for (u32 stretch = 0; stretch < stretches(); ++stretch) {
    if (!window.open()) throw std::runtime_error("no window");
    if (onThreads) {
      std::vector<std::function<void()>> threads;
      for (const auto& work : steps) {
        threads.emplace_back([&] {
          for (u32 step = 0; step <= FRAMES + 1; ++step) work(step);
        });
      }
      system.onThreads(threads);
    } else {
      ThreadedRun::inTurns(FRAMES + 2, steps);
    }
    window.close();
  }
  painters.clear();
  return frames;
}

class SharedWindow : public testing::TestWithParam<norl3d::PlatformId> {};

TEST_P(SharedWindow, TakesTheFramesOfTwoGroupsOnTwoThreadsAsOnOne) {
  const auto alone = paint(GetParam(), false);
  const auto threaded = paint(GetParam(), true);
  for (u32 painter = 0; painter < PAINTERS; ++painter) {
    SCOPED_TRACE(painter);
    ASSERT_EQ(alone[painter].size(), stretches() * FRAMES);
    ASSERT_EQ(threaded[painter].size(), alone[painter].size());
    for (u32 frame = 0; frame < alone[painter].size(); ++frame) {
      // The triangle covers part of the column, and the clear the rest.
      const Frame& pixels = alone[painter][frame];
      const auto cleared = std::ranges::count(pixels, pixels.back());
      EXPECT_GT(cleared, 0);
      EXPECT_LT(cleared, static_cast<i64>(pixels.size()) - 40) << frame;
      EXPECT_EQ(threaded[painter][frame], pixels) << frame;
    }
  }
}

// With swap timing on, each swap writes how long the frame and the swap took into the window's record, whichever
// context swaps it on whichever thread.
TEST_P(SharedWindow, TimesTheSwapsOfTwoGroupsOnTwoThreads) {
  constexpr u32 ROUNDS = 8;
  std::array<std::vector<Frame>, PAINTERS> frames;
  ThreadedRun system(GetParam());
  system.process.settings[Setting::SWAP_TIMING] = 1;
  system.process.settings[Setting::FRAMES_AHEAD] = 2;
  GlWindow window(system.process, WINDOW);
  ASSERT_TRUE(window.open());
  window.drawable.frameMilliseconds = window.drawable.swapMilliseconds = -1;
  {
    std::list<ColumnPainter> painters;
    std::vector<std::function<void()>> threads;
    for (u32 column = 0; column < PAINTERS; ++column) {
      ColumnPainter& painter = painters.emplace_back(system.process, column);
      threads.emplace_back([&, column] {
        for (u32 round = 0; round < ROUNDS; ++round) {
          for (u32 step = 0; step <= FRAMES + 1; ++step) painter.step(window, step, frames[column]);
        }
      });
    }
    system.onThreads(threads);
  }
  EXPECT_GE(window.drawable.frameMilliseconds, 0.0);
  EXPECT_GE(window.drawable.swapMilliseconds, 0.0);
  EXPECT_LE(static_cast<u32>(window.drawable.frameLag), static_cast<u32>(FrameLag::THROTTLED));
  for (const auto& painted : frames) EXPECT_EQ(painted.size(), ROUNDS * FRAMES);
  window.close();
}

INSTANTIATE_TEST_SUITE_P(Families, SharedWindow, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
