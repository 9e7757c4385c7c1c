#pragma once

#include <vector>

#include "platform/types.h"

namespace norl3d {

class IlProgram;

// How little there is to gain from spilling a value. The higher ranks are coloured first.
enum class SpillRank : u8 {
  ORDINARY,
  SHORT_LIVED,  // read before any other value dies, or not at all
  SPILL_TEMPORARY,
};

// By value.
using SpillRanks = std::vector<SpillRank>;

// The program's operands and live sets name values.
SpillRanks rankSpillCandidates(const IlProgram& program);

}  // namespace norl3d
