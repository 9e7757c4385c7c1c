/*
 * Sets up a window's drawable and framebuffer records and carries them through the library's entry
 * points, from opening to closing. The constructor only fills in records; open() then has the
 * library set up the drawable, opens its surface and gives each buffer a device record and
 * storage. Later changes of place or size go through place(), which renews storage only when the
 * computed storage size changes. Bits in presentMask mark the buffers that replaceStorage()
 * renews. Opening, placing, renewing and releasing run under the process's drawables lock.
 */
#include "testkit/gl_layer/gl_window.h"

#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#define VX4_POISON(region) ASAN_POISON_MEMORY_REGION(&(region), sizeof(region))
#define VX4_UNPOISON(region) ASAN_UNPOISON_MEMORY_REGION(&(region), sizeof(region))
#else
// Without the address sanitizer the macros still name their argument but do nothing.
#define VX4_POISON(region) ((void)(region))
#define VX4_UNPOISON(region) ((void)(region))
#endif

#include "opengl/hw4/dev/abi/gl_enums.h"

namespace testkit {

using namespace dev;

namespace {

// The internal format and the library's format of a colour buffer of these bits: fixed point up to 32, floats above.
std::pair<u32, FormatId> colorFormatOf(u32 bits) {
  switch (bits) {
    case 16: return {GL_RGB5, FormatId::RGB565};
    case 32: return {GL_RGBA, FormatId::RGBA8888};
    case 64: return {GL_RGBA16F, FormatId::RGBA16F};
    case 128: return {GL_RGBA32F, FormatId::RGBA32F};
    default: throw std::invalid_argument("no colour buffer of " + std::to_string(bits) + " bits");
  }
}

}  // namespace

GlWindow::GlWindow(GlProcess& process, const WindowFormat& format)
    : process_(process), visible_{0, 0, format.width, format.height} {
  framebuffer.flags = 1u << FRONT_BUFFER;
  framebuffer.width = format.width;
  framebuffer.height = format.height;
  framebuffer.colorBits = format.colorBits;
  framebuffer.depthBits = format.depthBits;
  // Only 24-bit depth comes with stencil, so that depth buffer takes 24 + 8 = 32 bits a pixel, and
  // a 16-bit one takes 16.
  framebuffer.stencilBits = format.depthBits == 24 ? 8 : 0;
  framebuffer.doubleBuffered = format.doubleBuffered;
  // These flags say what the window offers. The depth buffer below is added whenever there are
  // depth bits, even if offersDepth is false.
  framebuffer.hasDepth = format.offersDepth && framebuffer.depthBits != 0;
  framebuffer.hasStencil = format.offersDepth && framebuffer.stencilBits != 0;
  framebuffer.yInverted = 1;
  framebuffer.acquireBuffers = [](Drawable&, u32) { return true; };
  framebuffer.releaseBuffers = [](Drawable&, u32) {};
  framebuffer.isReady = [](Drawable&, u32) { return 1u; };

  const auto [colorFormat, colorId] = colorFormatOf(format.colorBits);
  for (u32 place = FRONT_BUFFER; place <= (format.doubleBuffered ? BACK_BUFFER : FRONT_BUFFER); ++place)
    addBuffer(place, colorFormat, colorId, format.colorBits);
  if (framebuffer.depthBits != 0)
    addBuffer(DEPTH_BUFFER, GL_DEPTH_COMPONENT, format.depthBits == 16 ? FormatId::DEPTH16 : FormatId::DEPTH24,
              framebuffer.depthBits + framebuffer.stencilBits);

  drawable.framebuffer = &framebuffer;
  drawable.target = drawable.window = &drawable;
  drawable.process = &process.record;
  // The surface reaches from the origin to the window's far edges: with left 10 and width 100,
  // surfaceWidth is 110, which is also the right edge of windowRect.
  drawable.surfaceWidth = format.left + format.width;
  drawable.surfaceHeight = format.top + format.height;
  drawable.windowRect = {format.left, format.top, drawable.surfaceWidth, drawable.surfaceHeight};
  drawable.visibleRectCount = 1;
  // The drawable points at the member, so place() changes the visible rectangle by assigning
  // visible_.
  drawable.visibleRects = &visible_;
}

void GlWindow::addBuffer(u32 place, u32 internalFormat, FormatId format, u32 bitsPerPixel) {
  RenderBuffer& added = buffers_[place];
  added.internalFormat = internalFormat;
  added.format = format;
  added.usable = 1;
  added.bitsPerPixel = bitsPerPixel;
  added.bytesPerPixel = bitsPerPixel / 8;
  // Exact because the sizes are powers of two: 32 bits give 4 bytes and a logarithm of 2, 128 bits
  // give 16 bytes and 4.
  added.log2BytesPerPixel = std::countr_zero(added.bytesPerPixel);
  framebuffer.buffers[place] = &added;
  framebuffer.attachmentMask |= 1u << place;
}

GlWindow::~GlWindow() {
  close();
  // close() may have poisoned the records, and this memory is about to be reused by others, whose
  // accesses would otherwise be reported.
  VX4_UNPOISON(buffers_);
}

bool GlWindow::open() {
  const std::lock_guard lock(process_.drawables);
  // An earlier close() leaves the records poisoned, and opening writes to them again.
  VX4_UNPOISON(buffers_);
  if (!drawable.process->entries.setupDrawable(drawable)) return false;
  drawable.installWindowFunctions(drawable);
  hasSurface_ = drawable.surface.openHandle(*drawable.process, framebuffer, reinterpret_cast<u64>(this));
  if (!hasSurface_) return false;

  drawable.computeSize(drawable);
  drawable.computeOffset(drawable);
  drawable.offsetX = drawable.wantedOffsetX;
  drawable.offsetY = drawable.wantedOffsetY;
  for (u32 place = 0; place < BUFFER_COUNT; ++place) {
    if (!framebuffer.buffers[place]) continue;
    if (!drawable.createBufferDeviceRecord(buffers_[place], place) || !createStorage(place)) return false;
    // Set only once the buffer has both its device record and its storage, so a failure above
    // leaves the bit clear.
    framebuffer.presentMask |= 1u << place;
  }
  return drawable.validate(drawable);
}

bool GlWindow::createStorage(u32 place) {
  const u32 kind = place == DEPTH_BUFFER ? STORAGE_KIND_WINDOW_DEPTH : STORAGE_KIND_WINDOW_COLOR;
  return framebuffer.functions.createStorage(drawable, kind, drawable.storageWidth, drawable.storageHeight,
                                             buffers_[place]);
}

// Takes the lock that replaceStorage() expects to be held, and answers false when the drawable has
// no private data.
bool GlWindow::renewStorage() {
  const std::lock_guard lock(process_.drawables);
  return framebuffer.devicePrivate && replaceStorage();
}

// Keeps the top left corner. The lock is left to place(), which takes it itself.
bool GlWindow::resize(i32 width, i32 height) {
  const Rect& window = drawable.windowRect;
  return place({window.x0, window.y0, width, height}, WindowUpdate::DRAWABLE_CHANGED);
}

bool GlWindow::place(const WindowPlace& place, WindowUpdate update) {
  const std::lock_guard lock(process_.drawables);
  if (!framebuffer.devicePrivate) return false;
  // Copied before computeSize() runs, since the comparison below needs the old size.
  const std::array storageSize{drawable.storageWidth, drawable.storageHeight};
  framebuffer.width = place.width;
  framebuffer.height = place.height;
  visible_ = {0, 0, place.width, place.height};
  drawable.windowRect = {place.left, place.top, place.left + place.width, place.top + place.height};
  drawable.surfaceWidth = drawable.windowRect.x1;
  drawable.surfaceHeight = drawable.windowRect.y1;
  drawable.computeSize(drawable);
  drawable.computeOffset(drawable);
  const bool needsStorage = storageSize != std::array{drawable.storageWidth, drawable.storageHeight};
  // With the storage size unchanged, a DRAWABLE_STATE update ends here, leaving the newly computed
  // offsets wanted but not adopted. Any other update, or a new storage size, adopts them.
  if (!needsStorage && update == WindowUpdate::DRAWABLE_STATE) return true;
  drawable.offsetX = drawable.wantedOffsetX;
  drawable.offsetY = drawable.wantedOffsetY;
  return !needsStorage || replaceStorage();
}

// Under the process's drawables lock.
bool GlWindow::replaceStorage() {
  for (u32 place = 0; place < BUFFER_COUNT; ++place) {
    if (!(framebuffer.presentMask >> place & 1)) continue;
    // The old storage goes before the new is requested, so the two need not exist together for one
    // buffer.
    framebuffer.functions.releaseStorage(buffers_[place]);
    if (!createStorage(place)) return false;
  }
  return drawable.validate(drawable);
}

bool GlWindow::close() {
  constexpr u32 CLOSED = 1;  // as the kernel driver answers a close
  // Without private data there is nothing to release, which counts as success.
  if (!framebuffer.devicePrivate) return true;
  const std::lock_guard lock(process_.drawables);
  for (RenderBuffer* present : framebuffer.buffers) {
    // Tests the device record and not presentMask, because an open() that failed at
    // createStorage() leaves a buffer with a record but no bit.
    if (present && present->device) framebuffer.functions.releaseStorage(*present);
  }
  framebuffer.presentMask = 0;
  // A surface that was never opened counts as closed. The answer is kept rather than returned at
  // once, so that the private data is destroyed even when closing the surface fails.
  const bool closed = !std::exchange(hasSurface_, false) || drawable.surface.closeHandle(drawable) == CLOSED;
  drawable.destroyPrivate(drawable);
  // A windowing layer may free the records of a closed window's buffers at once: any read of them from now on, by the
  // library or by this layer, is an error that the address sanitizer reports.
  VX4_POISON(buffers_);
  return closed;
}

}  // namespace testkit
