#pragma once

#include "norl3d/device/context/api_values.h"
#include "norl3d/device/resource_view.h"

namespace dev {

class KernelBuffer;
struct DevContext;

// The window of kernel memory into which every vertex is written. It is only ever appended to: a full or submitted
// buffer is replaced, and lives on until the batches that read it have run. When no spare buffer is left, a full one
// goes out with its batch, so that it comes back for a later window instead of fresh memory being taken.
class VertexStream {
 public:
  static constexpr u32 BUFFER_SIZE = 0x60000;
  static constexpr u32 ALIGNMENT = 64;
  static constexpr u32 WINDOW_SIZE = BUFFER_SIZE - ALIGNMENT;

  // Room for consecutive vertices. The memory is for writing only, and only until the next flush.
  struct Block {
    float* words = nullptr;  // null when there is no memory
    u32 firstVertex = 0;

    explicit operator bool() const { return words != nullptr; }
  };

  Block reserve(DevContext& context, u32 vertexCount) {
    const u64 bytes = u64{vertexCount} * vertexSizeDwords_ * sizeof(float);
    if (writeOffset_ + bytes > windowEnd_ && !refill(context, bytes)) [[unlikely]]
      return {};
    const Block block{reinterpret_cast<float*>(mapping_ + writeOffset_), nextVertex_};
    writeOffset_ += static_cast<u32>(bytes);
    nextVertex_ += vertexCount;
    return block;
  }

  u32 vertexSizeDwords() const { return vertexSizeDwords_; }
  // Binds the stream anew if the size differs.
  void setVertexSize(DevContext& context, u32 dwords);

  // Makes the unwritten rest of the buffer vertex buffer 0 of the current state shadow, and counts vertices from there.
  void bind(DevContext& context);
  // What that binds, for another shadow that draws the vertices just written.
  norl3d::Handle view() const { return viewHandle_; }

  // Unmaps the buffer, so that a batch that reads it can be submitted.
  void flush(DevContext& context);
  // Once the chip has run every batch that reads it, maps the buffer that the last flush unmapped again, and goes on
  // where it stopped: after a finish in the middle of a draw, whose vertices are there for its primitive.
  void resume(DevContext& context);
  // Back to the state before the first vertex.
  void reset(DevContext& context);

 private:
  bool refill(DevContext& context, u64 bytes);
  bool describeBuffer(DevContext& context);
  void releaseBuffer(DevContext& context);

  u8* mapping_ = nullptr;
  u32 writeOffset_ = 0;  // both are 0 while the buffer is not mapped
  u32 windowEnd_ = 0;
  u32 flushedOffset_ = 0;  // where the window stood when a flush unmapped it; both 0 when there is none
  u32 flushedEnd_ = 0;
  u32 nextVertex_ = 0;
  u32 vertexSizeDwords_ = 0;

  KernelBuffer* buffer_ = nullptr;
  norl3d::RefPtr<norl3d::Resource> bufferResource_;
  norl3d::Handle viewHandle_ = norl3d::NO_HANDLE;
};

}  // namespace dev
