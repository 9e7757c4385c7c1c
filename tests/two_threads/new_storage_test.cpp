#include <atomic>
#include <barrier>
#include <chrono>
#include <list>
#include <mutex>
#include <random>
#include <thread>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_textures.h"
#include "tests/two_threads/threaded_run.h"

// A window whose buffers get new storage of the same size, as a layer gives it at a resize, while contexts draw into
// it. A batch that a context has recorded names the storage that its draws went to: the storage stays until the chip
// has run every such batch, and goes back then, however many contexts hold the window and whatever they do next.
namespace testkit {
namespace {

using namespace dev;

constexpr WindowFormat WINDOW{.width = 24, .height = 24};

u32 renewals() { return isLongRun() ? 1000 : 60; }

u32 surfaceBuffers(const KernelDriver& kernel) { return kernel.memory.count(Allocation::Kind::SURFACE_BUFFER); }

bool drawsInto(GlLayer& layer, float shade) { return drawTriangle(layer, 2, 2, 10, shade) == DrawResult::DRAWN; }

// A layer that lets the context go without flushing what it drew first.
void letGoUnflushed(GlProcess& process, GlLayer& layer) {
  const std::lock_guard lock(process.drawables);
  layer.procs().loseCurrent(layer.context());
  layer.gl().drawDrawable = layer.gl().readDrawable = nullptr;
}

// How the contexts hold the window while its storage is renewed, and what each does around the renewal.
enum class Way { ONE_CONTEXT, TWO_OF_ONE_GROUP, TWO_GROUPS, MADE_CURRENT_AGAIN, LET_GO_UNFLUSHED, CLOSED_AND_OPENED };

struct WayCase {
  const char* name;
  Way way;
};

constexpr WayCase WAYS[] = {
    {"one context", Way::ONE_CONTEXT},
    {"two contexts of one group", Way::TWO_OF_ONE_GROUP},
    {"two contexts of two groups", Way::TWO_GROUPS},
    {"one context made current again", Way::MADE_CURRENT_AGAIN},
    {"one context let go without a flush", Way::LET_GO_UNFLUSHED},
    {"the window closed and opened again", Way::CLOSED_AND_OPENED},
};

// The contexts of one way, in one window, on one thread.
class Painters {
 public:
  Painters(ThreadedRun& system, Way way) : system_(system), way_(way), window_(system.process, WINDOW) {
    if (!window_.open()) throw std::runtime_error("no window");
    layers_.emplace_back(system.process);
    if (way == Way::TWO_OF_ONE_GROUP) layers_.emplace_back(system.process, &layers_.front());
    if (way == Way::TWO_GROUPS) layers_.emplace_back(system.process);
    for (GlLayer& layer : layers_) {
      if (!layer.createContext() || !layer.makeCurrent(window_)) throw std::runtime_error("no context");
    }
  }
  ~Painters() {
    for (GlLayer& layer : layers_) layer.destroyContext();
  }

  // Every context draws and leaves its batch open; the window gets new storage; then each in turn takes the new views,
  // draws and flushes, so that the first flush comes while the others' batches still name the old storage.
  void renew(u32 step) {
    const float shade = static_cast<float>(step % 4) / 4;
    for (GlLayer& layer : layers_) expectDrawn(layer, shade);
    switch (way_) {
      case Way::MADE_CURRENT_AGAIN: layers_.front().release(); break;
      case Way::LET_GO_UNFLUSHED: letGoUnflushed(system_.process, layers_.front()); break;
      case Way::CLOSED_AND_OPENED: window_.close(); break;
      default: break;
    }
    if (way_ == Way::CLOSED_AND_OPENED) {
      if (!window_.open()) throw std::runtime_error("no window");
    } else if (!window_.renewStorage()) {
      throw std::runtime_error("no storage");
    }
    for (GlLayer& layer : layers_) {
      // A context current in a closed window draws nothing more there.
      const bool staysCurrent = layer.gl().drawDrawable && way_ != Way::CLOSED_AND_OPENED;
      if (!(staysCurrent ? layer.takeNewViews() : layer.makeCurrent(window_))) throw std::runtime_error("no views");
      expectDrawn(layer, shade);
      layer.flush();
    }
  }

  void finish() {
    for (GlLayer& layer : layers_) layer.finish();
  }

