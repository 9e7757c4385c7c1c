/*
 * Describes the memory at a device address as a resource, describes a view of it, and enters the
 * view in the render context, giving NO_HANDLE as soon as a description fails.
 */
#include "opengl/hw4/dev/texture/surface_views.h"

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/resource_view.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using namespace norl3d;

Handle devCreateSurfaceView(DevContext& context, ResourceKind kind, u32 deviceAddress, const SurfaceLayout& layout,
                            SurfaceFormat format, u32 lastLevel) {
  // The last slice is inclusive: a depth of 6 gives slices 0 to 5.
  const SurfaceRange range{
      .width = layout.width, .height = layout.height, .lastMip = lastLevel, .lastSlice = layout.depth - 1};
  return devCreateSurfaceView(context, kind, deviceAddress, layout, format, range);
}

Handle devCreateSurfaceView(DevContext& context, ResourceKind kind, u32 deviceAddress, const SurfaceLayout& layout,
                            SurfaceFormat format, const SurfaceRange& range) {
  // Both references are dropped on return, and the caller gets just the handle.
  RefPtr<Resource> resource;
  RefPtr<ResourceView> view;
  if (createSurfaceResource(kind, deviceAddress, layout, resource).failed()) return NO_HANDLE;
  if (createSurfaceView(kind, format, range, resource.get(), view).failed()) return NO_HANDLE;
  return context.renderContext().createView(view.get());
}

}  // namespace dev
