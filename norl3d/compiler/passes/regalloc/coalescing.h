#pragma once

#include "norl3d/compiler/passes/regalloc/value_table.h"
#include "norl3d/core/status.h"

namespace norl3d {

class IlProgram;

// Gives the two ends of copies, partial writes, splits and joins the same values where they do not interfere, as far
// as the program's options ask. The program and `values` come back renumbered, without the moves that became empty.
Status coalesceValues(IlProgram& program, ValueTable& values);

}  // namespace norl3d
