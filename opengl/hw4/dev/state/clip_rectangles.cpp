#include "opengl/hw4/dev/state/clip_rectangles.h"

#include <limits>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/drawable/render_buffers.h"
#include "opengl/hw4/dev/state/path_switches.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"

namespace dev {
namespace {

enum class DrawingRectangle { UNCHANGED, AS_GIVEN, INTERSECTION };

struct ClipEffects {
  Rect DevicePart::*stored;
  bool setsChipScissor;
  DrawingRectangle drawingRectangle;
};

// By ClipKind.
constexpr ClipEffects CLIP_EFFECTS[] = {
    {&DevicePart::scissorRect, true, DrawingRectangle::UNCHANGED},
    {nullptr, true, DrawingRectangle::UNCHANGED},
    {&DevicePart::scissorRect, false, DrawingRectangle::INTERSECTION},
    {&DevicePart::boundsRect, false, DrawingRectangle::AS_GIVEN},
    {&DevicePart::boundsRect, true, DrawingRectangle::INTERSECTION},
    {nullptr, false, DrawingRectangle::AS_GIVEN},
    {&DevicePart::boundsRect, false, DrawingRectangle::INTERSECTION},
};

norl3d::PixelRect inclusive(const Rect& rect) {
  return {static_cast<u32>(rect.x0), static_cast<u32>(rect.x1 - 1), static_cast<u32>(rect.y0),
          static_cast<u32>(rect.y1 - 1)};
}

// The packet cannot express an empty rectangle, so that leaves the first pixel.
norl3d::PixelRect clippedScissor(const DevContext& context) {
  const Rect clipped = context.dev.scissorRect.intersection(context.dev.boundsRect);
  if (clipped.isEmpty()) return {};
  const Framebuffer* framebuffer = context.framebuffer();
  const bool mirrored = framebuffer && rowOrderOf(*framebuffer) == norl3d::RowOrder::TOP_FIRST;
  return inclusive(mirrored ? clipped.mirroredIn(context.dev.taken.draw.size[1]) : clipped);
}

// The chip moves what it draws, and its scissor, by the drawing origin, but takes the drawing rectangle in the target's
// own pixels: a window that lies at an offset in its buffers has its rectangle moved with it.
norl3d::PixelRect inTarget(const norl3d::PixelRect& rect, i32 originX, i32 originY) {
  const u32 x = static_cast<u32>(originX), y = static_cast<u32>(originY);
  return {rect.x0 + x, rect.x1 + x, rect.y0 + y, rect.y1 + y};
}

Rect framebufferRect(const DevContext& context) {
  return {0, 0, context.dev.taken.draw.size[0], context.dev.taken.draw.size[1]};
}

i32 saturatedSum(i32 origin, i32 extent) {
  return static_cast<i32>(std::min<i64>(i64{origin} + extent, std::numeric_limits<i32>::max()));
}

Rect boxRect(const Box& box) { return {box.x, box.y, saturatedSum(box.x, box.width), saturatedSum(box.y, box.height)}; }

// The storage of the texture whose image the buffer is, while the texture still has it: a texture given new storage
// since is attached again by the layer, and the view's hold keeps the old one until then.
KernelAllocation* drawnTexture(const PlacedBuffer& placed) { return devTextureStorageOf(placed.storage); }

// A batch that draws into a texture's image lists the texture's storage for writing, as one that samples a texture
// lists it for reading, so that whatever maps, reads back, loads, evicts or frees the texture waits for those draws.
// The binding table lists it again in each batch after this one.
bool bindDrawnTexture(DevContext& context, u32 target, const PlacedBuffer* placed) {
  KernelAllocation* texture = placed ? drawnTexture(*placed) : nullptr;
  context.dev.bindingTable.bindRenderTarget(target, texture);
  return !texture || context.dev.allocationList.referenceForWriting(*texture);
}

bool bindDrawnTextures(DevContext& context, const DrawableViews::Places& views) {
  bool isListed =
      bindDrawnTexture(context, BindingTable::DEPTH_TARGET, views.hasDepth() ? &views.buffer(DEPTH_BUFFER) : nullptr);
  for (u32 target = 0; target < MAX_DRAW_BUFFERS; ++target) {
    const bool isDrawn = target < context.gl.drawBufferCount;
    isListed &=
        bindDrawnTexture(context, target, isDrawn ? &views.buffer(context.dev.drawBufferTargets[target]) : nullptr);
  }
  return isListed;
}

}  // namespace

void devApplyClipRectangle(DevContext& context, const Rect& rect, ClipKind kind) {
  const ClipEffects& effects = CLIP_EFFECTS[norl3d::valueOf(kind)];
  norl3d::RenderContext& renderContext = context.renderContext();
  if (effects.stored) context.dev.*effects.stored = rect;
  if (effects.setsChipScissor) renderContext.setScissorRectangle(0, inclusive(rect));
  if (effects.drawingRectangle == DrawingRectangle::UNCHANGED) return;
  const norl3d::PixelRect drawn =
      effects.drawingRectangle == DrawingRectangle::AS_GIVEN ? inclusive(rect) : clippedScissor(context);
  renderContext.setDrawingRectangle(inTarget(drawn, context.dev.scissorOffsetX, context.dev.scissorOffsetY));
  renderContext.setDrawingOrigin(context.dev.scissorOffsetX, context.dev.scissorOffsetY);
}

// A box that holds no pixel of the framebuffer, because it is empty or lies beside it, stops drawing at the gate: the
// drawing rectangle cannot be empty, and would let the first pixel through.
void devUpdateScissor(DevContext& context) {
  const Box& box = context.gl.scissor;
  const Rect rect = boxRect(box);
  const bool isEmpty = box.width == 0 || box.height == 0 ||
                       (context.framebuffer() && rect.intersection(framebufferRect(context)).isEmpty());
  if (!context.gl.isEnabled(ENABLE_SCISSOR_TEST)) {
    devApplyClipRectangle(context, framebufferRect(context), ClipKind::SCISSOR);
  } else if (!isEmpty) {
    devApplyClipRectangle(context, rect, ClipKind::SCISSOR);
  }
  devSetDrawGate(context, GATE_EMPTY_SCISSOR, isEmpty);
}

Rect devScissorRect(const DevContext& context) {
  return context.gl.isEnabled(ENABLE_SCISSOR_TEST) ? boxRect(context.gl.scissor) : framebufferRect(context);
}

void devSetDrawableSize(DevContext& context, i32 width, i32 height) {
  devUpdateScissor(context);
  devApplyClipRectangle(context, {0, 0, std::max(width, 1), std::max(height, 1)}, ClipKind::DRAWABLE);
}

bool devFlushRenderState(DevContext& context) {
  if (!context.framebuffer()) return true;
  norl3d::RenderContext& renderContext = context.renderContext();
  // The context's own views and what it took with them: another thread may be closing the window, or registering views
  // of it for its context, and another context of the group may be changing the attachments of a framebuffer bound
  // here.
  context.dev.drawableViews.beginBatch(context);
  const DrawableViews::Places& views = context.dev.drawableViews.settle(context);
  renderContext.bindDepthStencil(views.hasDepth() ? views.at(DEPTH_BUFFER) : norl3d::NO_HANDLE);
  for (u32 target = 0; target < context.gl.drawBufferCount; ++target)
    renderContext.bindRenderTarget(views.at(context.dev.drawBufferTargets[target]), target);
  // A window's buffers are no texture's images, so its draws pay one test for this.
  const bool isListed = !views.holdsTextureImages() || bindDrawnTextures(context, views);
  devApplyClipRectangle(context, framebufferRect(context), ClipKind::BOUNDS);
  renderContext.setDitherOffset(context.dev.windowPhaseX, context.dev.windowPhaseY);
  if (!isListed && !(context.dev.frameFlags & FRAME_FLUSHED)) [[unlikely]]
    devFlush(context, FLUSH_INTERNAL);
  return isListed;
}

bool devBindRenderState(DevContext& context) { return devFlushRenderState(context) || devFlushRenderState(context); }

}  // namespace dev
