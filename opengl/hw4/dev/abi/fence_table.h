#pragma once

#include <atomic>
#include <cstddef>

#include "norl3d/mlib/arithmetic.h"
#include "platform/types.h"

namespace dev {

// Shared with the kernel driver, which advances the entries while the process runs, on threads of its own. The low
// bits of a batch's stamp name the entry that tracks it.
struct FenceTable {
  static constexpr u32 SIZE = 512;

  // The kernel driver writes each word whole, and a stamp's `submitted` before its `completed`. So `completed` is read
  // first: a stamp then reads as pending only if it was pending at some moment between the two reads, and a stamp
  // pending throughout reads as pending. The acquire orders what the chip wrote for a batch before the test that finds
  // it done.
  struct Slot {
    u32 submitted;
    u32 completed;

    u32 loadSubmitted() const { return load(submitted); }
    u32 loadCompleted() const { return load(completed); }
    // No batch of the entry's context is pending.
    bool isIdle() const {
      const u32 done = loadCompleted();
      return done == loadSubmitted();
    }

   private:
    static u32 load(const u32& word) { return std::atomic_ref(const_cast<u32&>(word)).load(std::memory_order_acquire); }
  };
  Slot slots[SIZE];

  const Slot& slotOf(u32 stamp) const { return slots[stamp % SIZE]; }

  // Stamp 0 stands for "no batch".
  bool isPending(u32 stamp) const {
    if (stamp == 0) return false;
    const Slot& slot = slotOf(stamp);
    const u32 completed = slot.loadCompleted();
    return stamp != completed && norl3d::inWindow(stamp, completed, slot.loadSubmitted());
  }
};
static_assert(sizeof(FenceTable) == 4096);
static_assert(offsetof(FenceTable::Slot, submitted) == 0 && offsetof(FenceTable::Slot, completed) == 4);
static_assert(std::atomic_ref<u32>::is_always_lock_free);

}  // namespace dev
