#pragma once

#include "norl3d/mlib/flags.h"

namespace norl3d {

// The passes that a compile may do without.
enum class CompileOption : u32 {
  ELIMINATE_COMMON_SUBEXPRESSIONS = 1 << 0,
  MERGE_DIRECT_CONSTANT_LOADS = 1 << 1,
  MERGE_INDEXED_CONSTANT_LOADS = 1 << 2,
  FOLD_REPLICATES = 1 << 3,
  PROPAGATE_COPIES = 1 << 4,
  REORDER_FOR_LATENCY = 1 << 5,
  FORWARD_TO_MESSAGES = 1 << 6,
  COALESCE_COPIES = 1 << 7,  // and partial writes
  COALESCE_SPLITS = 1 << 8,
  COALESCE_JOINS = 1 << 9,
  LOWER_SCALAR_CONSTANT_LOADS = 1 << 10,
  SCHEDULE = 1 << 11,
  RENAME_WHILE_SCHEDULING = 1 << 12,
};
using CompileOptions = Flags<CompileOption>;

// What every kernel is compiled with: all but the last four.
constexpr CompileOptions DEFAULT_COMPILE_OPTIONS = CompileOptions::fromBits(0x1FF);

}  // namespace norl3d
