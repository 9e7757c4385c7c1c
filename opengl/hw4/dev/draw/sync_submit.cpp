#include "opengl/hw4/dev/draw/sync_submit.h"

#include "norl3d/device/command_stream.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/primitive_emitter.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/kernel/memory_pressure.h"
#include "opengl/hw4/dev/state/clip_rectangles.h"
#include "opengl/hw4/dev/state/path_switches.h"

namespace dev {

using namespace norl3d;

namespace {

constexpr u32 WAIT_FOR_FLIP[] = {0x01800004, 0x01800040};  // of either display plane

namespace cache_control {
constexpr u32 HEADER = 0x02000000;
constexpr u32 FLUSH_TEXTURE_CACHE = 0x1;
constexpr u32 FLUSH_STATE_CACHE = 0x2;
constexpr u32 KEEP_RENDER_CACHE = 0x4;
}  // namespace cache_control

// A no-op that leaves its number in a register, to tell which draw a hung chip had reached.
namespace marker {
constexpr u32 HEADER = 0x00400000;
constexpr u32 NUMBER_MASK = 0x3FFFFF;
}  // namespace marker

bool startsBatch(const DevContext& context) { return context.dev.frameFlags & FRAME_FLUSHED; }

// Only a batch's first commands wait: whatever it starts in, the batch may draw into the window before it ends.
bool mustWaitForFlip(const DevContext& context) {
  const DrawablePrivate* drawable = devWindowRecord(context);
  return drawable && drawable->waitsForFlip.load(std::memory_order_relaxed);
}

u32 prefixSize(bool waitsForFlip) {
  u32 bytes = waitsForFlip ? sizeof(WAIT_FOR_FLIP) : 0;
  if (setting(Setting::WRITE_CACHE_CONTROL)) bytes += sizeof(u32);
  if (setting(Setting::WRITE_MARKER)) bytes += sizeof(u32);
  return bytes;
}

u32 cacheControlWord() {
  using namespace cache_control;
  return HEADER | (setting(Setting::FLUSH_TEXTURE_CACHE) ? FLUSH_TEXTURE_CACHE : 0) |
         (setting(Setting::FLUSH_STATE_CACHE) ? FLUSH_STATE_CACHE : 0) |
         (setting(Setting::FLUSH_RENDER_CACHE) ? 0 : KEEP_RENDER_CACHE);
}

void writePrefix(DevContext& context, u8*& cursor) {
  if (context.dev.batchWaitsForFlip) {
    writeWords(cursor, WAIT_FOR_FLIP);
    context.dev.batchWaitsForFlip = false;
    devWindowRecord(context)->waitsForFlip.store(false, std::memory_order_relaxed);
  }
  if (setting(Setting::WRITE_CACHE_CONTROL)) writeWords(cursor, std::array{cacheControlWord()});
  if (setting(Setting::WRITE_MARKER)) {
    writeWords(cursor, std::array{marker::HEADER | (context.dev.submitMarkerCounter++ & marker::NUMBER_MASK)});
  }
}

// Inlined into the draw's own reservation, which runs it on every draw; a batch's start may run it again.
[[gnu::always_inline]] inline Status validateState(DevContext& context, u32& stateBytes) {
  RenderContext& renderContext = context.renderContext();
  RETURN_IF_FAILED(renderContext.validateAndEmit());
  renderContext.pruneUnchangedState();
  if (startsBatch(context)) {
    // A batch that starts binds no view that went since the context bound its views.
    if (context.dev.drawableViews.beginBatch(context)) {
      if (!devFlushRenderState(context)) return STATUS_OUT_OF_MEMORY;
      RETURN_IF_FAILED(renderContext.validateAndEmit());
    }
    // Before any room is taken: a batch that cannot list what is bound must not start.
    if (!context.dev.bindingTable.listBound(context.dev.allocationList)) return STATUS_OUT_OF_MEMORY;
    stateBytes = renderContext.getFullStateSize();
  } else if (renderContext.hasPendingState()) {
    stateBytes = renderContext.getDirtyStateSize();
  }
  return STATUS_OK;
}

// The chip may have run other contexts since the last batch, so a new one brings the whole state.
void devEmitBatchPreamble(DevContext& context, u8*& cursor) {
  if (startsBatch(context)) {
    context.renderContext().emitAllState(cursor);
    context.dev.frameFlags &= ~FRAME_FLUSHED;
  } else {
    context.renderContext().emitDirtyState(cursor);
  }
}

// Finding the batch's buffer flushed and waited for memory. That flush let go the views of storage that went since the
// validation, and the storage itself, which the state validated for this batch still binds: the views are bound again
// and the state validated again, until neither finds the context flushed.
[[gnu::cold, gnu::noinline]] Status validateAfterFlush(DevContext& context, RenderState state, u32& stateBytes) {
  u32 flushes;
  do {
    flushes = context.dev.flushes;
    if (!devFlushRenderState(context)) return STATUS_OUT_OF_MEMORY;
    stateBytes = 0;
    if (state == RenderState::VALIDATE_AND_SEND) RETURN_IF_FAILED(validateState(context, stateBytes));
    RETURN_IF_FAILED(context.device().getCommandStream().openBatch());
  } while (context.dev.flushes != flushes);
  return STATUS_OK;
}

// A batch's first reservation may have to find its batch buffer first. Another context's swap of the same window may
// ask for the wait for a flip, or its batch take it, meanwhile: the batch's first reservation asks once, and writes
// what it made room for.
[[gnu::noinline]] Status reserveBatchStart(DevContext& context, RenderState state, u32 byteCount, u32& stateBytes,
                                           u8*& cursor) {
  DevicePart& dev = context.dev;
  CommandStream& stream = context.device().getCommandStream();
  const u32 flushes = dev.flushes;
  RETURN_IF_FAILED(stream.openBatch());
  if (dev.flushes != flushes) [[unlikely]]
    RETURN_IF_FAILED(validateAfterFlush(context, state, stateBytes));
  dev.batchWaitsForFlip = mustWaitForFlip(context);
  return stream.reserve(prefixSize(dev.batchWaitsForFlip) + stateBytes + byteCount, cursor);
}

Status tryReserve(DevContext& context, u32 byteCount, RenderState state, u8*& cursor) {
  u32 stateBytes = 0;
  if (state == RenderState::VALIDATE_AND_SEND) RETURN_IF_FAILED(validateState(context, stateBytes));
  DevicePart& dev = context.dev;
  // What goes ahead of the state: most draws have nothing there, and are spared the look at each of its parts.
  u32 prefixBytes;
  if (startsBatch(context)) [[unlikely]] {
    RETURN_IF_FAILED(reserveBatchStart(context, state, byteCount, stateBytes, cursor));
    prefixBytes = prefixSize(dev.batchWaitsForFlip);
  } else {
    prefixBytes = prefixSize(dev.batchWaitsForFlip);
    RETURN_IF_FAILED(context.device().getCommandStream().reserve(prefixBytes + stateBytes + byteCount, cursor));
  }
  if (prefixBytes != 0) [[unlikely]]
    writePrefix(context, cursor);
  if (stateBytes != 0) devEmitBatchPreamble(context, cursor);
  devMarkWorkPending(context);
  return STATUS_OK;
}

// Does what a failure asks for. False when another attempt cannot help.
bool remedy(DevContext& context, Status failure, LastResortFinish& finish) {
  if (failure.has(STATUS_INVALID)) return false;
  if (failure.has(STATUS_NOT_READY)) context.gl.procs.flush(context, FLUSH_INTERNAL);
  if (!failure.has(STATUS_OUT_OF_MEMORY) && !failure.has(STATUS_NO_GPU_MEMORY)) return true;

  const bool releasedMore = failure.has(STATUS_NO_GPU_MEMORY) && context.device().retireUploadBuffersDeep();
  return context.device().retireUploadBuffers() || releasedMore || finish.tryOnce(context);
}

}  // namespace

// Every attempt validates and sizes afresh: a flush makes the whole state due, and may even have lost a state heap. A
// window that has closed under the context, on whatever thread, takes nothing more from it, though the batch began
// before: the first step to find it closed draws nothing, and the draws go to the layer from then on.
u8* devSyncSubmit(DevContext& context, u32 byteCount, RenderState state) {
  if (drawableHasClosed(context)) [[unlikely]] {
    devSetDrawGate(context, GATE_INVALID_DRAWABLE, true);
    return nullptr;
  }
  LastResortFinish finish;
  for (;;) {
    u8* cursor;  // where a reservation that succeeds puts the caller's commands
    const Status status = tryReserve(context, byteCount, state, cursor);
    if (status.ok()) [[likely]]
      return cursor;
    if (!remedy(context, status, finish)) return nullptr;
  }
}

void devCommitCommands(DevContext& context) {
  context.device().getCommandStream().commit();
  if (setting(Setting::FLUSH_AFTER_DRAW)) context.gl.procs.flush(context, FLUSH_INTERNAL);
  if (setting(Setting::FINISH_AFTER_DRAW)) context.gl.procs.flushAndWait(context, FLUSH_INTERNAL);
}

bool devSubmitPrimitive(DevContext& context, Topology topology, u32 firstVertex, u32 vertexCount) {
  context.renderContext().setPrimitiveTopology(topology);
  PrimitiveEmitter& emitter = context.device().getPrimitiveEmitter();
  emitter.setSequentialDraw(firstVertex, vertexCount);
  u8* cursor = devSyncSubmit(context, emitter.commandSize(), RenderState::VALIDATE_AND_SEND);
  // A draw into a window that has closed draws nothing, and that is no failure.
  if (!cursor) return drawableHasClosed(context);
  emitter.emitPrimitive(cursor);
  devCommitCommands(context);
  return true;
}

}  // namespace dev
