#include "opengl/hw4/dev/drawable/current_drawable.h"

#include <atomic>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/kernel/waits.h"
#include "opengl/hw4/dev/state/clip_rectangles.h"
#include "opengl/hw4/dev/state/path_switches.h"
#include "opengl/hw4/dev/state/raster_state.h"

namespace dev {
namespace {

Box wholeFramebuffer(const Drawable& drawable) {
  return {0, 0, drawable.framebuffer->width, drawable.framebuffer->height};
}

std::array<i32, 2> offsetOf(const Drawable* drawable) {
  return drawable ? std::array{drawable->offsetX, drawable->offsetY} : std::array<i32, 2>{};
}

std::array<i32, 2> framebufferSizeOf(const Drawable* drawable) {
  return drawable ? std::array{drawable->framebuffer->width, drawable->framebuffer->height} : std::array<i32, 2>{};
}

// What the context's entries use of where its drawables lie in their buffers and of the size of their framebuffers,
// from the calls that the layer keeps apart from its changes of them.
void takePlaceAndSize(DevContext& context) {
  DevicePart& dev = context.dev;
  dev.drawOffset = offsetOf(context.gl.drawDrawable);
  dev.readOffset = offsetOf(context.gl.readDrawable);
  dev.drawSize = framebufferSizeOf(context.gl.drawDrawable);
  dev.readSize = framebufferSizeOf(context.gl.readDrawable);
}

void setWindowOrigin(DevicePart& dev, const Drawable& drawable, const Box& visible) {
  constexpr u32 DITHER_PHASE_MASK = 3;
  const i32 x = drawable.offsetX;
  const i32 y = drawable.offsetY;
  dev.windowRect = {x + visible.x, y + visible.y, x + visible.width - 1, y + visible.height - 1};
  dev.scissorOffsetX = x;
  dev.scissorOffsetY = y;
  dev.windowPhaseX = ~x & DITHER_PHASE_MASK;
  dev.windowPhaseY = ~y & DITHER_PHASE_MASK;
}

bool leavesSurface(const Drawable& drawable) {
  const Rect& window = drawable.windowRect;
  return window.x0 < 0 || window.y0 < 0 || window.x1 > drawable.surfaceWidth || window.y1 > drawable.surfaceHeight;
}

// The visible buffers belong to the display, and stay where they are.
void moveOffscreenBuffers(DevContext& context, Drawable& drawable) {
  constexpr u32 VISIBLE_BUFFERS = 0x9;
  Framebuffer& framebuffer = *drawable.framebuffer;
  for (u32 place = 0; place < BUFFER_COUNT; ++place) {
    const u32 bit = 1u << place;
    if (!framebuffer.buffers[place] || !(framebuffer.presentMask & bit & ~VISIBLE_BUFFERS)) continue;
    if (framebuffer.acquireBuffers(drawable, bit)) framebuffer.releaseBuffers(drawable, bit);
  }
  drawable.offsetX = drawable.wantedOffsetX;
  drawable.offsetY = drawable.wantedOffsetY;
  takePlaceAndSize(context);
  devFlush(context, FLUSH_INTERNAL);
}

bool isValid(const DevContext& context) {
  const DrawablePrivate* drawable = devDrawableRecord(context);
  return drawable && drawable->valid.load(std::memory_order_relaxed);
}

bool devDrawableReady(DevContext& context) {
  Drawable& drawable = *context.gl.drawDrawable;
  const Framebuffer& framebuffer = *drawable.framebuffer;
  if (!isValid(context)) {
    context.dev.drawGateMask |= GATE_INVALID_DRAWABLE;
    devRestoreDrawEntries(context);
    return false;
  }
  return (framebuffer.flags & Framebuffer::ALWAYS_READY) || framebuffer.isReady(drawable, context.gl.drawableToken);
}

double milliseconds(const DevicePart& dev, i64 ticks) {
  return static_cast<double>(ticks) / (static_cast<double>(dev.swapTimerFrequency) / 1000.0);
}

FrameLag frameLag(const DevContext& context, const FrameStampRing& frames) {
  if (!context.fences().isPending(context.dev.lastSubmittedStamp)) return FrameLag::IDLE;
  return context.fences().isPending(frames.oldest()) ? FrameLag::THROTTLED : FrameLag::BUSY;
}

void throttle(DevContext& context, FrameStampRing& frames) {
  if (frames.oldest() != 0) {
    devWaitForStamp(context, frames.oldest());
    context.dev.deferredFrees.process(context);
    context.adapter().storageAwaitingFences.letGoFinished();
  }
  frames.replaceOldest(context.dev.lastSubmittedStamp);
}

// Contexts of several groups may swap one window at once, each on its own thread: each field of the window's timing is
// written whole, from what the swapping context measured of its own frames, and the last swap to write one wins.
void throttleAndTime(DevContext& context, Drawable& drawable, FrameStampRing& frames) {
  constexpr auto ORDER = std::memory_order_relaxed;
  DevicePart& dev = context.dev;
  const i64 start = platform::clockTicks();
  std::atomic_ref(drawable.frameMilliseconds).store(milliseconds(dev, start - dev.lastSwapEndTime), ORDER);
  std::atomic_ref(drawable.frameLag).store(frameLag(context, frames), ORDER);
  throttle(context, frames);
  dev.lastSwapEndTime = platform::clockTicks();
  std::atomic_ref(drawable.swapMilliseconds).store(milliseconds(dev, dev.lastSwapEndTime - start), ORDER);
}

}  // namespace

// A context made current while the window was closed holds none, and the record that the window's opening makes
// meanwhile is not its to read: the layer writes it, and a close on another thread frees it.
const DrawablePrivate* devDrawableRecord(const DevContext& context) {
  if (const DrawablePrivate* held = context.dev.currentDrawableRecord.get()) return held;
  const Framebuffer* framebuffer = context.framebuffer();
  return framebuffer && !context.dev.isCurrent ? framebuffer->devicePrivate : nullptr;
}

bool devDrawableChanged(DevContext& context) {
  DevicePart& dev = context.dev;
  const Drawable& drawable = *context.gl.drawDrawable;
  const Framebuffer& framebuffer = *drawable.framebuffer;
  devRestoreDrawEntries(context);
  takePlaceAndSize(context);
  devApplyClipRectangle(context, {0, 0, framebuffer.width, framebuffer.height}, ClipKind::DRAWABLE);
  const bool isDrawable = isValid(context);
  assignBits(dev.drawGateMask, GATE_INVALID_DRAWABLE, !isDrawable);
  if (!isDrawable) return true;

  dev.vertexHeightY = static_cast<float>(framebuffer.height);
  dev.vertexFlipBaseY = dev.vertexHeightY + WINDOW_BIAS;
  context.renderContext().setTargetRowOrder(rowOrderOf(&framebuffer));
  devFollowTargetRows(context);
  devUpdateScissor(context);
  setWindowOrigin(dev, drawable, wholeFramebuffer(drawable));
  dev.hasDestinationAlpha = framebuffer.colorBits != 16;
  context.gl.procs.updateBlendFunction(context);
  context.hooks().applyPipelineFlagSetting(context);
  return true;
}

void devUpdateDrawableState(DevContext& context) {
  Drawable& drawable = *context.gl.drawDrawable;
  takePlaceAndSize(context);
  const bool isOneRect = drawable.visibleRectCount == 1;
  setWindowOrigin(context.dev, drawable, isOneRect ? *drawable.visibleRects : wholeFramebuffer(drawable));
  if (drawable.isOffscreen) return;

  const bool isClipped = !isOneRect || leavesSurface(drawable);
  devSetDrawGate(context, GATE_CLIPPED_WINDOW, isClipped);
  const bool hasMoved = drawable.wantedOffsetX != drawable.offsetX || drawable.wantedOffsetY != drawable.offsetY;
  if (!isClipped && hasMoved) moveOffscreenBuffers(context, drawable);
}

void devUpdateWindowOrigin(DevContext& context) {
  devFlushAndWait(context, FLUSH_FOR_CPU_ACCESS);
  takePlaceAndSize(context);
  setWindowOrigin(context.dev, *context.gl.drawDrawable, wholeFramebuffer(*context.gl.drawDrawable));
}

bool devFlushDrawableCheck(DevContext& context) {
  const Drawable* drawable = context.gl.drawDrawable;
  if (!drawable) return false;
  return drawable->target != drawable->window ? drawable->target->isComplete : devDrawableReady(context);
}

// Contexts of other groups may swap the same window on their threads: the frames that hold this one back are its own,
// and what it writes of the drawable's record is atomic.
bool devSwapBuffers(DevContext& context) {
  DevicePart& dev = context.dev;
  Drawable& drawable = *context.gl.drawDrawable;
  dev.frameFlags |= FRAME_ENDED;
  if (setting(Setting::SWAP_TIMING)) {
    throttleAndTime(context, drawable, dev.frameStamps);
  } else {
    throttle(context, dev.frameStamps);
  }
  DrawablePrivate* state = dev.currentDrawableRecord.get();
  if (state && !drawable.framebuffer->isApplicationFramebuffer && drawable.flipsOnSwap && drawable.swapInterval == 1)
    state->waitsForFlip.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace dev
