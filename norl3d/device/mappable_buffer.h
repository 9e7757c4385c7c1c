#pragma once

#include "norl3d/device/resource.h"
#include "norl3d/device/resource_set.h"

namespace norl3d {

class HalDevice;

enum class BufferUsage : u32 { STATE = 1, CHIP_OUTPUT = 2, VERTICES = 3, INDICES = 4, CONSTANTS = 5 };

// The one kind of GPU memory that the device allocates for itself: a buffer that the CPU can map.
class MappableBuffer final : public Resource {
 public:
  // How often a mapping, or a fill whose contents were lost, is tried before the buffer counts as unusable.
  static constexpr u32 MAP_ATTEMPTS = 4;

  MappableBuffer(ResourceSet* resourceSet, BufferUsage usage, u32 sizeBytes)
      : Resource(ResourceKind::BUFFER, 0, sizeBytes), resourceSet_(resourceSet), usage_(usage) {}
  ~MappableBuffer() override;
  Status init();

  MappableBuffer* asMappable() override { return this; }
  GpuAllocation& allocation() const { return *allocation_; }

  // Null on failure, which also counts as a loss of the contents.
  u8* lock(u32 lockFlags);
  // As lock, trying MAP_ATTEMPTS times.
  u8* lockPersistently(u32 lockFlags);
  // False when the contents did not survive the mapping.
  bool unlock();
  // Clears the whole buffer and leaves it unmapped. False when that failed MAP_ATTEMPTS times.
  [[nodiscard]] bool zeroFill();

  u8* mapped() const { return mapped_; }
  bool contentsLost() const { return contentsLost_; }

  // Kept by the resource tracker.
  u32 submissionStamp = 0;
  u64 lastUseSequence = 0;
  RefPtr<MappableBuffer> nextDeferred;

 private:
  ResourceSet* resourceSet_;
  BufferUsage usage_;
  GpuAllocation* allocation_ = nullptr;
  u8* mapped_ = nullptr;
  bool contentsLost_ = false;
};

Status createMappableBuffer(const HalDevice& device, BufferUsage usage, u32 sizeBytes, RefPtr<MappableBuffer>& out);

}  // namespace norl3d
