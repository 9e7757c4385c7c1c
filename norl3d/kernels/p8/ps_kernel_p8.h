#pragma once

#include "norl3d/kernels/stage/pixel_widths.h"

namespace norl3d {

// The factory of stage_kernels.h with other than the driver's settings.
Status createPsKernelP8(const KernelTarget& target, const FragmentTokenProgram* program, const PixelStateKeyP8& key,
                        const PixelCompileSettings& settings, RefPtr<PsKernelP8>& out);

}  // namespace norl3d
