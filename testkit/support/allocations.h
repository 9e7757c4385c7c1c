#pragma once

#include <optional>
#include <unordered_map>

#include "platform/posix_hooks.h"

namespace testkit {

// Watches the process's allocations while it lives, and can make them fail. Watches nest; only the innermost sees.
class AllocationWatch final : private platform::MemoryHook {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // Fails one allocation, after letting `count` more succeed.
  void failAfter(u64 count) { failures_ = {attempts_ + count, attempts_ + count}; }
  // Fails every allocation, after letting `count` more succeed.
  void failAllAfter(u64 count) { failures_ = {attempts_ + count, ~u64{0}}; }
  void stopFailing() { failures_.reset(); }

  [[nodiscard]] u64 attempts() const { return attempts_; }
  [[nodiscard]] bool hasFailed() const { return hasFailed_; }
  // These count what was allocated under this watch.
  [[nodiscard]] std::size_t liveBlocks() const { return sizes_.size(); }
  [[nodiscard]] u64 liveBytes() const { return liveBytes_; }
  [[nodiscard]] u64 peakBytes() const { return peakBytes_; }

 private:
  struct Range {
    u64 first;
    u64 last;
  };

  bool admit(std::size_t size) override;
  void allocated(void* block, std::size_t size) override;
  void released(void* block) override;

  std::unordered_map<void*, std::size_t> sizes_;
  std::optional<Range> failures_;
  platform::MemoryHook* previous_;
  u64 attempts_ = 0;
  u64 liveBytes_ = 0;
  u64 peakBytes_ = 0;
  bool hasFailed_ = false;
  bool bookkeeping_ = false;
};

// The stand-ins share the process's operator new with the library. While one of these lives, allocations are the
// world's, not the library's: no watch counts them and none fails them. It holds for the thread that made it.
class OutsideLibrary {
 public:
  OutsideLibrary() : previous_(active_) { active_ = true; }
  ~OutsideLibrary() { active_ = previous_; }
  OutsideLibrary(const OutsideLibrary&) = delete;
  OutsideLibrary& operator=(const OutsideLibrary&) = delete;

  [[nodiscard]] static bool active() { return active_; }

 private:
  friend class InsideLibrary;
  static inline thread_local bool active_ = false;  // each thread is in or out of the library on its own
  bool previous_;
};

// Lifts an `OutsideLibrary` for the length of a call into the library.
class InsideLibrary : private OutsideLibrary {
 public:
  InsideLibrary() { active_ = false; }
};

}  // namespace testkit