  // What the window's buffers hold while no batch names an older storage.
  u32 buffersInUse() const { return static_cast<u32>(std::popcount(window_.framebuffer.presentMask)); }

 private:
  static void expectDrawn(GlLayer& layer, float shade) {
    if (!drawsInto(layer, shade)) throw std::runtime_error("a draw failed");
  }

  ThreadedRun& system_;
  Way way_;
  GlWindow window_;
  std::list<GlLayer> layers_;
};

class NewStorage : public testing::TestWithParam<norl3d::PlatformId> {};

// The chip writes only memory that is there, and kernel memory stays flat: after a few renewals nothing is held that
// was not held before.
TEST_P(NewStorage, GoesBackOnceNoBatchNamesItInEveryWay) {
  constexpr u32 WARM_UP = 8;
  for (const WayCase& test : WAYS) {
    SCOPED_TRACE(test.name);
    ThreadedRun system(GetParam());
    Painters painters(system, test.way);
    u64 bytesAfterWarmUp = 0;
    for (u32 step = 0; step < renewals(); ++step) {
      ASSERT_NO_THROW(painters.renew(step)) << "at step " << step;
      painters.finish();
      const u32 held = surfaceBuffers(system.kernel);
      EXPECT_EQ(held, painters.buffersInUse()) << "at step " << step;
      if (step + 1 == WARM_UP) bytesAfterWarmUp = system.kernel.memory.usedBytes();
      if (held != painters.buffersInUse()) break;
    }
    EXPECT_EQ(system.kernel.memory.usedBytes(), bytesAfterWarmUp) << "kernel memory grows";
    EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
  }
}

// The storage waits for the chip, not only for the contexts' flushes: it is still there while a batch that names it
// has yet to run, and goes once the chip has run them, here at the contexts' waits for the chip, which find nothing
// left to submit.
TEST_P(NewStorage, WaitsForTheFenceOfTheLastBatchThatNamesIt) {
  for (const Way way : {Way::ONE_CONTEXT, Way::TWO_OF_ONE_GROUP, Way::TWO_GROUPS}) {
    SCOPED_TRACE(WAYS[static_cast<int>(way)].name);
    ThreadedRun system(GetParam());
    Painters painters(system, way);
    painters.finish();
    system.kernel.lag = 4;
    painters.renew(0);
    EXPECT_GT(surfaceBuffers(system.kernel), painters.buffersInUse()) << "the chip has yet to run what names the old";
    painters.finish();
    EXPECT_EQ(surfaceBuffers(system.kernel), painters.buffersInUse());
    EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
  }
}

// A context that stays current in the window and makes no call keeps none of the storage that goes meanwhile: what its
// submitted batches name goes back once the chip has run them, found by whoever checks next, and what its open batch
// names stays until that batch has been flushed and run.
TEST_P(NewStorage, GoesBackWhileACurrentContextIdles) {
  enum class Idle { SUBMITTED, SUBMITTED_TO_A_LATE_CHIP, WITH_ITS_BATCH_OPEN };
  constexpr std::pair<const char*, Idle> IDLES[] = {
      {"submitted", Idle::SUBMITTED},
      {"submitted to a late chip", Idle::SUBMITTED_TO_A_LATE_CHIP},
      {"with its batch open", Idle::WITH_ITS_BATCH_OPEN},
  };
  for (const bool oneGroup : {true, false}) {
    for (const auto& [name, idles] : IDLES) {
      SCOPED_TRACE(std::string(oneGroup ? "one group, " : "two groups, ") + name);
      ThreadedRun system(GetParam());
      GlWindow window(system.process, WINDOW);
      ASSERT_TRUE(window.open());
      std::list<GlLayer> layers;
      layers.emplace_back(system.process);
      layers.emplace_back(system.process, oneGroup ? &layers.front() : nullptr);
      for (GlLayer& layer : layers) ASSERT_TRUE(layer.createContext() && layer.makeCurrent(window));
      GlLayer& busy = layers.front();
      GlLayer& idle = layers.back();
      const u32 inUse = static_cast<u32>(std::popcount(window.framebuffer.presentMask));
      busy.finish();
      idle.finish();
      // The idle context's draw names the first storage, which every later one outlives.
      if (idles == Idle::SUBMITTED_TO_A_LATE_CHIP) system.kernel.lag = 4;
      ASSERT_TRUE(drawsInto(idle, 1));
      if (idles != Idle::WITH_ITS_BATCH_OPEN) idle.flush();
      const u32 firstHeld = idles == Idle::SUBMITTED ? 0 : inUse;
      for (u32 step = 0; step < renewals(); ++step) {
        ASSERT_TRUE(window.renewStorage() && busy.takeNewViews() && drawsInto(busy, 0.5F));
        busy.flush();
        const u32 expected = inUse + (step == 0 || idles == Idle::WITH_ITS_BATCH_OPEN ? firstHeld : 0);
        ASSERT_EQ(surfaceBuffers(system.kernel), expected) << "at step " << step;
        // The chip catches up; the busy context's next submission finds the first storage done with.
        system.kernel.lag = 0;
        system.kernel.finish();
      }
      idle.flush();
      busy.flush();
      EXPECT_EQ(surfaceBuffers(system.kernel), inUse);
      EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{}) << "the chip wrote freed memory";
      for (GlLayer& layer : layers) layer.destroyContext();
    }
  }
}

// A context that lets the window go keeps its views of it, but no batch that it draws elsewhere afterwards binds them:
// the window's old storage waits only for the batch that was open when the context let the window go, if it had not
// been flushed, and not for one that the context has open in another window.
TEST_P(NewStorage, WaitsForNoBatchThatAContextDrawsElsewhereAfterLettingTheWindowGo) {
  for (const bool flushed : {true, false}) {
    SCOPED_TRACE(flushed ? "let go flushed" : "let go unflushed");
    ThreadedRun system(GetParam());
    GlWindow window(system.process, WINDOW), elsewhere(system.process, WINDOW);
    ASSERT_TRUE(window.open() && elsewhere.open());
    GlLayer layer(system.process);
    ASSERT_TRUE(layer.createContext() && layer.makeCurrent(window));
    const u32 inUse = 2 * static_cast<u32>(std::popcount(window.framebuffer.presentMask));
    ASSERT_TRUE(drawsInto(layer, 1));
    if (flushed) {
      layer.release();
    } else {
      letGoUnflushed(system.process, layer);
    }
    ASSERT_TRUE(layer.makeCurrent(elsewhere) && drawsInto(layer, 0.5F));
    ASSERT_TRUE(window.renewStorage());
    EXPECT_EQ(surfaceBuffers(system.kernel), inUse + (flushed ? 0 : inUse / 2));
    layer.flush();
    EXPECT_EQ(surfaceBuffers(system.kernel), inUse);
    EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{}) << "the chip wrote freed memory";
    layer.destroyContext();
  }
}

