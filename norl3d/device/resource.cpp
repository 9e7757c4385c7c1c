/*
 * Builds reference-counted descriptions of GPU memory, refusing a kind that does not fit the
 * description and resetting layout fields by kind.
 */
#include "norl3d/device/resource.h"

namespace norl3d {

Status createBufferResource(ResourceKind kind, u64 gpuAddress, u32 sizeBytes, RefPtr<Resource>& out) {
  // Reset before the check, so a refused kind leaves the caller with null, not with an earlier
  // resource.
  out.reset();
  if (!isBufferKind(kind)) return STATUS_INVALID;
  return createObject<Resource>(out, kind, gpuAddress, sizeBytes);
}

Status createSurfaceResource(ResourceKind kind, u64 gpuAddress, SurfaceLayout layout, RefPtr<Resource>& out) {
  out.reset();
  if (!isSurfaceKind(kind)) return STATUS_INVALID;
  if (kind != ResourceKind::TEXTURE) layout.textureFlag = 0;
  if (kind == ResourceKind::SURFACE) layout.height = 1;
  if (kind == ResourceKind::SURFACE || kind == ResourceKind::VOLUME_TEXTURE) {
    layout.sampleCount = 1;
    layout.sampleLayout = 0;
  }
  return createObject<Resource>(out, kind, gpuAddress, layout);
}

}  // namespace norl3d
