#pragma once

#include <vector>

#include "norl3d/compiler/passes/il_block.h"

namespace norl3d {

class IlProgram;

// Fills `mustWritten` of every subroutine: what a CALL of it overwrites whichever way it goes, callees included.
void solveProgramDataflow(IlProgram& program);

// What one function touches, as sorted lists.
struct ReadWriteSets {
  NumberList bodyReads;
  NumberList bodyWrites;
  NumberList allReads;  // these two with everything that it calls, directly or not
  NumberList allWrites;
  bool isRecursive = false;
};

// One entry for each function.
std::vector<ReadWriteSets> computeReadWriteSets(const IlProgram& program);

}  // namespace norl3d
