/*
 * Chooses the context class from the device's platform id, constructs it and runs its init;
 * platforms 3, 4 and 6 share one class. Failed creation and ordinary release go through the same
 * teardown, so a half-initialised context is dismantled before its reference is dropped.
 */
#include "norl3d/device/context/p2/render_context_p2.h"
#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/device/context/p8/render_context_p8.h"
#include "norl3d/device/hal_device.h"

namespace norl3d {
namespace {

// The context is in `out` while it initialises, because its components may reach it through the device.
template <typename Context>
Status create(HalDevice& device, RefPtr<RenderContext>& out) {
  out = new Context(device);
  const Status status = out ? out->init() : STATUS_OUT_OF_MEMORY;
  if (status.failed()) releaseRenderContext(out);
  return status;
}

}  // namespace

Status createRenderContext(HalDevice& device, RefPtr<RenderContext>& out) {
  out.reset();
  switch (device.platformId()) {
    case PlatformId::P2: return create<RenderContextP2>(device, out);
    case PlatformId::P3:
    case PlatformId::P4:
    case PlatformId::P6: return create<RenderContextP346>(device, out);
    case PlatformId::P7: return create<RenderContextP7>(device, out);
    case PlatformId::P8: return create<RenderContextP8>(device, out);
    default: return STATUS_UNSUPPORTED_PLATFORM;
  }
}

void releaseRenderContext(RefPtr<RenderContext>& context) {
  // Teardown needs the live object, so it precedes the reset, which may drop the last reference.
  if (context) context->teardown();
  context.reset();
}

}  // namespace norl3d
