#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_textures.h"
#include "tests/two_threads/threaded_run.h"

// Unrelated contexts on threads of their own, each in a window of its own, short of kernel memory at once. Nothing
// keeps them apart but the kernel driver's one escape at a time, and each leaves its batch open from one draw to the
// next, so that the others' shortages meet batches that are still being built.
namespace testkit {
namespace {

using namespace dev;

constexpr WindowFormat WINDOW{.width = 36, .height = 24};
constexpr u32 CELL = 12;
constexpr u32 KEPT = 4;
constexpr u32 SIZE = 64;
constexpr u64 TEXTURE_BYTES = SIZE * SIZE * 4;
// The kept textures in turn, then one made for the frame alone, then the read.
constexpr u32 STEPS_A_FRAME = KEPT + 2;
constexpr u32 PAINTERS = 3;

u64 fromEnvironment(const char* name, u64 usual) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : usual;
}

u32 frames() { return static_cast<u32>(fromEnvironment("VX4_UNRELATED_FRAMES", isLongRun() ? 40 : 8)); }

Bytes randomTexels(Random& random) {
  Bytes texels(TEXTURE_BYTES);
  for (u8& byte : texels) byte = static_cast<u8>(random.next());
  return texels;
}

// A frame, and the cells whose draws the library left to the layer, which the test kit's layer counts and does not
// draw.
struct Painted {
  Frame pixels;
  u32 cellsOfTheLayer = 0;
};

class Painter {
 public:
  Painter(GlProcess& process, u64 seed) : seed_(seed), context_(process, WINDOW) {
    Random random(seed);
    for (u32 index = 0; index < KEPT; ++index)
      kept_.push_back(&textures().create({.width = SIZE, .height = SIZE}, randomTexels(random)));
  }
  ~Painter() {
    for (GlTexture* texture : kept_) textures().destroy(*texture);
  }

  // One stretch of calls: a draw with the batch left open, or the frame's end, which reads the window.
  std::optional<Painted> step(u32 number) {
    const u32 frame = number / STEPS_A_FRAME, cell = number % STEPS_A_FRAME;
    if (cell == 0) {
      std::ranges::copy(Vec4{0.1f, 0.2f, static_cast<float>(frame % 3) / 3, 1}, layer_.gl().clearColor);
      layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (cell < KEPT) {
      textures().bind(0, kept_[(cell + frame) % KEPT]);
      draw(cell);
    } else if (cell == KEPT) {
      Random random(seed_ * 1000 + frame);
      GlTexture& texture = textures().create({.width = SIZE, .height = SIZE}, randomTexels(random));
      textures().bind(0, &texture);
      draw(cell);
      textures().bind(0, nullptr);
      textures().destroy(texture);
    } else {
      textures().bind(0, nullptr);
      layer_.finish();
      errors_ += std::exchange(layer_.gl().firstError, GL_NO_ERROR) != GL_NO_ERROR;
      return Painted{layer_.part<GlBuffers>().read(FRONT_BUFFER), std::exchange(cellsOfTheLayer_, 0)};
    }
    return std::nullopt;
  }

  // Draws answered failed, and frames that ended with an OpenGL error.
  u32 failures() const { return failures_ + errors_; }
  u32 softwareDraws() const { return layer_.softwareDraws; }

 private:
  u64 seed_;
  WindowedContext context_;
  GlLayer& layer_ = context_.layer;
  std::vector<GlTexture*> kept_;
  u32 failures_ = 0, errors_ = 0;
  u32 cellsOfTheLayer_ = 0;

  GlTextures& textures() { return layer_.part<GlTextures>(); }
  void draw(u32 cell) {
    const u32 before = layer_.softwareDraws;
    const float left = static_cast<float>(cell % 3 * CELL + 1), bottom = static_cast<float>(cell / 3 * CELL + 1);
    failures_ += drawTriangle(layer_, left, bottom, CELL - 2) != DrawResult::DRAWN;
    if (layer_.softwareDraws != before) cellsOfTheLayer_ |= 1u << cell;
  }
};

struct Painting {
  std::vector<std::vector<Painted>> frames;  // by painter
  u32 failures = 0;
  u32 softwareDraws = 0;
  u64 refusals = 0;
  u64 sleptMilliseconds = 0;
};

// The memory that a context gives back while it is short is taken at once by an allocation of another context, which
// gives it back as it flushes, at some moment while the first context waits: as when contexts run on threads of their
// own and the kernel driver serves whichever asks first.
class OthersTakeWhatIsGivenBack {
 public:
  explicit OthersTakeWhatIsGivenBack(KernelDriver& kernel) : kernel_(kernel) {
    kernel.onEscape = [this](i32 code, std::span<const u8> request, std::span<u8>) -> std::optional<i32> {
      if (code != ESCAPE_DRIVER_CALL) return std::nullopt;
      const EscapeCode call = reinterpret_cast<const EscapeHeader*>(request.data())->code;
      if (call == EscapeCode::FREE_TEXTURE) {
        const u64 bytes =
            kernel_.memory.byHandle(reinterpret_cast<const MemoryRequest*>(request.data())->memory).bytes.size();
        kernel_.memory.limit -= bytes;
        taken_ += bytes;
        ++takes_;
      } else if (call == EscapeCode::RECLAIM_MEMORY && kernel_.sleptMilliseconds() != sleptAtGiveBack_) {
        kernel_.memory.limit += std::exchange(taken_, 0);
        sleptAtGiveBack_ = kernel_.sleptMilliseconds();
      }
      return std::nullopt;
    };
  }
  ~OthersTakeWhatIsGivenBack() {
    kernel_.onEscape = nullptr;
    kernel_.memory.limit += taken_;
  }
  u32 takes() const { return takes_; }

