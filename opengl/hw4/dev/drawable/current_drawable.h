#pragma once

#include "norl3d/device/context/api_values.h"
#include "opengl/hw4/dev/abi/drawable.h"

// What a context does with the drawable that it draws into.
namespace dev {

struct DevContext;

// Which of the window's rows the buffers store first. A context without buffers counts rows as a window does. The
// vertex writers ask before every run.
inline norl3d::RowOrder rowOrderOf(const Framebuffer& framebuffer) {
  return framebuffer.yInverted ? norl3d::RowOrder::TOP_FIRST : norl3d::RowOrder::LOWEST_FIRST;
}

inline norl3d::RowOrder rowOrderOf(const Framebuffer* framebuffer) {
  return !framebuffer || framebuffer->yInverted ? norl3d::RowOrder::TOP_FIRST : norl3d::RowOrder::LOWEST_FIRST;
}

// The library's record of the drawable that the context draws into: the one that it holds while it is current, which
// stays when the window closes; the framebuffer's own once the context has let it go. Null when it was made current in
// a closed window.
const DrawablePrivate* devDrawableRecord(const DevContext& context);

// After the drawable has been replaced or resized.
bool devDrawableChanged(DevContext& context);

// After the window has moved, or been covered or uncovered.
void devUpdateDrawableState(DevContext& context);
void devUpdateWindowOrigin(DevContext& context);

// Whether the drawable can take the batch that is about to be submitted.
bool devFlushDrawableCheck(DevContext& context);

// Ends a frame, and holds the application back when it is too many frames ahead of the chip.
bool devSwapBuffers(DevContext& context);

}  // namespace dev
