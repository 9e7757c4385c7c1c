/*
 * Refuses every request for a fragment program kernel and clears the caller's pointer.
 */
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

Status createFragmentProgramKernel(const KernelTarget&, const DeviceLimits&, const FragmentTokenProgram*,
                                   RefPtr<KernelProgram>& out) {
  out.reset();
  return STATUS_UNSUPPORTED_PLATFORM;
}

}  // namespace norl3d
