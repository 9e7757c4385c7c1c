#pragma once

#include "norl3d/compiler/il/pixel_layout.h"
#include "norl3d/core/kernel_keys.h"
#include "norl3d/kernels/kernel_program.h"

namespace norl3d {

class FragmentTokenProgram;

// Numbers the payload of a pixel thread of platforms 3 to 7: the header, the registers of each half, the pushed
// constants, the planes of the setup entry, and the return stack. Sets the facts that tell the unit about them.
void takePixelPayload(PixelCompileLayout& layout, const FragmentTokenProgram& program, const PsKernelKey& key,
                      bool usesSourceDepth, const KernelLimits& limits, UnitFacts& facts);

// Numbers everything behind the payload, and reserves the scratch rows of what the program indexes.
void numberPixelRegisters(PixelCompileLayout& layout, const FragmentTokenProgram& program);

}  // namespace norl3d
