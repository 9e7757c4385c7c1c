#pragma once

#include "norl3d/compiler/native/kernel_buffer.h"

namespace norl3d {

// Compacts the instructions that allow it, packs the code towards the front of its buffer, zeroes the rest and aims
// every jump anew. Code with a jump that cannot be followed is left as it is, which is no failure; after a failure it
// is unchanged too.
Status finishNativeStream(PlatformId platform, KernelBuffer& code);

}  // namespace norl3d
