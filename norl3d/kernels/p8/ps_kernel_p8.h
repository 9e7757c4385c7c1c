/*
 * Offers platform 8's pixel kernel factory with caller-chosen compile settings, in one form that
 * reports a program's excess and one that does not.
 */
#pragma once

#include "norl3d/kernels/stage/pixel_widths.h"

namespace norl3d {

// The factory of stage_kernels.h with other than the driver's settings.
Status createPsKernelP8(const KernelTarget& target, const FragmentTokenProgram* program, const PixelStateKeyP8& key,
                        const PixelCompileSettings& settings, RefPtr<PsKernelP8>& out, ProgramExcess& excess);
inline Status createPsKernelP8(const KernelTarget& target, const FragmentTokenProgram* program,
                               const PixelStateKeyP8& key, const PixelCompileSettings& settings,
                               RefPtr<PsKernelP8>& out) {
  // The excess is dropped here, so a caller of this form learns of it only as a failed status.
  ProgramExcess excess;
  return createPsKernelP8(target, program, key, settings, out, excess);
}

}  // namespace norl3d