// Storage that waits for a fence goes onto the process's list on the thread that let it go, and the next thread to
// check takes it up there, with nothing else between the two threads: a context on another thread checks right after
// its submission, and here the storage goes while that submission is in the kernel driver. The thread sanitizer sees
// whether the list hands over what the releasing thread wrote of the wait.
TEST_P(NewStorage, WaitsForItsFenceOnAListThatAnotherThreadChecks) {
  ThreadedRun system(GetParam());
  GlWindow window(system.process, WINDOW);
  ASSERT_TRUE(window.open());
  GlLayer idle(system.process);
  ASSERT_TRUE(idle.createContext() && idle.makeCurrent(window));
  WindowedContext other(system.process, WINDOW);
  idle.finish();
  other.layer.finish();
  const u32 inUse = surfaceBuffers(system.kernel);
  system.kernel.lag = 4;
  ASSERT_TRUE(drawsInto(idle, 1));
  idle.flush();

  // Relaxed on purpose: the test's own signals must order nothing between the threads.
  std::atomic<bool> armed = false, inSubmission = false, letGo = false;
  system.kernel.onEscape = [&](i32 code, std::span<const u8> request, std::span<u8>) -> std::optional<i32> {
    const auto* header = reinterpret_cast<const EscapeHeader*>(request.data());
    if (code != ESCAPE_DRIVER_CALL || header->code != EscapeCode::SUBMIT || !armed.load(std::memory_order_relaxed))
      return std::nullopt;
    armed.store(false, std::memory_order_relaxed);
    inSubmission.store(true, std::memory_order_relaxed);
    while (!letGo.load(std::memory_order_relaxed)) std::this_thread::yield();
    return std::nullopt;
  };
  system.onThreads({
      [&] {
        if (!drawsInto(other.layer, 0.5f)) throw std::runtime_error("a draw failed");
        armed.store(true, std::memory_order_relaxed);
        other.layer.flush();
      },
      [&] {
        while (!inSubmission.load(std::memory_order_relaxed)) std::this_thread::yield();
        {
          const std::lock_guard lock(system.process.drawables);
          window.framebuffer.functions.releaseStorage(window.buffer(FRONT_BUFFER));
        }
        letGo.store(true, std::memory_order_relaxed);
      },
  });
  system.kernel.onEscape = nullptr;
  EXPECT_EQ(surfaceBuffers(system.kernel), inUse) << "the chip has yet to run the idle context's batch";
  system.kernel.finish();
  other.layer.flush(FLUSH_INTERNAL);
  EXPECT_EQ(surfaceBuffers(system.kernel), inUse - 1);
  EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
}

