/*
 * Chooses the class of a vertex or geometry kernel by the target's platform. Vertex kernels differ
 * in class between platforms, while one geometry class serves them all and looks at the platform
 * itself.
 */
#include "norl3d/kernels/stage/gs_il_kernel.h"
#include "norl3d/kernels/stage/vs_il_kernel.h"
#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/kernels/vertex/vs_direct_kernel.h"

namespace norl3d {

Status createVsKernel(const KernelTarget& target, const TokenProgram* program, const VertexKey& key,
                      RefPtr<VsKernel>& out) {
  switch (target.platform) {
    case PlatformId::P3: return createObject<VsDirectKernelP3>(out, target, program, key);
    case PlatformId::P4:
    case PlatformId::P6: return createObject<VsDirectKernelP46>(out, target, program, key);
    case PlatformId::P7: return createObject<VsIlKernelP7>(out, target, program, key);
    // Platform 8 ends here too: its vertex kernels have a base class of their own and come from
    // createVsKernelP8. The reset keeps a caller from holding on to an earlier kernel.
    default: out.reset(); return STATUS_OUT_OF_MEMORY;
  }
}

Status createGsKernel(const KernelTarget& target, const GeometryPrograms& programs, const GsKernelKey& key,
                      bool countPrimitives, RefPtr<GsKernel>& out) {
  switch (target.platform) {
    case PlatformId::P3:
    case PlatformId::P4:
    case PlatformId::P6:
    case PlatformId::P7: return createObject<GsIlKernel>(out, target, programs, key, countPrimitives);
    default: out.reset(); return STATUS_OUT_OF_MEMORY;
  }
}

}  // namespace norl3d
