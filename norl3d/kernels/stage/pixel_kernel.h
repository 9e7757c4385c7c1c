#pragma once

#include <optional>

#include "norl3d/kernels/stage/pixel_widths.h"

namespace norl3d {

// The factory of stage_kernels.h with other than the driver's settings.
Status createPsKernel(const KernelTarget& target, const FragmentTokenProgram* program, const PsKernelKey& key,
                      const PixelCompileSettings& settings, RefPtr<PsKernel>& out);

// Counts the render targets too, of which a kernel writes at least one.
u32 pixelBindingTableEntryCount(const BindingTableLayout& bindings, const FragmentTokenProgram& program);

// The bytes of scratch that each thread is given for `rows`; none when that is more than the pixel unit can be told.
std::optional<u32> pixelScratchSize(const KernelTarget& target, u32 rows);

}  // namespace norl3d
