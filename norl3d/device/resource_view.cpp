/*
 * Builds the views through which shaders and render targets see a resource. The four public
 * factories fill in the range for their own sort of resource and leave the other range empty, then
 * go through createView, which validates kind and format. A finished view keeps both for life;
 * retarget changes only its resource and buffer range.
 */
#include "norl3d/device/resource_view.h"

namespace norl3d {
namespace {

Status createView(ResourceKind kind, SurfaceFormat format, const SurfaceRange& surface, const BufferRange& buffer,
                  Resource* resource, RefPtr<ResourceView>& out) {
  // A refusal also clears the caller's pointer, so no earlier view stays in it.
  if (!isValid(format) || kind == ResourceKind::NONE) {
    out.reset();
    return STATUS_INVALID;
  }
  return createObject<ResourceView>(out, kind, format, surface, buffer, resource);
}

}  // namespace

void ResourceView::retarget(Resource* resource, const BufferRange& range) {
  resource_ = resource;
  buffer_ = range;
  changed = true;
}

Status createSurfaceView(ResourceKind kind, SurfaceFormat format, SurfaceRange range, Resource* resource,
                         RefPtr<ResourceView>& out) {
  // The range is a by-value copy, so forcing one row here leaves the caller's range alone.
  if (kind == ResourceKind::SURFACE) range.height = 1;
  // Any other kind becomes NONE, which createView refuses.
  return createView(isSurfaceKind(kind) ? kind : ResourceKind::NONE, format, range, {}, resource, out);
}

Status createBufferView(SurfaceFormat format, u32 offset, u32 elementCount, Resource* resource,
                        RefPtr<ResourceView>& out) {
  return createView(ResourceKind::BUFFER, format, {}, {offset, elementCount}, resource, out);
}

Status createConstantBufferView(u32 offset, u32 elementCount, Resource* resource, RefPtr<ResourceView>& out) {
  return createView(ResourceKind::CONSTANT_BUFFER, SurfaceFormat::RGBA32_FLOAT, {}, {offset, elementCount}, resource,
                    out);
}

Status createTypedBufferView(u32 elementStride, u32 offset, u32 elementCount, Resource* resource,
                             RefPtr<ResourceView>& out) {
  return createView(ResourceKind::TYPED_BUFFER, SurfaceFormat::UNKNOWN, {}, {offset, elementCount, elementStride},
                    resource, out);
}

}  // namespace norl3d
