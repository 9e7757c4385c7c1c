#pragma once

#include "norl3d/compiler/scheduler/block_scheduler.h"
#include "norl3d/compiler/scheduler/schedule_kernel.h"

namespace norl3d {

struct ScheduledKernel {
  const KernelToSchedule& kernel;
  u32 serial;
  std::span<const BlockScheduler> blocks;
};

// Writes the files that the settings ask for, the only ones that the library ever writes. What cannot be written is
// left out without a word: a dump never fails a compile.
void writeSchedulerDumps(const ScheduledKernel& job, const SchedulerSettings& settings) noexcept;

}  // namespace norl3d
