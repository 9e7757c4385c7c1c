#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/chip/chip.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/test_layer.h"
#include "testkit/support/seeds.h"

// What the tests of contexts on threads of their own share: a process whose batches a chip runs, contexts with windows
// of their own, one triangle, and the works run on threads of their own or in turns on one.
namespace testkit {

using Frame = std::vector<u32>;

// A triangle with its right angle at (left, bottom) in window coordinates and legs `size` long, whose corners are
// shaded by `shade`, and whose second and third corners take texture coordinates (1, 0) and (0, 1) on unit 0.
inline dev::DrawResult drawTriangle(GlLayer& layer, float left, float bottom, float size, float shade = 1) {
  const GlVertex corners[] = {
      {.position = {left, bottom, 0.5f, 1}, .color = {shade, 0.5f, 0.25f, 1}},
      {.position = {left + size, bottom, 0.5f, 1}, .color = {0.25f, shade, 0.5f, 1}, .texCoords = {Vec4{1, 0, 0, 1}}},
      {.position = {left, bottom + size, 0.5f, 1}, .color = {0.5f, 0.25f, shade, 1}, .texCoords = {Vec4{0, 1, 0, 1}}},
  };
  return layer.part<GlDrawing>().drawTransformed(dev::PrimitiveMode::TRIANGLES, corners,
                                                 GlDrawing::COLORED | dev::texCoordField(0, 2));
}

// The steps that one thread's work has taken, for another thread to pause by. A pause of so many yields lasts as long
// as the scheduler makes it, up to a whole slice of the processor a yield on a busy machine; one that also ends once
// the work has taken its steps lasts no longer than that work, however busy the machine. Relaxed, so that the pacing
// orders nothing between the threads that the library does not.
class Progress {
 public:
  void step() { steps_.fetch_add(1, std::memory_order_relaxed); }
  u64 steps() const { return steps_.load(std::memory_order_relaxed); }

  // Yields at most `yields` times, and none once the work has taken `until` steps in all.
  void pause(u32 yields, u64 until) const {
    for (; yields > 0 && steps() < until; --yields) std::this_thread::yield();
  }

 private:
  std::atomic<u64> steps_ = 0;
};

// A context that is current in a window of its own.
class WindowedContext {
 public:
  WindowedContext(GlProcess& process, const WindowFormat& format, WindowedContext* sharesWith = nullptr)
      : window(process, format), layer(process, sharesWith ? &sharesWith->layer : nullptr) {
    if (!window.open() || !layer.createContext() || !layer.makeCurrent(window)) throw std::runtime_error("no context");
  }
  ~WindowedContext() { layer.destroyContext(); }

  GlWindow window;
  GlLayer layer;
};

// One run of a test: a kernel driver whose batches a chip runs, and a process attached to it. At its end, once the
// contexts and windows of the run have gone, it checks that the kernel driver saw no misuse and has all its memory
// back. A fault may leave the library waiting for the chip, or a thread waiting for its partner, or the library going
// round for good on the test's own thread: a run that has not ended soon after a failure, or in time at all, wherever
// it stands, ends the whole test program rather than hang it.
class ThreadedRun {
 public:
  // `prepare` changes the settings before the attach.
  explicit ThreadedRun(norl3d::PlatformId family, const std::function<void(dev::DevSettings&)>& prepare = {})
      : kernel(family), chip(kernel) {
    if (prepare) prepare(process.settings);
    if (!process.attach(devProcessAttach)) throw std::runtime_error("no attach");
    kernel.onDraw = [this](const Packet& primitive) { chip.draw(primitive); };
  }
  ~ThreadedRun() {
    kernel.onDraw = nullptr;
    process.detach();
    const OutsideLibrary outside;
    EXPECT_EQ(kernel.problems(), std::vector<std::string>{});
    EXPECT_EQ(kernel.leaks(), std::vector<std::string>{});
  }

  // Runs each work on a thread of its own, which ends as an application's thread does, with its detach. A work that
  // throws fails the test.
  void onThreads(const std::vector<std::function<void()>>& works) {
    std::vector<std::thread> threads;
    for (const std::function<void()>& work : works) {
      threads.emplace_back([&] {
        try {
          work();
        } catch (const std::exception& error) {
          ADD_FAILURE() << "a thread ended with: " << error.what();
          watchdog_.noteFailure();
        }
        process.record.entries.threadDetach(process.record);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }

  // The same works step by step, each step taken by each work in turn, as one thread that draws for them all would.
  static void inTurns(u32 steps, const std::vector<std::function<void(u32 step)>>& works) {
    for (u32 step = 0; step < steps; ++step) {
      for (const auto& work : works) work(step);
    }
  }

  KernelDriver kernel;
  GlProcess process;
  Chip chip;

 private:
  class Watchdog {
   public:
    Watchdog()
        : test_(testing::UnitTest::GetInstance()->current_test_info()->name()),
          failuresBefore_(failures()),
          thread_([this] { watch(); }) {}
    ~Watchdog() {
      {
        const std::lock_guard lock(mutex_);
        done_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }

    void noteFailure() {
      {
        const std::lock_guard lock(mutex_);
        failed_ = true;
      }
      changed_.notify_all();
    }

   private:
    using Seconds = std::chrono::seconds;
    // Well beyond what a run takes under the thread sanitizer, or beside three busy processes a core, where the
    // longest takes under half a minute.
    static Seconds limit() { return Seconds(isLongRun() ? 900 : 300); }
    static constexpr Seconds AFTER_FAILURE{10};
    static constexpr std::chrono::milliseconds POLL{250};

    static int failures() {
      return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    // A check that fails on any thread counts as a failure too: it may have left its thread's partner waiting.
    void watch() {
      std::unique_lock lock(mutex_);
      const auto start = std::chrono::steady_clock::now();
      std::optional<std::chrono::steady_clock::time_point> failedAt;
      while (!changed_.wait_for(lock, POLL, [&] { return done_; })) {
        const auto now = std::chrono::steady_clock::now();
        if (!failedAt && (failed_ || failures() > failuresBefore_)) failedAt = now;
        if (failedAt && now - *failedAt > AFTER_FAILURE) giveUp("after a failure");
        if (now - start > limit()) giveUp("in time");
      }
    }

    [[noreturn]] void giveUp(const char* when) {
      std::fprintf(stderr, "%s: the run has not ended %s\n", test_.c_str(), when);
      std::fflush(stderr);
      std::_Exit(EXIT_FAILURE);
    }

    std::string test_;
    int failuresBefore_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool failed_ = false;
    std::thread thread_;
  };

  // Watches until the checks at the run's end are done.
  Watchdog watchdog_;
};

}  // namespace testkit
