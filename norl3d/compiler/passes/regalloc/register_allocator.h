#pragma once

#include "norl3d/compiler/passes/regalloc/register_budget.h"
#include "norl3d/core/status.h"

namespace norl3d {

class IlProgram;
class PayloadLayout;
class Translator;

// Takes the program from single-assignment form, with valid live sets, to final registers. It uses the fewest steps
// of the budget that will do, and spills only when the whole budget or the flag registers do not suffice.
// STATUS_INVALID when not even spilling can make the program fit.
Status allocateRegisters(IlProgram& program, Translator& translator, PayloadLayout& layout,
                         const RegisterBudget& budget, RegisterUsage& usage);

}  // namespace norl3d
