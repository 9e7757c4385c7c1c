/*
 * Keeps a program's constants in ordinary memory and copies them to kernel memory when a context
 * binds them. resize and set only note a change; the next bind gives up the old memory, uploads
 * the whole array into new memory and binds its view. A bind that needs no upload still enters the
 * memory in the context's allocation list and binding table.
 */
#include "opengl/hw4/dev/programs/constant_buffer.h"

#include <cassert>
#include <cstring>

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/resource_view.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using namespace norl3d;

// The OpenGL layer releases a program before it deletes it. If it does not, no context may be left pointing here.
ProgramConstantBuffer::~ProgramConstantBuffer() {
  if (DevContext* context = viewHandles_.anyContext()) release(*context);
}

bool ProgramConstantBuffer::resize(u32 count) {
  // A count of 0 drops the values and succeeds. A failed allocation also leaves the buffer empty,
  // but answers false.
  values_ = count ? tryMakeArray<Float4>(count) : nullptr;
  count_ = values_ ? count : 0;
  changed_ = true;
  return count_ == count;
}

void ProgramConstantBuffer::set(u32 element, const void* words) {
  assert(element < count_);
  // Compares bits, not numbers, so 0.0 over -0.0 is a change.
  changed_ |= std::memcmp(&values_[element], words, sizeof(Float4)) != 0;
  std::memcpy(&values_[element], words, sizeof(Float4));
}

Status ProgramConstantBuffer::bind(DevContext& context) {
  if (count_ != 0 && (changed_ || viewHandles_.find(context) == NO_HANDLE)) {
    release(context);
    if (const Status status = upload(context); status.failed()) {
      release(context);
      return status;
    }
    // Cleared only after a complete upload, so that a failed one is tried again at the next bind.
    changed_ = false;
  }
  if (!context.renderContext().bindConstantBuffer(viewHandles_.find(context), stage_, 0)) return STATUS_INVALID;
  if (memory_ && !context.dev.allocationList.reference(*memory_)) return STATUS_OUT_OF_MEMORY;
  context.dev.bindingTable.bind(BindingKind::CONSTANT_BUFFER, valueOf(stage_), memory_);
  return STATUS_OK;
}

Status ProgramConstantBuffer::upload(DevContext& context) {
  const u32 size = count_ * CONSTANT_VECTOR_BYTES;
  memory_ = KernelBuffer::allocateForConstants(context, size);
  u8* bytes = memory_ ? memory_->lock(context, LOCK_NOW) : nullptr;
  if (!bytes) return STATUS_OUT_OF_MEMORY;
  std::memcpy(bytes, values_.get(), size);
  if (!memory_->unlock(context)) return STATUS_OUT_OF_MEMORY;

  RefPtr<Resource> resource;
  RefPtr<ResourceView> view;
  RETURN_IF_FAILED(createBufferResource(ResourceKind::CONSTANT_BUFFER, memory_->deviceAddress(), size, resource));
  RETURN_IF_FAILED(createConstantBufferView(0, count_, resource.get(), view));
  const Handle handle = context.renderContext().createView(view.get());
  return okIfAllocated(handle != NO_HANDLE && viewHandles_.set(context, handle));
}

void ProgramConstantBuffer::release(DevContext& context) {
  // Ends because remove takes the context out of the chain. The flag makes the other contexts
  // validate again, since their handle is gone.
  while (DevContext* user = viewHandles_.anyContext()) {
    if (user != &context) user->gl.flags |= GL_FLAG_REVALIDATE_TEXTURES;
    viewHandles_.remove(*user);
  }
  devUnbindFromAllContexts(context, BindingKind::CONSTANT_BUFFER, memory_);
  devReleaseAllocationRef(context, memory_);
}

}  // namespace dev
