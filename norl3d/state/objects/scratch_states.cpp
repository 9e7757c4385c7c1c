/*
 * Creates a zero-filled buffer of the key's size and enters a constant-buffer view of it in the
 * context.
 */
#include "norl3d/state/objects/scratch_states.h"

#include "norl3d/device/resource_view.h"

namespace norl3d {

Status ConstantBufferStateP8::init() {
  // Size 0 succeeds with no buffer, and the handle stays NO_HANDLE.
  if (key() == 0) return STATUS_OK;
  RETURN_IF_FAILED(createMappableBuffer(context_.device(), BufferUsage::STATE, key(), buffer_));
  if (!buffer_->zeroFill()) return STATUS_OUT_OF_MEMORY;
  RefPtr<ResourceView> view;
  RETURN_IF_FAILED(createConstantBufferView(0, key() / CONSTANT_VECTOR_BYTES, buffer_.get(), view));
  viewHandle_ = context_.createView(view.get());
  return okIfAllocated(viewHandle_ != NO_HANDLE);
}

}  // namespace norl3d