 private:
  KernelDriver& kernel_;
  u64 taken_ = 0;
  u64 sleptAtGiveBack_ = 0;
  u32 takes_ = 0;
};

// The works on threads of their own, a step at a time in the order that `ThreadedRun::inTurns` takes them, so that the
// kernel driver sees their calls in one order however the threads are scheduled.
void onThreadsInTurns(ThreadedRun& system, u32 stepCount, const std::vector<std::function<void(u32)>>& steps) {
  std::mutex mutex;
  std::condition_variable turned;
  u32 turn = 0;
  std::vector<std::function<void()>> threads;
  for (u32 index = 0; index < steps.size(); ++index) {
    threads.emplace_back([&, index] {
      for (u32 number = 0; number < stepCount; ++number) {
        std::unique_lock lock(mutex);
        turned.wait(lock, [&] { return turn == number * steps.size() + index; });
        steps[index](number);
        ++turn;
        turned.notify_all();
      }
    });
  }
  system.onThreads(threads);
}

enum class Order { IN_TURNS, ON_THREADS_IN_TURNS_WITH_MEMORY_TAKEN, ON_THREADS };

// Each painter draws a frame first with all the memory that it wants, so that only textures run short; then the kernel
// holds all else and three quarters of the kept textures.
Painting paint(norl3d::PlatformId family, u64 seed, Order order) {
  Painting run{std::vector<std::vector<Painted>>(PAINTERS)};
  ThreadedRun system(family);
  std::list<Painter> painters;
  for (u32 index = 0; index < PAINTERS; ++index) painters.emplace_back(system.process, seed + index);
  for (u32 number = 0; number < STEPS_A_FRAME; ++number) {
    for (Painter& painter : painters) painter.step(number);
  }
  system.kernel.memory.limit = system.kernel.memory.usedBytes() - PAINTERS * KEPT * TEXTURE_BYTES / 4;

  std::vector<std::function<void(u32)>> steps;
  for (u32 index = 0; Painter & painter : painters) {
    steps.emplace_back([&, index = index++](u32 number) {
      if (std::optional<Painted> frame = painter.step(STEPS_A_FRAME + number)) run.frames[index].push_back(*frame);
    });
  }
  const u32 stepCount = frames() * STEPS_A_FRAME;
  if (order == Order::ON_THREADS) {
    std::vector<std::function<void()>> threads;
    for (const auto& step : steps) {
      threads.emplace_back([&] {
        for (u32 number = 0; number < stepCount; ++number) step(number);
      });
    }
    system.onThreads(threads);
  } else if (order == Order::ON_THREADS_IN_TURNS_WITH_MEMORY_TAKEN) {
    const OthersTakeWhatIsGivenBack others(system.kernel);
    onThreadsInTurns(system, stepCount, steps);
    EXPECT_GT(others.takes(), 0u);
  } else {
    ThreadedRun::inTurns(stepCount, steps);
  }
  for (const Painter& painter : painters) {
    run.failures += painter.failures();
    run.softwareDraws += painter.softwareDraws();
  }
  painters.clear();
  run.refusals = system.kernel.memory.refusals();
  run.sleptMilliseconds = system.kernel.sleptMilliseconds();
  return run;
}

// The cells that both runs drew on the chip and whose pixels differ from one run to the other.
u32 differingCells(const Painted& got, const Painted& want) {
  const auto differs = [&](u32 cell) {
    for (u32 y = cell / 3 * CELL; y < (cell / 3 + 1) * CELL; ++y) {
      for (u32 x = cell % 3 * CELL; x < (cell % 3 + 1) * CELL; ++x) {
        if (got.pixels[y * WINDOW.width + x] != want.pixels[y * WINDOW.width + x]) return true;
      }
    }
    return false;
  };
  u32 cells = 0;
  for (u32 cell = 0; cell < STEPS_A_FRAME - 1; ++cell) {
    if (!((got.cellsOfTheLayer | want.cellsOfTheLayer) >> cell & 1) && differs(cell)) cells |= 1u << cell;
  }
  return cells;
}

struct Figures {
  u32 wrongCells = 0;       // drawn on the chip in both runs, and different
  u32 cellsOfTheLayer = 0;  // on threads
  u64 sleptMilliseconds = 0;
};

// What each context drew in the other order against what the same work draws on one thread, cell by cell.
Figures compare(norl3d::PlatformId family, u64 seed, Order order) {
  const Painting alone = paint(family, seed, Order::IN_TURNS);
  const Painting threaded = paint(family, seed, order);
  EXPECT_EQ(alone.failures, 0u);
  EXPECT_EQ(threaded.failures, 0u);
  EXPECT_EQ(alone.softwareDraws, 0u);
  EXPECT_GT(alone.refusals, 0u);
  Figures figures{.sleptMilliseconds = threaded.sleptMilliseconds};
  for (u32 painter = 0; painter < PAINTERS; ++painter) {
    EXPECT_EQ(threaded.frames[painter].size(), frames());
    for (u32 frame = 0; frame < threaded.frames[painter].size(); ++frame) {
      const Painted& got = threaded.frames[painter][frame];
      const u32 wrong = differingCells(got, alone.frames[painter][frame]);
      if (wrong)
        std::printf("seed %llu, painter %u, frame %u: cells %#x drawn wrong\n", static_cast<unsigned long long>(seed),
                    painter, frame, wrong);
      figures.wrongCells += std::popcount(wrong);
      figures.cellsOfTheLayer += std::popcount(got.cellsOfTheLayer);
    }
  }
  return figures;
}

class UnrelatedShortage : public testing::TestWithParam<norl3d::PlatformId> {};

// A context whose own group has nothing more to give leaves its draw to the layer at once, rather than sleep for what
// another context took and may give back or not: the draws that stay on the chip land as on one thread.
TEST_P(UnrelatedShortage, LeavesToTheLayerTheMemoryThatAnotherContextTookFirst) {
  const Figures figures = compare(GetParam(), 100, Order::ON_THREADS_IN_TURNS_WITH_MEMORY_TAKEN);
  EXPECT_EQ(figures.wrongCells, 0u);
  EXPECT_GT(figures.cellsOfTheLayer, 0u);
  EXPECT_EQ(figures.sleptMilliseconds, 0u);
}

// A context short of memory beside another group's context that holds it, each on a thread of its own, whatever that
// thread does: nothing that this context's thread can do brings the memory back, so the library sleeps for none, and
// each draw goes to the layer at once, answered drawn.
TEST_P(UnrelatedShortage, SleepsForNoMemoryThatAnotherGroupHolds) {
  enum class Holder { IDLE, LET_GO, DRAWING };
  constexpr u32 HELD = 8, DRAWS = 30;
  for (const Holder holder : {Holder::IDLE, Holder::LET_GO, Holder::DRAWING}) {
    SCOPED_TRACE(testing::Message() << "holder " << static_cast<int>(holder));
    ThreadedRun system(GetParam());
    WindowedContext holding(system.process, WINDOW), shortOfMemory(system.process, WINDOW);
    Random random(7);
    GlTextures& heldTextures = holding.layer.part<GlTextures>();
    std::vector<GlTexture*> held;
    for (u32 index = 0; index < HELD; ++index) {
      held.push_back(&heldTextures.create({.width = SIZE, .height = SIZE}, randomTexels(random)));
      heldTextures.bind(0, held.back());
      ASSERT_EQ(drawTriangle(holding.layer, 1, 1, CELL), DrawResult::DRAWN);
    }
    holding.layer.finish();
    system.kernel.memory.limit = system.kernel.memory.usedBytes() + TEXTURE_BYTES / 2;
    if (holder == Holder::LET_GO) holding.layer.release();

    std::atomic<bool> done = false;
    u32 failed = 0;
    const auto drawShort = [&] {
      GlTextures& textures = shortOfMemory.layer.part<GlTextures>();
      for (u32 draw = 0; draw < DRAWS; ++draw) {
        GlTexture& texture = textures.create({.width = SIZE, .height = SIZE}, randomTexels(random));
        textures.bind(0, &texture);
        failed += drawTriangle(shortOfMemory.layer, 1, 1, CELL) != DrawResult::DRAWN;
        textures.bind(0, nullptr);
        textures.destroy(texture);
        shortOfMemory.layer.flush();
      }
      done = true;
    };
    const auto drawHeld = [&] {
      for (u32 turn = 0; holder == Holder::DRAWING && !done; ++turn) {
        heldTextures.bind(0, held[turn % HELD]);
        drawTriangle(holding.layer, 1, 1, CELL);
        if (turn % HELD == HELD - 1) holding.layer.flush();
      }
    };
    system.onThreads({drawShort, drawHeld});
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(shortOfMemory.layer.softwareDraws, DRAWS);
    EXPECT_EQ(system.kernel.sleptMilliseconds(), 0u);
    if (holder == Holder::LET_GO) {
      ASSERT_TRUE(holding.layer.makeCurrent(holding.window));
    }
    heldTextures.bind(0, nullptr);
    for (GlTexture* texture : held) heldTextures.destroy(*texture);
  }
}

// Whatever one context lacks and whenever, each draw that the library keeps on the chip lands as it does on one
// thread. `VX4_UNRELATED_SEED`, `_RUNS` and `_FRAMES` choose other runs.
TEST_P(UnrelatedShortage, DrawsOnTheChipWhatOneThreadDraws) {
  const u64 base = fromEnvironment("VX4_UNRELATED_SEED", 1);
  const u32 runs = static_cast<u32>(fromEnvironment("VX4_UNRELATED_RUNS", isLongRun() ? 10 : 1));
  Figures total;
  for (u32 run = 0; run < runs; ++run) {
    const Figures figures = compare(GetParam(), base + run * PAINTERS, Order::ON_THREADS);
    total.wrongCells += figures.wrongCells;
    total.cellsOfTheLayer += figures.cellsOfTheLayer;
  }
  std::printf("%u runs: %u cells drawn wrong, %u left to the layer\n", runs, total.wrongCells, total.cellsOfTheLayer);
  EXPECT_EQ(total.wrongCells, 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, UnrelatedShortage, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
