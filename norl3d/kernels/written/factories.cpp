/*
 * Both factories here clear the caller's pointer and return a failure status, without looking at
 * their other arguments.
 */
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

Status createClipKernel(const KernelTarget&, const ClipKernelKey&, RefPtr<ClipKernel>& out) {
  out.reset();
  return STATUS_UNSUPPORTED_PLATFORM;
}

Status createAuxKernel(const KernelTarget&, AuxKernelMode, RefPtr<UnitKernel>& out) {
  out.reset();
  return STATUS_OUT_OF_MEMORY;
}

}  // namespace norl3d
