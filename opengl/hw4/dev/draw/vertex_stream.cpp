#include "opengl/hw4/dev/draw/vertex_stream.h"

#include <algorithm>
#include <limits>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/kernel/memory_pressure.h"

namespace dev {

using namespace norl3d;

namespace {

constexpr u64 LONGEST_RUN_BYTES = std::numeric_limits<i32>::max();

// The pool holds one size only, so a longer run gets a buffer of its own.
KernelBuffer* allocateWindow(DevContext& context, u32 windowSize) {
  const u32 size = windowSize + VertexStream::ALIGNMENT;
  RecoveryStep step = RecoveryStep::START;
  for (;;) {
    KernelBuffer* buffer = size == VertexStream::BUFFER_SIZE ? KernelBuffer::allocateRecycled(context, size)
                                                             : KernelBuffer::allocate(context, size);
    if (buffer || step == RecoveryStep::GIVE_UP) return buffer;
    step = devNextAllocationRecoveryStep(context, step);
  }
}

}  // namespace

void VertexStream::setVertexSize(DevContext& context, u32 dwords) {
  if (std::exchange(vertexSizeDwords_, dwords) != dwords) bind(context);
}

void VertexStream::bind(DevContext& context) {
  if (context.processPrivate().memoryFlags() & DevProcessPrivate::MEMORY_ALIGNED_VERTEX_STREAM) {
    writeOffset_ = alignUp(writeOffset_, ALIGNMENT);
  }
  nextVertex_ = 0;
  if (!buffer_ || vertexSizeDwords_ == 0) return;

  RenderContext& renderContext = context.renderContext();
  const u32 stride = vertexSizeDwords_ * sizeof(float);
  const BufferRange rest{writeOffset_, (buffer_->size() - writeOffset_) / stride, stride};
  renderContext.findView(viewHandle_)->retarget(bufferResource_.get(), rest);
  renderContext.bindVertexBufferView(viewHandle_, 0);
  context.dev.bindingTable.bind(BindingKind::VERTEX_BUFFER, 0, buffer_);
  context.hooks().resetTargetState(renderContext);
}

void VertexStream::flush(DevContext& context) {
  if (!mapping_) return;
  context.adapter().unlockMemory(*buffer_->memoryRecord());
  mapping_ = nullptr;
  flushedOffset_ = std::exchange(writeOffset_, 0);
  flushedEnd_ = std::exchange(windowEnd_, 0);
}

// No batch on the chip reads the buffer any more, and the open batch reads only what lies before the offset.
void VertexStream::resume(DevContext& context) {
  if (mapping_ || !buffer_ || flushedEnd_ == 0 || context.fences().isPending(buffer_->sync().readStamp)) return;
  if (context.adapter().lockMemory(context.dev.kernelContext, *buffer_->memoryRecord(), mapping_) != KERNEL_OK) {
    mapping_ = nullptr;
    return;
  }
  writeOffset_ = std::exchange(flushedOffset_, 0);
  windowEnd_ = std::exchange(flushedEnd_, 0);
}

void VertexStream::reset(DevContext& context) {
  releaseBuffer(context);
  if (viewHandle_ != NO_HANDLE) context.renderContext().destroyView(std::exchange(viewHandle_, NO_HANDLE));
}

bool VertexStream::refill(DevContext& context, u64 bytes) {
  if (bytes > LONGEST_RUN_BYTES) return false;
  // A window that is still mapped has filled up, and the batch being built reads it. When no buffer whose batches have
  // run is left to take its place, that batch goes to the chip now, so that the window comes back once the chip has
  // read it: otherwise each window of a long run would take fresh memory until the batch itself filled.
  const bool filledUp = mapping_ != nullptr;
  releaseBuffer(context);
  context.dev.deferredFrees.process(context);
  if (filledUp && !context.dev.bufferRecyclePool.hasFree()) context.gl.procs.flush(context, FLUSH_INTERNAL);
  const u32 windowSize = std::max(WINDOW_SIZE, alignUp(static_cast<u32>(bytes), ALIGNMENT));
  buffer_ = allocateWindow(context, windowSize);

  // No batch uses a new or recycled buffer, so the mapping waits for nothing. Any later batch that reads the buffer
  // lists it as bound. The batch being built lists it last, once it is mapped: a buffer that fails before goes straight
  // back to the pool for the next try, instead of staying with that batch while the next try takes another.
  const bool isMapped =
      buffer_ && describeBuffer(context) &&
      context.adapter().lockMemory(context.dev.kernelContext, *buffer_->memoryRecord(), mapping_) == KERNEL_OK;
  if (!isMapped) mapping_ = nullptr;
  if (!isMapped || !context.dev.allocationList.reference(*buffer_)) {
    releaseBuffer(context);
    return false;
  }
  windowEnd_ = windowSize;
  bind(context);
  return true;
}

// One view serves every buffer and vertex size, so that a change of layout allocates nothing.
bool VertexStream::describeBuffer(DevContext& context) {
  const u32 address = buffer_->deviceAddress();
  if (createBufferResource(ResourceKind::TYPED_BUFFER, address, buffer_->size(), bufferResource_).failed())
    return false;
  if (viewHandle_ == NO_HANDLE) {
    RefPtr<ResourceView> view;
    if (createTypedBufferView(0, 0, 0, bufferResource_.get(), view).failed()) return false;
    viewHandle_ = context.renderContext().createView(view.get());
  }
  return viewHandle_ != NO_HANDLE;
}

void VertexStream::releaseBuffer(DevContext& context) {
  if (!buffer_) return;
  flush(context);
  flushedOffset_ = flushedEnd_ = 0;
  context.dev.bindingTable.unbind(context, BindingKind::VERTEX_BUFFER, *buffer_);
  bufferResource_.reset();
  devReleaseAllocationRef(context, buffer_);
}

}  // namespace dev
