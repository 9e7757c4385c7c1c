#pragma once

#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/regalloc/register_budget.h"

namespace norl3d {

class KernelCodeEmitter;
class PayloadLayout;
struct KernelLimits;

// A kernel is compiled in three calls: buildIlProgram, compileIlProgram and emitProgramCode. None of them throws.

// Optimises the program and gives every operand its final registers. Spills take scratch rows of the layout.
// When the budget forbids spilling and `usage.noCode` comes back set, the program must be thrown away.
Status compileIlProgram(IlProgram& program, Translator& translator, PayloadLayout& layout, const KernelLimits& limits,
                        const RegisterBudget& budget, RegisterUsage& usage);

// Appends the native code of every function, and tells the emitter where each block ends.
Status emitProgramCode(const IlProgram& program, KernelCodeEmitter& emitter);

}  // namespace norl3d
