#pragma once

#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/kernels/stage_kernels.h"

// The steps of numbering a layout's registers that all stages of platform 8 share. `units` is the number of IL
// registers in one of the chip.
namespace norl3d {

// One register for each pair of pushed constants that the program reads.
void takeConstantPairs(PayloadLayout& layout, const TokenProgram& program, KernelFactsP8& facts, u32 units = 1);

// Ends the payload with the return stack, and with a slot for the return address of each function that cannot recurse.
void takeReturnSlots(PayloadLayout& layout, const TokenProgram& program, const KernelLimits& limits, u32 units = 1);

}  // namespace norl3d