// The window's storage goes on another thread while the context, after it took its views for a batch, flushes inside
// the step that starts the batch: a clear that finds the batch full, or a batch start that finds no batch buffer and at
// last flushes and waits for memory. The batch that then starts binds none of the views that went, whose storage goes
// back once the flushed batch has run, before the new batch is even built.
TEST_P(NewStorage, IsBoundByNoBatchThatStartsAfterItWent) {
  enum class Flush { FILLED_BY_CLEARS, FOR_A_BATCH_BUFFER };
  constexpr std::pair<const char*, Flush> FLUSHES[] = {
      {"a clear that fills the batch", Flush::FILLED_BY_CLEARS},
      {"a batch start short of batch buffers", Flush::FOR_A_BATCH_BUFFER},
  };
  for (const auto& [name, flush] : FLUSHES) {
    SCOPED_TRACE(name);
    ThreadedRun system(GetParam());
    GlWindow window(system.process, WINDOW);
    ASSERT_TRUE(window.open());
    GlLayer layer(system.process);
    ASSERT_TRUE(layer.createContext() && layer.makeCurrent(window));
    layer.finish();
    // The storage goes at the flush's submission, or at the first thing that the batch start asks for memory.
    const EscapeCode goesAt = flush == Flush::FILLED_BY_CLEARS ? EscapeCode::SUBMIT : EscapeCode::RECLAIM_MEMORY;
    bool hasGone = false;
    system.kernel.onEscape = [&](i32 code, std::span<const u8> request, std::span<u8>) -> std::optional<i32> {
      const auto* header = reinterpret_cast<const EscapeHeader*>(request.data());
      if (code != ESCAPE_DRIVER_CALL || header->code != goesAt || std::exchange(hasGone, true)) return std::nullopt;
      system.onThreads({[&] {
        const std::lock_guard lock(system.process.drawables);
        for (u32 place = 0; place < BUFFER_COUNT; ++place) {
          if (window.framebuffer.presentMask >> place & 1)
            window.framebuffer.functions.releaseStorage(window.buffer(place));
        }
      }});
      return std::nullopt;
    };
    if (flush == Flush::FILLED_BY_CLEARS) {
      for (u32 clear = 0; !hasGone && clear < 100000; ++clear)
        layer.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
      // The batch before holds its buffer, and the next one is refused until the search for memory has flushed and
      // waited.
      system.kernel.lag = 4;
      ASSERT_TRUE(drawsInto(layer, 1));
      layer.flush();
      system.kernel.fail(EscapeCode::ALLOCATE_BATCH_BUFFER, 8);
    }
    ASSERT_TRUE(drawsInto(layer, 0.5f));
    system.kernel.onEscape = nullptr;
    ASSERT_TRUE(hasGone) << "the storage never went";
    layer.finish();
    EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{}) << "a batch bound a view of storage that had gone";

    ASSERT_TRUE(window.renewStorage() && layer.takeNewViews() && drawsInto(layer, 1));
    layer.finish();
    EXPECT_EQ(surfaceBuffers(system.kernel), static_cast<u32>(std::popcount(window.framebuffer.presentMask)));
    layer.destroyContext();
  }
}

