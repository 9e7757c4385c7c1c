#pragma once

#include "norl3d/compiler/passes/regalloc/register_classes.h"
#include "norl3d/compiler/passes/regalloc/value_table.h"
#include "norl3d/core/status.h"

namespace norl3d {

class IlProgram;

// Leaves single-assignment form: deletes the phis and puts the numbers of each into one class. No copies are needed,
// because no pass lets two members of a web live at once.
void joinPhiWebs(IlProgram& program, RegisterClasses& classes);

// Gives each class that occurs a value, densely and so that every operand names consecutive values, and rewrites the
// operands and live sets with them. Moves that this makes empty are deleted. STATUS_INVALID when operands contradict
// each other, by naming one number as a flag and as a register, or beside two different neighbours.
Status numberValues(IlProgram& program, RegisterClasses& classes, ValueTable& values);

}  // namespace norl3d
