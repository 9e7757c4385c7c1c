/*
 * Copies whole windows between buffers of the same drawable through its surface's blit, whether
 * the copy is asked for directly, through the buffer-copy entry or after a swap.
 */
#include "testkit/gl_layer/window_copies.h"

namespace testkit {

using namespace dev;

bool copyWholeWindow(Drawable& drawable, RenderBuffer& to, RenderBuffer& from) {
  const Framebuffer& framebuffer = *drawable.framebuffer;
  // One rectangle serves both sides, with its far edges exclusive: an offset of 16 and a width of
  // 64 span 16 to 80.
  const Rect window{drawable.offsetX, drawable.offsetY, drawable.offsetX + framebuffer.width,
                    drawable.offsetY + framebuffer.height};
  return drawable.surface.copyRegion(nullptr, drawable, to, window, from, window) == 0;
}

void copyWindowBuffer(Drawable& drawable, RenderBuffer* to, RenderBuffer* from, u8) {
  if (to && from) copyWholeWindow(drawable, *to, *from);
}

bool swapAndShow(GlLayer& layer) {
  // Has to come before the copy, which takes whatever the back buffer holds by then.
  layer.swapBuffers();
  Drawable& drawable = *layer.gl().drawDrawable;
  RenderBuffer* const* buffers = drawable.framebuffer->buffers;
  return copyWholeWindow(drawable, *buffers[FRONT_BUFFER], *buffers[BACK_BUFFER]);
}

}  // namespace testkit