// The window's storage goes on another thread just as the context current in it flushes, and the context then idles:
// whether the releasing thread finds the batch open or the flush done, nothing that names the storage is left waiting
// for the context's next flush. No call lies between the two reads of the context's batch word where a hook could make
// the going come, so each round aims it into the stretch after the flush's last call to the kernel driver, at a point
// spread over that stretch by the times that the rounds before took; a few rounds in a thousand land in the flush's
// end.
TEST_P(NewStorage, GoesBackThoughItGoesAsTheContextFlushes) {
  using Clock = std::chrono::steady_clock;
  using Nanoseconds = std::chrono::nanoseconds;
  const u32 rounds = isLongRun() ? 5000 : 1000;
  ThreadedRun system(GetParam());
  system.kernel.readsBatches = false;
  GlWindow window(system.process, WINDOW);
  ASSERT_TRUE(window.open());
  GlLayer layer(system.process);
  ASSERT_TRUE(layer.createContext() && layer.makeCurrent(window));
  const u32 inUse = static_cast<u32>(std::popcount(window.framebuffer.presentMask));

  // The drawing thread's calls in its flush; the one that the flush before ended with gives the signal.
  std::atomic<std::thread::id> flusher;
  u32 calls = 0, signallingCall = 0;
  Clock::time_point lastCall;
  std::atomic<Clock::rep> signal = 0;
  system.kernel.onEscape = [&](i32, std::span<const u8>, std::span<u8>) -> std::optional<i32> {
    if (std::this_thread::get_id() != flusher.load()) return std::nullopt;
    lastCall = Clock::now();
    if (++calls == signallingCall) signal = lastCall.time_since_epoch().count();
    return std::nullopt;
  };
  std::barrier turn(2);
  Nanoseconds tail{0}, lateness{0}, aim{0};  // written before the turn that the reader waits for
  double tails = 0, latenesses = 0;
  std::minstd_rand random(1);
  u32 heldRounds = 0;
  system.onThreads({
      [&] {
        for (u32 round = 0; round < rounds; ++round) {
          if (!layer.takeNewViews() || !drawsInto(layer, 1)) throw std::runtime_error("a draw failed");
          calls = 0;
          signal = 0;
          turn.arrive_and_wait();  // the round starts
          flusher = std::this_thread::get_id();
          layer.flush();
          flusher = std::thread::id();
          const Clock::time_point end = Clock::now();
          if (signal == 0) signal = end.time_since_epoch().count();
          tail = end - lastCall;
          signallingCall = calls;
          turn.arrive_and_wait();  // both have done their part
          // Whoever checks next gives back what waits for a stamp that has passed: the storage that goes here.
          if (!window.renewStorage()) throw std::runtime_error("no storage");
          if (surfaceBuffers(system.kernel) != inUse) ++heldRounds;
          tails = tails * 0.9 + 0.1 * static_cast<double>(tail.count());
          // A thread that the system took off its core for a while says nothing of the next round.
          latenesses = latenesses * 0.9 + 0.1 * static_cast<double>(std::min<i64>(lateness.count(), 5000));
          const double after = std::uniform_real_distribution<double>(0, tails)(random);
          aim = Nanoseconds(static_cast<i64>(std::max(0.0, after - latenesses)));
        }
      },
      [&] {
        for (u32 round = 0; round < rounds; ++round) {
          turn.arrive_and_wait();
          Clock::rep signalled;
          while ((signalled = signal.load()) == 0) {
          }
          const Clock::time_point target = Clock::time_point(Clock::duration(signalled)) + aim;
          while (Clock::now() < target) {
          }
          {
            const std::lock_guard lock(system.process.drawables);
            lateness = Clock::now() - target;
            window.framebuffer.functions.releaseStorage(window.buffer(FRONT_BUFFER));
          }
          turn.arrive_and_wait();
        }
      },
  });
  system.kernel.onEscape = nullptr;
  EXPECT_EQ(heldRounds, 0u) << "storage that went as the context flushed waits for its next flush";
  layer.finish();
  EXPECT_EQ(surfaceBuffers(system.kernel), inUse);
}

