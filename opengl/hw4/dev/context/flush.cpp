#include "opengl/hw4/dev/context/flush.h"

#include "norl3d/device/command_stream.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/kernel/waits.h"

namespace dev {

using namespace norl3d;

namespace {

// After a flush for most reasons, the kernel driver expects to hear of the next one even if it brings no work.
bool devClassifyFlushReason(DevContext& context, u32 reason) {
  // Reasons of the OpenGL layer's own, which need not be told apart here.
  constexpr u32 FINAL_LAYER_REASONS = 0x2 | 0x8 | 0x200 | 0x400 | 0x800;
  constexpr u32 FINAL_REASONS = FLUSH_FINISH | FLUSH_FOR_CPU_ACCESS | FLUSH_FOR_SWAP | FINAL_LAYER_REASONS;
  const DrawablePrivate* drawable = devDrawableRecord(context);
  if (drawable && !drawable->valid.load(std::memory_order_relaxed)) return false;
  const bool isFinal = (reason & FINAL_REASONS) && (reason & (reason - 1)) == 0;
  return !isFinal;
}

SubmitStatus devSubmitCommandStream(DevContext& context, u32 cacheFlushes, u32 submitFlags) {
  ContextResourceSet& resourceSet = context.holder().resourceSet;
  resourceSet.submitFlags = submitFlags;
  resourceSet.lastRefusal = SubmitStatus::OK;
  Status status;
  do {
    status = context.device().getCommandStream().submit(cacheFlushes);
  } while (status.failed() && !status.has(STATUS_INVALID));
  return resourceSet.lastRefusal;
}

u32 cacheFlushesOfSettings() {
  const auto flag = [](Setting index, u32 bit) { return setting(index) & 1 ? bit : 0; };
  return flag(Setting::FLUSH_STATE_CACHE, flush::STATE_CACHE) | flag(Setting::FLUSH_RENDER_CACHE, flush::RENDER_CACHE) |
         flag(Setting::FLUSH_TEXTURE_CACHE, flush::TEXTURE_CACHE);
}

SubmitStatus submitPendingWork(DevContext& context) {
  context.dev.vertexStream.flush(context);
  const u32 submitFlags = SUBMIT_RENDER | (devFlushDrawableCheck(context) ? 0u : SUBMIT_DRAWABLE_NOT_READY);
  const SubmitStatus status = devSubmitCommandStream(context, cacheFlushesOfSettings(), submitFlags);
  devMarkFrontBufferDrawn(context);
  context.dev.lastSubmittedStamp = context.device().getCommandStream().getLastSubmissionId();
  context.dev.deferredFrees.process(context);
  return status;
}

void noteSubmitStatus(DevContext& context, SubmitStatus status) {
  if (status > SubmitStatus::DRAWABLE_CHANGED) return;
  if (status == SubmitStatus::DRAWABLE_CHANGED && context.gl.drawDrawable)
    context.gl.drawDrawable->window->countForcedChange();
  StippleState& stipple = context.dev.polygonStippleState;
  if (stipple == StippleState::IN_BATCH)
    stipple = status == SubmitStatus::OK ? StippleState::SUBMITTED : StippleState::CHANGED;
}

// A debugging aid: shows what has been drawn so far, of a drawable that the context holds open. A window that has
// closed, perhaps on another thread during the flush or the wait, has no buffers' records left to hand the layer, so
// its hold is asked here, just before the show, and nothing that the library does comes between the two. What the
// layer's copy then reads of its own records, it keeps apart from its close, as it keeps its read-backs.
void showDrawBuffer(DevContext& context) {
  if (!holdsOpenDrawable(context)) return;
  Drawable& drawable = *context.gl.drawDrawable;
  RenderBuffer* const* buffers = drawable.framebuffer->buffers;
  drawable.copyBuffer(drawable, buffers[drawable.shownBuffer], buffers[context.dev.drawBufferTargets[0]],
                      drawable.copyMode);
}

}  // namespace

void devFlush(DevContext& context, u32 reason) {
  DevicePart& dev = context.dev;
  dev.drawableViews.settle(context);
  const bool wantsNextSubmit = devClassifyFlushReason(context, reason);

  SubmitStatus status = SubmitStatus::OK;
  if (dev.frameFlags & FRAME_WORK_PENDING) {
    status = submitPendingWork(context);
  } else if (dev.frameFlags & FRAME_SUBMIT_WANTED) {
    status = devSubmitCommandStream(context, flush::RENDER_CACHE, 0);
  }
  noteSubmitStatus(context, status);
  dev.drawableViews.lifetime().endBatches(context);
  ++dev.flushes;

  dev.frameFlags = (dev.frameFlags & ~FRAME_WORK_PENDING) | FRAME_FLUSHED;
  assignBits(dev.frameFlags, FRAME_SUBMIT_WANTED, wantsNextSubmit);
  if (!wantsNextSubmit) devRequestReflush(context);
  dev.clearsSinceFlush = 0;
}

void devFlushAndWait(DevContext& context, u32 reason) {
  context.gl.procs.flush(context, reason);
  devWaitForIdle(context);
  // Views that let go hold no texture's storage any more, which can then go too.
  context.adapter().storageAwaitingFences.letGoFinished();
  context.dev.deferredFrees.process(context);
  context.dev.frameFlags |= FRAME_FINISHED;
  if (setting(Setting::SHOW_AFTER_FINISH) && !context.gl.suppressesShowAfterFinish && context.gl.drawDrawable)
    showDrawBuffer(context);
}

void devRequestReflush(DevContext& context) { context.gl.flags |= GL_FLAG_FLUSH_AGAIN; }

void devMarkWorkPending(DevContext& context) {
  context.dev.frameFlags = (context.dev.frameFlags & ~(FRAME_FINISHED | FRAME_ENDED)) | FRAME_WORK_PENDING;
}

}  // namespace dev
