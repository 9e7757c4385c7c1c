#include "testkit/gl_layer/gl_buffers.h"
#include "tests/two_threads/threaded_run.h"

// The words of the layer's drawable record that contexts write: contexts of two groups on their own threads write them
// into one window at once, each whole, and the thread sanitizer finds nothing.
namespace testkit {
namespace {

using namespace dev;

class DrawableWords : public testing::TestWithParam<norl3d::PlatformId> {};

// A window seen in two pieces is cleared by the layer, and each clear marks the window drawn.
TEST_P(DrawableWords, AreMarkedDrawnByContextsOfTwoGroupsAtOnce) {
  const u32 clears = isLongRun() ? 400 : 40;
  ThreadedRun system(GetParam());
  GlWindow window(system.process, {.width = 24, .height = 24});
  ASSERT_TRUE(window.open());
  const Box pieces[] = {{0, 0, 24, 12}, {0, 12, 24, 12}};
  window.drawable.visibleRectCount = 2;
  window.drawable.visibleRects = pieces;
  GlLayer first(system.process), second(system.process);
  for (GlLayer* layer : {&first, &second}) {
    ASSERT_TRUE(layer->createContext() && layer->makeCurrent(window));
    layer->procs().updateDrawableState(layer->context());
  }
  window.drawable.drawnTo = 0;

  std::vector<std::function<void()>> works;
  for (GlLayer* layer : {&first, &second}) {
    works.emplace_back([layer, clears] {
      for (u32 clear = 0; clear < clears; ++clear) layer->part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
    });
  }
  system.onThreads(works);
  EXPECT_EQ(first.softwareDraws + second.softwareDraws, 2 * clears) << "the layer cleared";
  EXPECT_EQ(window.drawable.drawnTo, 1);
  first.destroyContext();
  second.destroyContext();
}

INSTANTIATE_TEST_SUITE_P(Families, DrawableWords, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
