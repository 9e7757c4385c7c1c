#pragma once

#include <algorithm>
#include <vector>

#include "platform/types.h"

namespace norl3d {

class IlInstruction;

// Registers and flags share one space of numbers; a number names one or the other, never both.
using NumberList = std::vector<u32>;

constexpr u32 NO_NUMBER = ~0u;
constexpr u32 NO_BLOCK = ~0u;

// A basic block. Blocks refer to each other by their index in the function, which is their order in the code.
//
// The chip runs structured flow by masking channels, so the thread passes through a then-part on its way to the
// else-part and goes on after a BREAK. Every block therefore has the next one as a successor, and the jumps that
// single channels take are further edges.
struct IlBlock {
  u32 predecessorPosition(u32 block) const {
    return static_cast<u32>(std::ranges::find(predecessors, block) - predecessors.begin());
  }

  // Input k of a phi comes from predecessor k. In a subroutine's entry block it comes from call site k.
  std::vector<IlInstruction*> phis;
  std::vector<IlInstruction*> instructions;
  std::vector<u32> predecessors;
  std::vector<u32> successors;
  // The later blocks at whose start channels may be waiting, switched off, while this block runs.
  std::vector<u32> resumeBlocks;

  // Unordered. What the block's own phis read is live out of the predecessors only.
  NumberList liveIn;
  NumberList liveOut;
};

}  // namespace norl3d
