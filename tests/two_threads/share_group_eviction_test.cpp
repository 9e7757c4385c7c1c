#include <list>
#include <mutex>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_textures.h"
#include "tests/two_threads/threaded_run.h"

// Two contexts of one share group on threads of their own, under the group's lock, whose kernel memory holds the
// textures of one and half of the other's. Each leaves its batch open from one draw to the next, so that the other's
// draws find the memory held by a batch that is still being built.
namespace testkit {
namespace {

using namespace dev;

constexpr WindowFormat WINDOW{.width = 24, .height = 24};
constexpr u32 TEXTURES = 4;
constexpr u32 SIZE = 16;

u32 rounds() { return isLongRun() ? 40 : 4; }

// In a cell of its own for each texture.
void drawInCell(GlLayer& layer, u32 cell) {
  drawTriangle(layer, static_cast<float>(cell % 2 * 12 + 1), static_cast<float>(cell / 2 * 12 + 1), 10);
}

class Painter {
 public:
  Painter(GlProcess& process, u64 seed, Painter* sharesWith)
      : context_(process, WINDOW, sharesWith ? &sharesWith->context_ : nullptr) {
    Random random(seed);
    for (u32 index = 0; index < TEXTURES; ++index) {
      Bytes texels(SIZE * SIZE * 4);
      for (u8& byte : texels) byte = static_cast<u8>(random.next());
      textures_.push_back(&layer_.part<GlTextures>().create({.width = SIZE, .height = SIZE}, texels));
    }
  }
  ~Painter() {
    for (GlTexture* texture : textures_) layer_.part<GlTextures>().destroy(*texture);
  }

  // One draw of a frame, with the batch left open; the last finishes and reads the frame.
  std::optional<Frame> step(u32 number) {
    if (number % (TEXTURES + 1) == 0) {
      std::ranges::copy(Vec4{0.1f, 0.2f, static_cast<float>(number % 3) / 3, 1}, layer_.gl().clearColor);
      layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    const u32 cell = number % (TEXTURES + 1);
    if (cell < TEXTURES) {
      layer_.part<GlTextures>().bind(0, textures_[cell]);
      drawInCell(layer_, cell);
      return std::nullopt;
    }
    layer_.part<GlTextures>().bind(0, nullptr);
    layer_.finish();
    return layer_.part<GlBuffers>().read(FRONT_BUFFER);
  }

  // Memory for the finished kernel: all that its context has now.
  void finishAndReclaim() { layer_.procs().finishAndReclaim(layer_.context()); }
  u32 softwareDraws() const { return layer_.softwareDraws; }

 private:
  WindowedContext context_;
  GlLayer& layer_ = context_.layer;
  std::vector<GlTexture*> textures_;
};

struct Painting {
  std::vector<std::vector<Frame>> frames;  // by painter
  u32 softwareDraws = 0;
};

Painting paint(norl3d::PlatformId family, bool onThreads) {
  Painting run{std::vector<std::vector<Frame>>(2)};
  ThreadedRun system(family);
  std::list<Painter> painters;
  painters.emplace_back(system.process, 5, nullptr);
  painters.emplace_back(system.process, 6, &painters.front());
  // Each has drawn once, so that only textures are short.
  for (u32 number = 0; number <= TEXTURES; ++number) {
    for (Painter& painter : painters) painter.step(number);
  }
  painters.front().finishAndReclaim();
  const u64 textureBytes = SIZE * SIZE * 4;
  system.kernel.memory.limit = system.kernel.memory.usedBytes() + (TEXTURES + TEXTURES / 2) * textureBytes;

  std::mutex groupLock;
  std::vector<std::function<void(u32)>> steps;
  for (u32 index = 0; Painter & painter : painters) {
    steps.emplace_back([&, index = index++](u32 number) {
      if (std::optional<Frame> frame = painter.step(number)) run.frames[index].push_back(std::move(*frame));
    });
  }
  const u32 stepCount = rounds() * (TEXTURES + 1);
  if (onThreads) {
    std::vector<std::function<void()>> threads;
    for (const auto& step : steps) {
      threads.emplace_back([&] {
        for (u32 number = 0; number < stepCount; ++number) {
          const std::lock_guard lock(groupLock);
          step(number);
        }
      });
    }
    system.onThreads(threads);
  } else {
    // In turns, a draw each, so that each draws while the other's batch is open.
    ThreadedRun::inTurns(stepCount, steps);
  }
  for (const Painter& painter : painters) run.softwareDraws += painter.softwareDraws();
  while (!painters.empty()) painters.pop_back();
  EXPECT_GT(system.kernel.memory.refusals(), 0u);
  return run;
}

class ShareGroupEviction : public testing::TestWithParam<norl3d::PlatformId> {};

TEST_P(ShareGroupEviction, DrawsEveryTextureWhileTheOtherContextsBatchIsOpen) {
  const Painting alone = paint(GetParam(), false);
  const Painting threaded = paint(GetParam(), true);
  EXPECT_EQ(alone.softwareDraws, 0u);
  EXPECT_EQ(threaded.softwareDraws, 0u);
  for (u32 painter = 0; painter < alone.frames.size(); ++painter) {
    ASSERT_EQ(threaded.frames[painter].size(), alone.frames[painter].size());
    u32 wrong = 0;
    for (u32 number = 0; number < alone.frames[painter].size(); ++number)
      wrong += threaded.frames[painter][number] != alone.frames[painter][number];
    EXPECT_EQ(wrong, 0u) << "painter " << painter;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, ShareGroupEviction, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
