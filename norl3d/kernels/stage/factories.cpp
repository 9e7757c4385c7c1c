#include "norl3d/kernels/stage/vs_il_kernel.h"
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

Status createVsKernel(const KernelTarget& target, const TokenProgram* program, const VertexKey& key,
                      RefPtr<VsKernel>& out) {
  if (target.platform == PlatformId::P7) return createObject<VsIlKernelP7>(out, target, program, key);
  out.reset();
  return STATUS_OUT_OF_MEMORY;
}

Status createGsKernel(const KernelTarget&, const GeometryPrograms&, const GsKernelKey&, bool, RefPtr<GsKernel>& out) {
  out.reset();
  return STATUS_OUT_OF_MEMORY;
}

}  // namespace norl3d
