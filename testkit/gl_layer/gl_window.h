#pragma once

#include <array>

#include "opengl/hw4/dev/abi/drawable.h"
#include "testkit/gl_layer/gl_process.h"

namespace testkit {

struct WindowFormat {
  i32 width = 64;
  i32 height = 48;
  u32 colorBits = 32;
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
  // is resized, and validates it again. The contexts current in it take the new size and views with a make-current:
  // GlLayer::takeNewViews() keeps the size that they took. False for a closed window.
  bool resize(i32 width, i32 height);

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
