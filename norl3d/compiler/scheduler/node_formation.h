#pragma once

#include "norl3d/compiler/scheduler/sched_graph.h"

namespace norl3d {

// Groups a block's instructions into the graph's nodes, and notes whether the block may be reordered at all.
void formNodes(PlatformId platform, std::span<NativeInstruction> code, SchedGraph& graph);

}  // namespace norl3d
