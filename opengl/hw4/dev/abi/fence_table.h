#pragma once

#include "norl3d/mlib/arithmetic.h"
#include "platform/types.h"

namespace dev {

// Shared with the kernel driver, which advances the entries while the process runs. The low bits of a batch's stamp
// name the entry that tracks it.
struct FenceTable {
  static constexpr u32 SIZE = 512;

  struct Slot {
    volatile u32 submitted;
    volatile u32 completed;
  };
  Slot slots[SIZE];

  const Slot& slotOf(u32 stamp) const { return slots[stamp % SIZE]; }

  // Stamp 0 stands for "no batch".
  bool isPending(u32 stamp) const {
    const Slot& slot = slotOf(stamp);
    const u32 completed = slot.completed;
    return stamp != 0 && stamp != completed && norl3d::inWindow(stamp, completed, slot.submitted);
  }
};
static_assert(sizeof(FenceTable) == 4096);

}  // namespace dev
