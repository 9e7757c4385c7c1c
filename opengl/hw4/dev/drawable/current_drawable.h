#pragma once

#include "norl3d/device/context/api_values.h"
#include "opengl/hw4/dev/abi/drawable.h"
#include "opengl/hw4/dev/context/dev_context.h"

// What a context does with the drawable that it draws into.
namespace dev {

// Which of the window's rows the buffers store first.
inline norl3d::RowOrder rowOrderOf(const Framebuffer& framebuffer) {
  return framebuffer.yInverted ? norl3d::RowOrder::TOP_FIRST : norl3d::RowOrder::LOWEST_FIRST;
}

// The same for the framebuffer that a context draws into, if it has one: a context without buffers counts rows as a
// window does. The vertex writers ask before every run.
inline norl3d::RowOrder rowOrderOf(const Framebuffer* framebuffer) {
  return !framebuffer || framebuffer->yInverted ? norl3d::RowOrder::TOP_FIRST : norl3d::RowOrder::LOWEST_FIRST;
}

// Whether the drawable that the context is current in has closed since the context was made current there, on
// whatever thread: what the context does there from then on puts nothing on the chip. The context's hold alone tells,
// in one load; a context that holds no drawable has seen no close.
inline bool drawableHasClosed(const DevContext& context) { return context.dev.currentDrawableRecord.hasClosed(); }

// Whether the context holds the record of the drawable that it is current in, and the drawable is still open.
inline bool holdsOpenDrawable(const DevContext& context) {
  return context.dev.currentDrawableRecord && !drawableHasClosed(context);
}

// The library's record of the drawable that the context is current in: the one that it holds, which stays when the
// window closes. Null when it was made current in a closed window, or has let the drawable go: the framebuffer's own
// record is not the context's to read then, since a close on another thread frees it.
inline const DrawablePrivate* devDrawableRecord(const DevContext& context) {
  return context.dev.currentDrawableRecord.get();
}

// The record of the window whose display the context's batches wait for: the one that it was made current in, also
// while an application framebuffer is bound over it.
inline DrawablePrivate* devWindowRecord(const DevContext& context) {
  return context.dev.holdsBoundFramebuffer ? context.dev.windowRecord.get() : context.dev.currentDrawableRecord.get();
}

// The calls that take the drawable, each with what it holds of it.
enum class Taking {
  // A new view of one of the buffers: the context keeps its hold.
  VIEW,
  // The layer's updates of the drawable's place or size: the context keeps its hold, and sends the chip again what it
  // holds of the drawable, as after a reset of the hardware state.
  UPDATE,
  // The context holds the record of what the layer has made current, names its surface in its batches, and keeps
  // nothing aside.
  MAKE_CURRENT,
  // The same for what the layer has bound with the context staying current, and what it holds is sent to the chip
  // again. An application framebuffer bound over a window takes the window's place and leaves its hold and its surface
  // aside, and the window bound again takes them back.
  DRAWABLE_CHANGE,
};

// Takes the record of the framebuffer that the layer has bound where the call holds it, then the views of its buffers,
// what the context needs of each of them, where its drawables lie in their buffers, their sizes, the visible part of
// the window and the read buffer (DevicePart::taken), and works out from that alone what the context's draws use of
// them. Only at the calls that the layer keeps apart from its changes of those records. A context that holds no open
// drawable takes nothing of it.
void devTakeDrawable(DevContext& context, Taking taking);

// After the drawable has been replaced or resized. The context holds the record of what the layer binds: an
// application framebuffer's, which goes only when the layer destroys the framebuffer, in place of the window's, which
// it keeps aside until the window is bound again; another window's in place of both.
bool devDrawableChanged(DevContext& context);

// After the window has moved, or been covered or uncovered.
void devUpdateDrawableState(DevContext& context);
void devUpdateWindowOrigin(DevContext& context);

// Whether the drawable can take the batch that is about to be submitted.
bool devFlushDrawableCheck(DevContext& context);

// Ends a frame, and holds the application back when it is too many frames ahead of the chip.
bool devSwapBuffers(DevContext& context);

}  // namespace dev