// A layer may destroy the window's private record while its buffers still have storage, with a draw into them not yet
// flushed: the storage stays for the batch, and goes once the context has flushed it.
TEST_P(NewStorage, OutlivesARecordDestroyedWithStorageAttached) {
  ThreadedRun system(GetParam());
  GlWindow window(system.process, WINDOW), other(system.process, WINDOW);
  ASSERT_TRUE(window.open() && other.open());
  GlLayer layer(system.process);
  ASSERT_TRUE(layer.createContext() && layer.makeCurrent(window));
  layer.finish();
  const u32 heldBefore = surfaceBuffers(system.kernel);
  ASSERT_TRUE(drawsInto(layer, 1));
  {
    const std::lock_guard lock(system.process.drawables);
    window.drawable.surface.closeHandle(window.drawable);
    window.drawable.destroyPrivate(window.drawable);
  }
  EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
  layer.flush();
  layer.finish();
  EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{}) << "the chip wrote freed memory";
  ASSERT_TRUE(layer.makeCurrent(other));
  layer.finish();
  EXPECT_LT(surfaceBuffers(system.kernel), heldBefore) << "the destroyed window's buffers stay";
  layer.destroyContext();
}

// Two contexts draw into one window on their own threads while a third gives the window new storage again and again,
// kept apart from each context's taking of views and draw, as a layer's resize is: the batches that the contexts flush
// later name old storage, which the chip must find there. Once each has finished, with both still current, only the
// window's own buffers are held. Contexts of one group go into the library one at a time, as under the layer's lock of
// the group.
TEST_P(NewStorage, UnderTwoContextsOnTwoThreads) {
  const u32 draws = isLongRun() ? 400 : 40;
  for (const bool oneGroup : {true, false}) {
    SCOPED_TRACE(oneGroup ? "one group" : "two groups");
    ThreadedRun system(GetParam());
    GlWindow window(system.process, WINDOW);
    ASSERT_TRUE(window.open());
    std::list<GlLayer> layers;
    layers.emplace_back(system.process);
    layers.emplace_back(system.process, oneGroup ? &layers.front() : nullptr);
    std::mutex groupLock, resizing;
    const auto inGroup = [&](const std::function<void()>& calls) {
      std::unique_lock group(groupLock, std::defer_lock);
      if (oneGroup) group.lock();
      calls();
    };
    std::atomic<u32> drawn = 0;
    std::vector<std::function<void()>> works;
    for (GlLayer& layer : layers) {
      works.emplace_back([&] {
        inGroup([&] {
          if (!layer.createContext() || !layer.makeCurrent(window)) throw std::runtime_error("no context");
        });
        for (u32 draw = 0; draw < draws; ++draw) {
          inGroup([&] {
            const std::lock_guard lock(resizing);
            if (!layer.takeNewViews() || !drawsInto(layer, static_cast<float>(draw % 4) / 4))
              throw std::runtime_error("a draw failed");
          });
          drawn.fetch_add(1, std::memory_order_relaxed);
          if (draw % 3 == 2) inGroup([&] { layer.flush(); });
        }
        inGroup([&] { layer.finish(); });
      });
    }
    works.emplace_back([&] {
      // Each renewal comes once both contexts may have drawn since the one before.
      for (u32 renewal = 0; renewal < draws / 2; ++renewal) {
        while (drawn.load(std::memory_order_relaxed) < 2 * renewal + 2) std::this_thread::yield();
        const std::lock_guard lock(resizing);
        if (!window.renewStorage()) throw std::runtime_error("no storage");
      }
    });
    system.onThreads(works);
    EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});
    for (GlLayer& layer : layers) layer.finish();
    EXPECT_EQ(surfaceBuffers(system.kernel), static_cast<u32>(std::popcount(window.framebuffer.presentMask)));
    for (GlLayer& layer : layers) layer.destroyContext();
  }
}

