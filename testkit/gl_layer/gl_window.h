#pragma once

#include <array>

#include "opengl/hw4/dev/abi/drawable.h"
#include "testkit/gl_layer/gl_process.h"

namespace testkit {

struct WindowFormat {
  i32 width = 64;
  i32 height = 48;
  u32 colorBits = 32;  // 16 or 32, or 64 or 128 of floats
  u32 depthBits = 24;  // 0, 16, or 24 with 8 stencil bits
  // False for a depth buffer that the layer keeps for itself: the framebuffer says that it has neither depth nor
  // stencil.
  bool offersDepth = true;
  bool doubleBuffered = false;
  // Where the window starts on a display that ends where the window does. A window without stencil that does not fill
  // its display gets room in its buffers to lie in them as it lies in the display's tiles.
  i32 left = 0;
  i32 top = 0;
};

// Where a window lies on its display, which ends where the window does, and its size.
struct WindowPlace {
  i32 left = 0;
  i32 top = 0;
  i32 width = 64;
  i32 height = 48;
};

// How the layer tells a context current in a window that the window has moved on its display or been resized: by the
// update of the drawable's state, which moves the buffers that are not on display to the window's new place in them
// itself; by the update of the window's origin; or by reporting a changed drawable. For the last two the layer has put
// the window at its new place in its buffers already.
enum class WindowUpdate { DRAWABLE_STATE, WINDOW_ORIGIN, DRAWABLE_CHANGED };

// The OpenGL layer's records of a window on its display.
class GlWindow {
 public:
  explicit GlWindow(GlProcess& process, const WindowFormat& format = {});
  GlWindow(const GlWindow&) = delete;
  ~GlWindow();

  // Has the library set the window up, give its buffers storage and validate it. False when a step fails.
  bool open();
  // Undoes as much as was done. False when the library answered that the kernel driver did not close the surface. The
  // buffers' records go with the window: nothing may read them until it opens again.
  bool close();
  // Gives every buffer new storage of the same size, as a layer does at a resize, and validates the window again. The
  // contexts current in it take up their views again with GlLayer::takeNewViews(). False for a closed window.
  bool renewStorage();
  // Gives the window another size where it starts, with new storage for its buffers, as a layer does when the window
  // is resized, and validates it again. The contexts current in it take the new size and views with a make-current or
  // GlLayer::takeNewViews(). False for a closed window.
  bool resize(i32 width, i32 height);
  // Moves the window on its display, or resizes it, or both, as a layer does, under its lock for the process: where
  // the size of its buffers changes, they get new storage, and the window is validated again. The window's place in
  // its buffers follows its place in the display's tiles; the layer writes it at once, but for an update of the
  // drawable's state without new storage, which leaves the move of the buffers to the library. Each context current in
  // the window then follows it with GlLayer::followWindow(), through the same entry. False for a closed window.
  bool place(const WindowPlace& place, WindowUpdate update);

  // By its place in Framebuffer::buffers.
  dev::RenderBuffer& buffer(u32 place) { return buffers_[place]; }

  dev::Drawable drawable{};
  dev::Framebuffer framebuffer{};

 private:
  void addBuffer(u32 place, u32 internalFormat, dev::FormatId format, u32 bitsPerPixel);
  bool createStorage(u32 place);
  bool replaceStorage();

  GlProcess& process_;
  std::array<dev::RenderBuffer, dev::BUFFER_COUNT> buffers_{};
  dev::Box visible_;
  bool hasSurface_ = false;
};

}  // namespace testkit
