#pragma once

#include <vector>

#include "norl3d/compiler/passes/regalloc/interference_graph.h"

namespace norl3d {

class IlProgram;

// The graph for colouring. The program's operands and live sets name values.
InterferenceGraph buildInterferenceGraph(const IlProgram& program, const ValueTable& values);

// The graph for coalescing: only the edges among the `wanted` values, which are usually few.
InterferenceGraph buildCoalescingGraph(const IlProgram& program, const ValueTable& values,
                                       const std::vector<bool>& wanted);

}  // namespace norl3d
