#pragma once

#include <limits>

#include "platform/types.h"

namespace norl3d {

// The scheduler's built-in switches. Most are there to corner a fault in it: dump, then narrow down to one kernel, one
// block and one rename.
struct SchedulerSettings {
  static constexpr u32 NO_LIMIT = std::numeric_limits<u32>::max();
  enum class DumpLevel { NONE, TIMING, TIMING_AND_SUMMARY };

  bool schedEnable = true;
  bool schedPixelMode = true;  // pixel kernels may have their registers renamed

  DumpLevel schedDumpLevel = DumpLevel::NONE;
  bool schedDagDump = false;
  const char* dumpFolder = "\\Vexel\\NORL3D\\";

  // With the filter on, only these kernel serials and these blocks of them are reordered.
  bool schedKernelFilter = false;
  u32 schedKernelFirst = 0;
  u32 schedKernelLast = NO_LIMIT;
  u32 schedBlockFirst = 0;
  u32 schedBlockLast = NO_LIMIT;

  u32 schedStepLimit = NO_LIMIT;  // renames in one block
  u32 schedNodeLimit = NO_LIMIT;  // definitions that one rename moves; 0 is no limit either
  bool schedKeepOrder = false;    // a block with renames keeps its order

  [[nodiscard]] bool dumpsAnything() const { return schedDagDump || schedDumpLevel != DumpLevel::NONE; }
};

}  // namespace norl3d
