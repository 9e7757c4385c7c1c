#pragma once

#include <algorithm>

#include "norl3d/device/context/render_context.h"
#include "norl3d/state/cache/heap_state_object.h"

namespace norl3d {

struct ScratchSpaceKey {
  u32 threadCount = 0;
  u32 bytesPerThread = 0;
  u32 stage = 0;  // stages run side by side, and so cannot share one
};

// Zeroed heap space in which a unit's threads keep what does not fit their registers.
class ScratchSpace final : public KeyedState<ScratchSpaceKey> {
 public:
  template <typename Manager>
  ScratchSpace(Manager& manager, const Key& key)
      : KeyedState(manager.heapAllocator(), key, manager.context().limits().scratchGranularity) {
    // A size beyond 32 bits stays one that no heap holds.
    setHeapBytes({}, static_cast<u32>(std::min<u64>(u64{key.threadCount} * key.bytesPerThread, ~0u)));
  }
};

// A zeroed buffer of its own, entered in the context as a constant-buffer view. The auxiliary kernel saves its threads'
// flow-control stacks there. The key is the size in bytes.
class ConstantBufferStateP8 final : public KeyedState<u32> {
 public:
  template <typename Manager>
  ConstantBufferStateP8(Manager& manager, u32 size)
      : KeyedState(manager.heapAllocator(), size), context_(manager.context()) {}
  ~ConstantBufferStateP8() override { context_.destroyView(viewHandle_); }
  Status init();

  // Size 0 has neither.
  Handle viewHandle() const { return viewHandle_; }
  MappableBuffer* buffer() const { return buffer_.get(); }

 private:
  RenderContext& context_;
  RefPtr<MappableBuffer> buffer_;
  Handle viewHandle_ = NO_HANDLE;
};

}  // namespace norl3d
