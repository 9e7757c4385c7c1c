#pragma once

#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/kernels/kernel_program.h"

// The steps of numbering a layout's registers that do not depend on the stage.
namespace norl3d {

class TokenProgram;
class VertexPayloadLayout;

// The URB is read and sized in pairs of rows.
constexpr u32 pairsOf(u32 rows) { return (rows + 1) / 2; }

LayoutCounts layoutCountsOf(const TokenProgram& program);

// The return addresses that a program may have to keep at once. It must have been split into functions.
u32 callDepthOf(const TokenProgram& program);

// The stack of return addresses, in the payload. A program that calls nothing gets none. Here
// and below, `units` is the number of IL registers in one of the chip.
void takeReturnStack(PayloadLayout& layout, const TokenProgram& program, const KernelLimits& limits, u32 units = 1);

// The next register of the payload holds the pushed constants 2 * pair and 2 * pair + 1.
void takeConstantPair(PayloadLayout& layout, u32 pair, u32 units);

// Adds the program's pushed constants, a pair to a register, to the groups that `facts` has counted so far. The groups
// are one run, so unused pairs are left out only at its start, and only if `skipsLeadingPairs`.
void takeConstantGroups(PayloadLayout& layout, const TokenProgram& program, UnitFacts& facts, bool skipsLeadingPairs,
                        u32 units = 1);

// Gives every temporary array its scratch rows.
void reserveTempArrays(PayloadLayout& layout, const TokenProgram& program, u32 rowsPerElement = 1);

// A register for each input of a vertex program, and scratch rows if any is indexed.
void takeVertexInputs(VertexPayloadLayout& layout, const TokenProgram& program);

// The temporaries, temporary arrays and outputs of a vertex or geometry program. The payload must be complete.
void numberProgramRegisters(VertexPayloadLayout& layout, const TokenProgram& program);

}  // namespace norl3d
