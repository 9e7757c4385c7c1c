/*
 * Supplies the device side of a drawable as callbacks that the OpenGL layer calls to size, place,
 * validate and destroy it and to reach its surface in the kernel driver. devSetupDrawable stores
 * the installers and creates the private record, and the installers later fill the tables of a
 * window or of an application framebuffer. The DrawablePrivate record is the state they share:
 * validation sets its valid flag, the surface calls keep their handle in it, and contexts may hold
 * it after the framebuffer has given it up. Validation and the opening of a surface dereference
 * the record, so it has to exist before them.
 */
#include "opengl/hw4/dev/drawable/drawable_functions.h"

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/drawable/render_buffers.h"
#include "opengl/hw4/dev/state/clip_rectangles.h"
#include "opengl/hw4/dev/texture/texture_storage.h"

namespace dev {
namespace {

// Validation takes the colour buffers to be the first three places of a framebuffer's buffer
// array, and the size guard counts this many whether or not each is present.
constexpr u32 WINDOW_COLOR_BUFFERS = 3;

// A window's buffers are laid out so that a pixel keeps its place within these, wherever the window lies.
constexpr i32 ALIGNMENT_BYTES = 16;
// One less than this serves as a bit mask, so it has to stay a power of two.
constexpr i32 ALIGNMENT_ROWS = 4;

// ---- Private records.

bool devCreateDrawablePrivate(DrawablePrivate*& out) {
  // A failed allocation leaves null in the caller's pointer and is reported as false, not thrown.
  out = new (std::nothrow) DrawablePrivate();
  return out != nullptr;
}

// Contexts that are still current in the drawable keep its record until they let it go, and find it closed.
void devDestroyDrawablePrivateRecord(Framebuffer& framebuffer) {
  // Taking the pointer out first makes a second call find null and return.
  DrawablePrivate* record = std::exchange(framebuffer.devicePrivate, nullptr);
  if (!record) return;
  record->valid.store(false, std::memory_order_relaxed);
  // Release order lets a thread that reads this flag as true with acquire order also see the valid
  // flag cleared above.
  record->isClosed.store(true, std::memory_order_release);
  DrawableHold::markClosed(*record);
  // This gives up the framebuffer's own hold, which may be the last, so nothing touches the record
  // afterwards.
  DrawableHold::letGo(record);
}

// The buffers' storage stays for as long as a context's batch may name it, whatever becomes of the record.
void devDestroyDrawablePrivate(Drawable& drawable) {
  for (RenderBuffer* buffer : drawable.framebuffer->buffers) {
    if (buffer) devDetachBuffer(*buffer);
  }
  devDestroyDrawablePrivateRecord(*drawable.framebuffer);
}

// ---- The size of a window's buffers, and the window's place in them.

void devDrawableSizeFromFramebuffer(Drawable& drawable) {
  drawable.storageWidth = drawable.framebuffer->width;
  drawable.storageHeight = drawable.framebuffer->height;
}

void devDrawableOffsetZero(Drawable& drawable) { drawable.wantedOffsetX = drawable.wantedOffsetY = 0; }

// With 4 bytes per pixel this gives 4 pixels, with 2 bytes 8. It reads the front buffer, which
// therefore has to exist, and its result serves as a mask, so the pixel size has to be a power of
// two no larger than 16.
i32 alignmentPixels(const Drawable& drawable) {
  return ALIGNMENT_BYTES / static_cast<i32>(drawable.framebuffer->buffers[FRONT_BUFFER]->bytesPerPixel);
}

// A setting of 0 or 1 is itself the answer; any larger value has the size worked out. With 32
// colour, 24 depth and 8 stencil bits a pixel takes 3 * 32 + 24 + 8 = 128 bits, or 16 bytes: 800
// by 600 needs 7,680,000 bytes and fits in the 8,388,608, while 1920 by 1080 needs 33,177,600 and
// does not.
u8 fitsSizeGuard(const Framebuffer& framebuffer) {
  constexpr i64 MAX_GUARDED_BYTES = 0x800000;
  if (const u32 guard = setting(Setting::SIZE_GUARD); guard <= 1) return static_cast<u8>(guard);
  const i64 bitsPerPixel =
      WINDOW_COLOR_BUFFERS * framebuffer.colorBits + framebuffer.depthBits + framebuffer.stencilBits;
  return bitsPerPixel * framebuffer.width * framebuffer.height / 8 <= MAX_GUARDED_BYTES;
}

// A full-screen window starts at the origin, so its offset is zero and it needs no slack. Any
// other gets room for the largest offset that devDrawableOffsetFromRect can give: at 4 bytes per
// pixel, 800 by 600 becomes 803 by 603.
void devDrawableSizeWithGuard(Drawable& drawable) {
  devDrawableSizeFromFramebuffer(drawable);
  const bool isFullScreen = drawable.windowRect == Rect{0, 0, drawable.surfaceWidth, drawable.surfaceHeight};
  drawable.fitsSizeGuard = isFullScreen ? fitsSizeGuard(*drawable.framebuffer) : 0;
  if (isFullScreen) return;
  drawable.storageWidth += alignmentPixels(drawable) - 1;
  drawable.storageHeight += ALIGNMENT_ROWS - 1;
}

void devDrawableOffsetFromRect(Drawable& drawable) {
  const Rect& window = drawable.windowRect;
  // A window that reaches past the surface on all four sides starts at the origin of its buffers
  // instead.
  if (window.x0 < 0 && window.y0 < 0 && window.x1 > drawable.surfaceWidth && window.y1 > drawable.surfaceHeight) {
    devDrawableOffsetZero(drawable);
    return;
  }
  // The masks keep the remainder of the window's position: at 4 bytes per pixel, a corner at (101,
  // 50) gives the offset (1, 2). A negative coordinate also lands in range, as -3 & 3 is 1.
  drawable.wantedOffsetX = window.x0 & (alignmentPixels(drawable) - 1);
  drawable.wantedOffsetY = window.y0 & (ALIGNMENT_ROWS - 1);
}

// ---- Validation.

bool isLinear(const RenderBuffer* buffer) { return buffer && buffer->isLinear; }

// Front and back buffer are both required, while the third counts only when it is present.
bool colorPitchesMatch(const Framebuffer& framebuffer) {
  RenderBuffer* const* buffers = framebuffer.buffers;
  const auto isPresent = [&](u32 place) { return buffers[place] && (framebuffer.presentMask >> place & 1); };
  constexpr u32 THIRD_BUFFER = WINDOW_COLOR_BUFFERS - 1;
  if (!isPresent(FRONT_BUFFER) || !isPresent(BACK_BUFFER)) return false;
  const u32 pitch = buffers[FRONT_BUFFER]->pitch;
  return buffers[BACK_BUFFER]->pitch == pitch && (!isPresent(THIRD_BUFFER) || buffers[THIRD_BUFFER]->pitch == pitch);
}

bool devValidateWindowFramebuffer(Drawable& drawable) {
  Framebuffer& framebuffer = *drawable.framebuffer;
  DrawablePrivate& state = *framebuffer.devicePrivate;
  // Cleared first, so that each early return leaves the drawable invalid.
  state.valid = false;
  const u32 attached = framebuffer.attachmentMask;
  if (attached != framebuffer.presentMask || !framebuffer.acquireBuffers(drawable, attached)) return false;
  // The pitches are compared while the buffers are acquired.
  drawable.colorPitchesMatch = colorPitchesMatch(framebuffer);
  framebuffer.releaseBuffers(drawable, attached);

  // The chip walks linear colour and depth buffers with one pixel size.
  const bool hasLinearBuffers = isLinear(framebuffer.buffers[DEPTH_BUFFER]) ||
                                std::any_of(framebuffer.buffers, framebuffer.buffers + WINDOW_COLOR_BUFFERS, isLinear);
  // With a linear buffer and 24 + 8 depth and stencil bits, 32-bit colour passes and 16-bit colour
  // fails. Without depth, or without linear buffers, the sizes need not agree.
  const bool isValid = !hasLinearBuffers || framebuffer.depthBits == 0 ||
                       framebuffer.colorBits == framebuffer.depthBits + framebuffer.stencilBits;
  state.valid = isValid;
  return isValid;
}

// Every buffer is there, and each texture image among them is one that the chip draws into.
bool devValidateFramebuffer(Framebuffer& framebuffer) {
  const auto isDrawnInto = [&](u32 place) {
    const RenderBuffer* buffer = framebuffer.buffers[place];
    return !(framebuffer.attachmentMask >> place & 1) || !buffer || isDrawable(*buffer);
  };
  // Present buffers beyond the attached ones are accepted here, whereas a window needs the two
  // masks to be equal. Attachments 0b101 with 0b001 present leave 0b100, which is invalid.
  bool isValid = (framebuffer.attachmentMask & ~framebuffer.presentMask) == 0;
  for (u32 place = 0; place < BUFFER_COUNT; ++place) isValid = isValid && isDrawnInto(place);
  framebuffer.devicePrivate->valid = isValid;
  return isValid;
}

// ---- The window's surface in the kernel driver.

KernelAdapter& adapterOf(const Drawable& drawable) { return *drawable.process->adapter; }

bool devOpenSurfaceHandle(DevProcessRecord& process, Framebuffer& framebuffer, u64 window) {
  const SurfaceHandle surface = process.adapter->queryValue16(window);
  // A failed query leaves the record's earlier handle in place.
  if (surface != SurfaceHandle::NONE) framebuffer.devicePrivate->surface = surface;
  return surface != SurfaceHandle::NONE;
}

bool devCopySurfaceHandle(Framebuffer& from, Framebuffer& to) {
  to.devicePrivate->surface = from.devicePrivate->surface;
  return true;
}

// A context current in the window names the surface in its batches until it lets the window go, and the kernel driver
// frees each of the surface's buffers by it, so the record closes it once the last of them has gone.
u32 devCloseSurfaceHandle(Drawable& drawable) {
  constexpr u32 CLOSED = 1;  // as the kernel driver answers a close
  DrawablePrivate& record = *drawable.framebuffer->devicePrivate;
  const SurfaceHandle surface = std::exchange(record.surface, SurfaceHandle::NONE);
  const bool isHeldElsewhere = record.holders.load(std::memory_order_acquire) > 1;  // beside the framebuffer record
  if (!isHeldElsewhere) return adapterOf(drawable).request17(surface);
  // The last holder may let go after the drawable has given up its record, so the record itself
  // keeps what the close will need.
  record.surfaceCloser = &adapterOf(drawable);
  record.closedSurface = surface;
  return CLOSED;
}

u32 devSurfaceRequest19(Drawable& drawable, u32 value) {
  return adapterOf(drawable).request19(surfaceOf(drawable), value);
}

u32 devSurfaceCopyRegion(DevContext* context, Drawable& drawable, RenderBuffer& to, const Rect& toRect,
                         RenderBuffer& from, const Rect& fromRect) {
  // A copy may come without a context, and then passes an empty kernel context handle.
  const KernelContextHandle kernelContext = context ? context->dev.kernelContext : KernelContextHandle{};
  return adapterOf(drawable).copyRegion(kernelContext, *to.memory, toRect, *from.memory, fromRect);
}

u32 devSurfaceRequest21(DevContext& context, Drawable& drawable, KernelMemoryRecord& memory, u32 value) {
  return adapterOf(drawable).request21(context.dev.kernelContext, memory, value);
}

u32 devSurfaceRequest25(DevContext& context, Drawable& drawable, KernelMemoryRecord& memory, u32 value,
                        const Rect& rect) {
  return adapterOf(drawable).request25(context.dev.kernelContext, memory, value, rect);
}

u32 devSurfaceRequest26(DevContext& context, Drawable& drawable, KernelMemoryRecord& memory, u64 first, u64 second,
                        u32 value, const Rect& rect) {
  return adapterOf(drawable).request26(context.dev.kernelContext, memory, first, second, value, rect);
}

bool devSurfaceAuxEscape(void*, Drawable& drawable, u64 value) {
  return adapterOf(drawable).auxEscape(surfaceOf(drawable), value);
}

constexpr SurfaceFunctions SURFACE_FUNCTIONS = {
    .openHandle = devOpenSurfaceHandle,
    .copyHandle = devCopySurfaceHandle,
    .closeHandle = devCloseSurfaceHandle,
    .request19 = devSurfaceRequest19,
    .query37 = [](Drawable&) { return false; },
    .copyRegion = devSurfaceCopyRegion,
    .request21 = devSurfaceRequest21,
    .request25 = devSurfaceRequest25,
    .request26 = devSurfaceRequest26,
    .auxEscape = devSurfaceAuxEscape,
    .isAccelerated = [] { return 1u; },
    .markingFlags = [](DevContext& context) { return context.gl.drawBufferFlags; },
};

// ---- Installers.

void installBufferFunctions(FramebufferFunctions& functions) {
  functions.createStorage = devCreateBufferStorage;
  functions.registerView = devRegisterBufferView;
  functions.releaseStorage = devReleaseBufferStorage;
  functions.map = devMapBuffer;
  functions.unmap = devUnmapBuffer;
}

void devInstallWindowFunctions(Drawable& drawable) {
  Framebuffer& framebuffer = *drawable.framebuffer;
  // Size and offset have to be chosen as a pair: storage of the exact size has no slack for an
  // offset other than zero. The flags are read at installation, so a later change of them takes
  // effect when this runs again.
  const bool hasExactSize = framebuffer.isApplicationFramebuffer || framebuffer.hasStencil;
  drawable.computeSize = hasExactSize ? devDrawableSizeFromFramebuffer : devDrawableSizeWithGuard;
  drawable.computeOffset = hasExactSize ? devDrawableOffsetZero : devDrawableOffsetFromRect;
  drawable.destroyPrivate = devDestroyDrawablePrivate;
  drawable.validate = devValidateWindowFramebuffer;
  drawable.surface = SURFACE_FUNCTIONS;
  installBufferFunctions(framebuffer.functions);
}

bool devInstallFramebufferFunctions(Framebuffer& framebuffer) {
  FramebufferFunctions& functions = framebuffer.functions;
  installBufferFunctions(functions);
  functions.destroyPrivate = devDestroyDrawablePrivateRecord;
  functions.validate = devValidateFramebuffer;
  functions.attachTextureImage = devAttachTextureImage;
  functions.detach = devDetachBuffer;
  functions.validateTextureStorage = devValidateTextureStorage;
  functions.setSize = devSetDrawableSize;
  // A record that is already there is kept, since contexts may hold it and a new one would
  // overwrite the pointer to it.
  return framebuffer.devicePrivate || devCreateDrawablePrivate(framebuffer.devicePrivate);
}

}  // namespace

bool devSetupDrawable(Drawable& drawable) {
  // These are stored for later calls; no window or framebuffer function is installed yet.
  drawable.installWindowFunctions = devInstallWindowFunctions;
  drawable.createPrivate = devCreateDrawablePrivate;
  drawable.installFramebufferFunctions = devInstallFramebufferFunctions;
  drawable.createBufferDeviceRecord = devCreateBufferDeviceRecord;
  drawable.extension = nullptr;

  // Creation overwrites the pointer without looking at it, so the framebuffer must not have a
  // record yet.
  return devCreateDrawablePrivate(drawable.framebuffer->devicePrivate);
}

}  // namespace dev
