#pragma once

#include "norl3d/device/mappable_buffer.h"

namespace norl3d {

// Bytes inside a ring's current buffer.
struct UploadRange {
  MappableBuffer* buffer = nullptr;
  u32 offset = 0;

  u8* cpuAddress() const { return buffer->mapped() + offset; }
};

// Streams data that is used once. It fills one mapped buffer front to back, then leaves it to the resource tracker and
// starts another, so nothing that the chip may still read is ever written again.
class UploadRing {
 public:
  UploadRing() = default;
  UploadRing(HalDevice& device, BufferUsage usage, u32 bufferSize)
      : device_(&device), usage_(usage), bufferSize_(bufferSize) {}

  u32 bufferSize() const { return bufferSize_; }

  // The alignment is a power of two. STATUS_INVALID for more than a buffer holds, and for a buffer that cannot be
  // mapped.
  Status allocate(u32 size, u32 alignment, UploadRange& out);
  // For the buffers after the current one, which is retired.
  void resize(u32 bufferSize);
  // Gives up the current buffer; false when there is none.
  bool retire();

 private:
  HalDevice* device_ = nullptr;
  BufferUsage usage_{};
  u32 bufferSize_ = 0;
  u32 used_ = 0;
  RefPtr<MappableBuffer> current_;
};

}  // namespace norl3d
