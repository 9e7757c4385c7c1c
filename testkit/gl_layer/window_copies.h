#pragma once

#include "testkit/gl_layer/gl_layer.h"

namespace testkit {

// The layer's copy of a whole window from one of its buffers into another: the kernel driver's blit between the
// buffers' memory, over the window's place in them. False when the kernel driver refuses it, which leaves the buffer
// as it was.
bool copyWholeWindow(dev::Drawable& drawable, dev::RenderBuffer& to, dev::RenderBuffer& from);
// The same as the drawable's copyBuffer, through which the library shows what has been drawn. The mode is the layer's
// own, and plays no part in a copy of the whole window.
void copyWindowBuffer(dev::Drawable& drawable, dev::RenderBuffer* to, dev::RenderBuffer* from, u8 mode);

// A swap of a double-buffered window that shows what was drawn: the layer flushes, the library ends the frame, and the
// layer copies the back buffer over the front one, the back buffer keeping what it had.
bool swapAndShow(GlLayer& layer);

}  // namespace testkit
