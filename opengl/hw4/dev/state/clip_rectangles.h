#pragma once

#include "opengl/hw4/dev/abi/layout.h"

// Where the chip may draw. OpenGL's scissor box goes to the chip's drawing rectangle, which also clips clears; the
// chip's own scissor covers the drawable.
namespace dev {

struct DevContext;

// What a rectangle is. The two remembered ones, scissor and bounds, are intersected into the drawing rectangle.
enum class ClipKind : u32 {
  INITIAL_SCISSOR,  // the scissor, and the chip's scissor
  CHIP_SCISSOR,     // only the latter
  SCISSOR,
  INITIAL_BOUNDS,     // the bounds, and the drawing rectangle as it stands
  DRAWABLE,           // the bounds, and the chip's scissor
  DRAWING_RECTANGLE,  // only that, as it stands
  BOUNDS,
};

void devApplyClipRectangle(DevContext& context, const Rect& rect, ClipKind kind);

void devUpdateScissor(DevContext& context);
// The pixels that the scissor test lets through, in window coordinates: the box, or the framebuffer when it is off.
Rect devScissorRect(const DevContext& context);
void devSetDrawableSize(DevContext& context, i32 width, i32 height);

// Binds the current drawable's buffers and bounds in the current state shadow. False when the storage of a texture that
// a framebuffer object draws into finds no room in the batch's list, which must then not draw into it: a batch that
// has begun ends, and the next lists the texture at its start, where a shortage fails the draw.
bool devFlushRenderState(DevContext& context);
// The same for a draw that follows at once, with one more try in the batch after. False when that finds no room either:
// the draw must not be made.
[[nodiscard]] bool devBindRenderState(DevContext& context);

}  // namespace dev