// The window's storage goes on another thread while the context's batch has drawn into it and stays open; then the
// context copies, draws and flushes, and draws again, before it takes the new views. The copy finds the views gone
// and leaves itself to the layer, and no batch after it binds them: the state that the chip holds of the drawable is
// sent again without them, so no draw reaches the storage once it has gone back.
TEST_P(NewStorage, IsBoundByNoDrawAfterACopyThatFindsItGone) {
  enum class Copy { BY_BLIT, BY_RECTANGLE, INTO_TEXTURE };
  constexpr std::pair<const char*, Copy> COPIES[] = {
      {"a copy by the blit", Copy::BY_BLIT},
      {"a copy by the rectangle", Copy::BY_RECTANGLE},
      {"a copy into a texture", Copy::INTO_TEXTURE},
  };
  for (const auto& [name, copy] : COPIES) {
    SCOPED_TRACE(name);
    ThreadedRun system(GetParam(), [](DevSettings& settings) { settings[Setting::COPY_TEXTURE_BY_BLIT] = 1; });
    GlWindow window(system.process, WINDOW);
    ASSERT_TRUE(window.open());
    GlLayer layer(system.process);
    ASSERT_TRUE(layer.createContext() && layer.makeCurrent(window));
    GlTextures& textures = layer.part<GlTextures>();
    GlTexture& texture = textures.create({});
    textures.load(texture, Bytes(textures.byteCount(texture), 0));
    layer.finish();
    ASSERT_TRUE(drawsInto(layer, 1));
    system.onThreads({[&] {
      if (!window.renewStorage()) throw std::runtime_error("no storage");
    }});

    GlBuffers& buffers = layer.part<GlBuffers>();
    switch (copy) {
      case Copy::BY_BLIT: buffers.copyPixels({2, 2, 4, 4}, 12, 12); break;
      case Copy::BY_RECTANGLE:
        layer.gl().pixelZoomX = layer.gl().pixelZoomY = 2;
        buffers.copyPixels({2, 2, 4, 4}, 12, 12);
        layer.gl().pixelZoomX = layer.gl().pixelZoomY = 1;
        break;
      case Copy::INTO_TEXTURE: EXPECT_FALSE(textures.copyFromBuffer(texture, {2, 2, 4, 4}, 0, 0)); break;
    }
    ASSERT_TRUE(drawsInto(layer, 0.5f));
    layer.flush();
    ASSERT_TRUE(drawsInto(layer, 0.25f));
    layer.finish();
    EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{}) << "a draw reached storage that had gone";

    ASSERT_TRUE(layer.takeNewViews() && drawsInto(layer, 1));
    layer.finish();
    EXPECT_EQ(surfaceBuffers(system.kernel), static_cast<u32>(std::popcount(window.framebuffer.presentMask)));
    layer.destroyContext();
  }
}

// A context told of the window's move takes its drawable again before the layer registers its views of new storage,
// which then goes on another thread: the context had no view of that storage, so nothing tells it of the going, and
// its copies find no storage there rather than the storage that went.
TEST_P(NewStorage, IsNotTakenByAContextWithoutAViewOfIt) {
  ThreadedRun system(GetParam(), [](DevSettings& settings) { settings[Setting::COPY_TEXTURE_BY_BLIT] = 1; });
  GlWindow window(system.process, WINDOW);
  ASSERT_TRUE(window.open());
  GlLayer layer(system.process);
  ASSERT_TRUE(layer.createContext() && layer.makeCurrent(window));
  GlTextures& textures = layer.part<GlTextures>();
  GlTexture& texture = textures.create({});
  textures.load(texture, Bytes(textures.byteCount(texture), 0));
  layer.finish();
  const auto renewOnAnotherThread = [&] {
    system.onThreads({[&] {
      if (!window.renewStorage()) throw std::runtime_error("no storage");
    }});
  };
  renewOnAnotherThread();
  {
    const std::lock_guard lock(layer.drawablesLock());
    layer.procs().updateWindowOrigin(layer.context());
  }
  renewOnAnotherThread();

  GlBuffers& buffers = layer.part<GlBuffers>();
  buffers.copyPixels({2, 2, 4, 4}, 12, 12, GlBuffers::Copy::PLAIN, GL_COLOR, GlBuffers::CopyEntry::BLIT_ONLY);
  EXPECT_TRUE(buffers.copyLeftToLayer) << "the copy met storage of which the context has no view";
  EXPECT_FALSE(textures.copyFromBuffer(texture, {2, 2, 4, 4}, 0, 0));
  layer.finish();
  EXPECT_EQ(system.kernel.problems(), std::vector<std::string>{});

  ASSERT_TRUE(layer.takeNewViews() && drawsInto(layer, 1));
  layer.finish();
  EXPECT_EQ(surfaceBuffers(system.kernel), static_cast<u32>(std::popcount(window.framebuffer.presentMask)));
  layer.destroyContext();
}

INSTANTIATE_TEST_SUITE_P(Families, NewStorage, testing::Values(norl3d::PlatformId::P4, norl3d::PlatformId::P8),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param)); });

}  // namespace
}  // namespace testkit
