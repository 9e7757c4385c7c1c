#pragma once

#include "norl3d/compiler/scheduler/sched_graph.h"
#include "norl3d/compiler/scheduler/scheduler_settings.h"

namespace norl3d {

// Shortens the critical path by moving values that die within the block to free registers, so that their writers no
// longer wait for the readers of what was there before. The nodes' delays must be known. Answers the number of renames.
//
// The chip allocates registers in groups of 16, so those between `highestRegisterUsed` and the end of its group are
// free.
[[nodiscard]] u32 renameRegisters(SchedGraph& graph, u32 highestRegisterUsed, const SchedulerSettings& settings);

}  // namespace norl3d
