#pragma once

#include <atomic>
#include <span>

#include "norl3d/compiler/native/instruction.h"
#include "norl3d/compiler/native/isa.h"
#include "norl3d/compiler/scheduler/scheduler_settings.h"
#include "norl3d/core/compile_options.h"
#include "norl3d/core/platform_desc.h"
#include "norl3d/core/status.h"

namespace norl3d {

enum class KernelKind : u32 { NONE = 0, VS = 1, GS = 2, CLP = 3, SF = 4, PS8 = 5, PS16 = 6, PS32 = 7 };

// Native code whose jumps and dependency hints are in place, and which is not compacted yet.
struct KernelToSchedule {
  PlatformId platform{};
  KernelKind kind = KernelKind::NONE;
  std::span<NativeInstruction> code;
  // The index of each basic block's last instruction, rising. Code behind the last of them keeps its order.
  std::span<const u32> blockEnds;
  u32 sourceInstructionCount = 0;      // of the token program, for the dumps
  u32 registerCount = isa::GRF_COUNT;  // that a thread is given; renaming stays below
};

// The number of the latest kernel that reached the scheduler; the first is 1. The filter and the dumps go by it.
extern std::atomic<u32> schedKernelSerial;

// Reorders the instructions within each block to hide their latencies. It does so on platform 6 only, and only with
// CompileOption::SCHEDULE. On failure the code is as it was.
Status scheduleKernel(const KernelToSchedule& kernel, CompileOptions options, const SchedulerSettings& settings = {});

}  // namespace norl3d
