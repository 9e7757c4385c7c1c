#pragma once

#include <span>

#include "norl3d/compiler/passes/regalloc/value_table.h"
#include "norl3d/core/status.h"

namespace norl3d {

class IlProgram;
class PayloadLayout;
class Translator;

// Makes the runs of `spillSet` live only for an instant: each definition is saved at once and each reader gets a reload
// of its own, all under new numbers. Registers go to scratch rows taken from the layout, flags to registers.
// The live sets and `values` are stale afterwards.
Status insertSpillCode(IlProgram& program, Translator& translator, PayloadLayout& layout, const ValueTable& values,
                       std::span<const u32> spillSet);

// Once the operands name final registers: drops the reloads of what a register or flag of the same block still holds,
// or makes them copies.
void eliminateRedundantReloads(IlProgram& program, u32 registers, u32 flagRegisters);

}  // namespace norl3d
