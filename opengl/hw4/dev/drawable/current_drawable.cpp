#include "opengl/hw4/dev/drawable/current_drawable.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/kernel/waits.h"
#include "opengl/hw4/dev/state/capabilities.h"
#include "opengl/hw4/dev/state/clip_rectangles.h"
#include "opengl/hw4/dev/state/path_switches.h"
#include "opengl/hw4/dev/state/pixel_operations.h"
#include "opengl/hw4/dev/state/raster_state.h"

namespace dev {
namespace {

// ---- What the context takes of its drawables.

TakenPlace placeOf(const Drawable* drawable) {
  if (!drawable) return {};
  return {.offset = {drawable->offsetX, drawable->offsetY},
          .size = {drawable->framebuffer->width, drawable->framebuffer->height}};
}

// The layer's records of the drawables, which only the calls that it keeps apart from its changes of them read.
TakenDrawable takeFromLayer(const DevContext& context) {
  const Drawable& drawable = *context.gl.drawDrawable;
  const Framebuffer& framebuffer = *drawable.framebuffer;
  const TakenPlace draw = placeOf(&drawable);
  const bool isOneRect = drawable.visibleRectCount == 1;
  return {.draw = draw,
          .read = placeOf(context.gl.readDrawable),
          .readBuffer = framebuffer.readBuffer,
          .visible = isOneRect ? *drawable.visibleRects : Box{0, 0, draw.size[0], draw.size[1]}};
}

// Everything here follows from what the context took, and from nothing else, so that a draw never meets a place or a
// size that disagrees with the views that it binds.
void followTaken(DevContext& context) {
  constexpr u32 DITHER_PHASE_MASK = 3;
  DevicePart& dev = context.dev;
  const TakenDrawable& taken = dev.taken;
  const auto [x, y] = taken.draw.offset;
  const auto [width, height] = taken.draw.size;
  const Box& visible = taken.visible;
  dev.windowRect = {x + visible.x, y + visible.y, x + visible.width - 1, y + visible.height - 1};
  dev.scissorOffsetX = x;
  dev.scissorOffsetY = y;
  dev.windowPhaseX = ~x & DITHER_PHASE_MASK;
  dev.windowPhaseY = ~y & DITHER_PHASE_MASK;
  dev.vertexHeightY = static_cast<float>(height);
  dev.vertexFlipBaseY = dev.vertexHeightY + WINDOW_BIAS;
  // The chip's rectangles hold a pixel at least, even of a drawable that the context holds none of.
  devApplyClipRectangle(context, {0, 0, std::max(width, 1), std::max(height, 1)}, ClipKind::DRAWABLE);
  devUpdateScissor(context);
}

bool leavesSurface(const Drawable& drawable) {
  const Rect& window = drawable.windowRect;
  return window.x0 < 0 || window.y0 < 0 || window.x1 > drawable.surfaceWidth || window.y1 > drawable.surfaceHeight;
}

// The buffers that are not on display follow the window to where it now lies in the display's tiles; the visible
// buffers belong to the display, and stay where they are.
void moveOffscreenBuffers(Drawable& drawable) {
  constexpr u32 VISIBLE_BUFFERS = 0x9;
  Framebuffer& framebuffer = *drawable.framebuffer;
  for (u32 place = 0; place < BUFFER_COUNT; ++place) {
    const u32 bit = 1u << place;
    if (!framebuffer.buffers[place] || !(framebuffer.presentMask & bit & ~VISIBLE_BUFFERS)) continue;
    if (framebuffer.acquireBuffers(drawable, bit)) framebuffer.releaseBuffers(drawable, bit);
  }
  drawable.offsetX = drawable.wantedOffsetX;
  drawable.offsetY = drawable.wantedOffsetY;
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

// Whether the record that the layer binds is the one held: the same record, or none where the held one has closed, as
// a closed window's framebuffer holds none.
bool isHeld(const DrawableHold& hold, const DrawablePrivate* record) {
  return record == hold.get() || (!record && hold.hasClosed());
}

// A window that closes while an application framebuffer is bound over it leaves the framebuffer's draws to the context;
// the window's hold, kept aside with its close and its surface, comes back with the window. Any other binding holds
// what is bound, as a make-current does: a window kept on in place of another would hide the other's close, and its
// surface, which the batches name, may close with it.
void holdBound(DevContext& context, Taking taking) {
  DevicePart& dev = context.dev;
  const Framebuffer* framebuffer = context.framebuffer();
  DrawablePrivate* record = framebuffer ? framebuffer->devicePrivate : nullptr;
  if (taking == Taking::DRAWABLE_CHANGE && framebuffer) {
    if (record == dev.currentDrawableRecord.get()) return;
    if (framebuffer->isApplicationFramebuffer) {
      if (!std::exchange(dev.holdsBoundFramebuffer, true)) dev.windowRecord.reset(dev.currentDrawableRecord.get());
      dev.currentDrawableRecord.reset(record);
      return;
    }
    if (dev.holdsBoundFramebuffer && isHeld(dev.windowRecord, record)) {
      dev.holdsBoundFramebuffer = false;
      dev.currentDrawableRecord.reset(dev.windowRecord.get());
      dev.windowRecord.reset();
      return;
    }
    if (!dev.holdsBoundFramebuffer && isHeld(dev.currentDrawableRecord, record)) return;
  }
  dev.currentDrawableRecord.reset(record);
  if (std::exchange(dev.holdsBoundFramebuffer, false)) dev.windowRecord.reset();
  dev.drawableSurface = record ? record->surface : SurfaceHandle::NONE;
}

}  // namespace

// The hold comes first: what the context reads of the layer's records is what its hold finds open.
void devTakeDrawable(DevContext& context, Taking taking) {
  DevicePart& dev = context.dev;
  if (taking == Taking::MAKE_CURRENT || taking == Taking::DRAWABLE_CHANGE) holdBound(context, taking);
  const bool isOpen = holdsOpenDrawable(context);
  DrawableViews::Places& places = dev.drawableViews.settle(context);
  if (places.takeAll(context, isOpen ? context.framebuffer() : nullptr)) [[unlikely]]
    devFollowStencilBuffer(context);
  if (!places.holdsTextureImages()) dev.bindingTable.unbindRenderTargets();
  devFollowDrawnFormats(context);
  const TakenDrawable taken = isOpen ? takeFromLayer(context) : TakenDrawable{};
  const bool followsAlways = taking == Taking::UPDATE || taking == Taking::DRAWABLE_CHANGE;
  if (!followsAlways && taken == dev.taken) return;
  dev.taken = taken;
  followTaken(context);
}

bool devDrawableChanged(DevContext& context) {
  devRestoreDrawEntries(context);
  devTakeDrawable(context, Taking::DRAWABLE_CHANGE);
  const bool isDrawable = isValid(context);
  assignBits(context.dev.drawGateMask, GATE_INVALID_DRAWABLE, !isDrawable);
  if (!isDrawable) return true;

  context.renderContext().setTargetRowOrder(rowOrderOf(*context.framebuffer()));
  devFollowTargetRows(context);
  context.hooks().applyPipelineFlagSetting(context);
  return true;
}

// A window told of its new place or size by this entry alone draws there from now on: the context takes the place
// that the update gives the window, and its size, where the buffers' move alone would leave it at the old ones.
void devUpdateDrawableState(DevContext& context) {
  Drawable& drawable = *context.gl.drawDrawable;
  bool hasMoved = false;
  if (!drawable.isOffscreen && holdsOpenDrawable(context)) {
    const bool isClipped = drawable.visibleRectCount != 1 || leavesSurface(drawable);
    devSetDrawGate(context, GATE_CLIPPED_WINDOW, isClipped);
    hasMoved = !isClipped && (drawable.wantedOffsetX != drawable.offsetX || drawable.wantedOffsetY != drawable.offsetY);
    if (hasMoved) moveOffscreenBuffers(drawable);
  }
  devTakeDrawable(context, Taking::UPDATE);
  if (hasMoved) devFlush(context, FLUSH_INTERNAL);
}

void devUpdateWindowOrigin(DevContext& context) {
  devFlushAndWait(context, FLUSH_FOR_CPU_ACCESS);
  devTakeDrawable(context, Taking::UPDATE);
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
