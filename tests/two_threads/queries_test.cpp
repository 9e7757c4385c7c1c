#include <list>

#include "testkit/gl_layer/gl_buffers.h"
#include "tests/two_threads/threaded_run.h"

// Occlusion queries of contexts that draw on threads of their own. The chip's pixel counter moves on for every
// context, and any flush inside a query lets the other thread's batches in between; each query must still count only
// the pixels of its own context.
namespace testkit {
namespace {

using namespace dev;

constexpr WindowFormat WINDOW{.width = 24, .height = 24};

u32 rounds() { return isLongRun() ? 150 : 12; }

// A rectangle of whole pixels, as two triangles whose edges lie between pixels.
u64 drawPixels(GlLayer& layer, u32 left, u32 bottom, u32 width, u32 height) {
  const auto corner = [&](u32 x, u32 y) {
    return GlVertex{.position = {static_cast<float>(x), static_cast<float>(y), 0.5f, 1}, .color = {0.25f, 0.5f, 1, 1}};
  };
  const u32 right = left + width, top = bottom + height;
  const GlVertex corners[] = {corner(left, bottom), corner(right, bottom), corner(right, top),
                              corner(left, bottom), corner(right, top),    corner(left, top)};
  layer.part<GlDrawing>().drawTransformed(PrimitiveMode::TRIANGLES, corners);
  return u64{width} * height;
}

// A context with a window of its own, whose queries each span a few of its batches: flushes of its own, and the clear
// that the library draws for itself, which counts for no query.
class Counter {
 public:
  explicit Counter(GlProcess& process) : context_(process, WINDOW) {}

  // What each query counted, and what it should have.
  std::vector<std::pair<std::optional<u64>, u64>> count(u32 seed) {
    std::vector<std::pair<std::optional<u64>, u64>> counts;
    Random random(seed);
    for (u32 round = 0; round < rounds(); ++round) {
      GlQuery query(layer_);
      EXPECT_TRUE(query.begin());
      u64 drawn = 0;
      const u32 batches = 1 + round % 4;
      for (u32 batch = 0; batch < batches; ++batch) {
        if (batch == 1) layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT);
        drawn += drawPixels(layer_, random.below(8), random.below(8), 1 + random.below(16), 1 + random.below(16));
        if (batch + 1 < batches) layer_.flush();
      }
      EXPECT_TRUE(query.end());
      counts.emplace_back(query.result(), drawn);
    }
    return counts;
  }

 private:
  WindowedContext context_;
  GlLayer& layer_ = context_.layer;
};

class QueriesOnTwoThreads : public testing::TestWithParam<norl3d::PlatformId> {};

// Two unrelated contexts count their own pixels, each on a thread, through flushes that let the other's batches in.
TEST_P(QueriesOnTwoThreads, CountOnlyTheirOwnContextsPixels) {
  std::array<std::vector<std::pair<std::optional<u64>, u64>>, 2> counts;
  {
    ThreadedRun system(GetParam());
    std::list<Counter> counters;
    std::vector<std::function<void()>> works;
    for (u32 index = 0; index < counts.size(); ++index) {
      Counter& counter = counters.emplace_back(system.process);
      works.emplace_back([&, index] { counts[index] = counter.count(index + 1); });
    }
    system.onThreads(works);
  }
  for (u32 index = 0; index < counts.size(); ++index) {
    SCOPED_TRACE(index);
    ASSERT_EQ(counts[index].size(), rounds());
    for (const auto& [counted, drawn] : counts[index]) EXPECT_EQ(counted, std::optional(drawn));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, QueriesOnTwoThreads, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
