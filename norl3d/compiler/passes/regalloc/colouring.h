#pragma once

#include <vector>

#include "norl3d/compiler/passes/regalloc/interference_graph.h"
#include "norl3d/compiler/passes/regalloc/spill_ranks.h"

namespace norl3d {

// The outcome of one attempt.
struct Colouring {
  std::vector<u32> registerMap;  // by value: its register or flag register, or NO_NUMBER
  std::vector<u32> spillSet;     // the runs that got none, but for those that spilling cannot make shorter
  bool needMoreRegisters = false;
  bool flagOverflow = false;
};

// Optimistic colouring over weighted degrees: a run is given up only when its neighbours really leave it no room.
// Each run takes the lowest aligned registers that are free.
Colouring colourValues(const InterferenceGraph& graph, const SpillRanks& ranks, u32 registers, u32 flagRegisters);

}  // namespace norl3d
