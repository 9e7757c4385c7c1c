/*
 * Takes a buffer from the resource set, maps it for the CPU and gives it back on destruction. A
 * successful init must come before any lock, since lock uses the allocation unchecked. Both lock
 * and unlock record lost contents, and zeroFill goes by their answers when it decides to start
 * over.
 */
#include "norl3d/device/mappable_buffer.h"

#include <cstring>

#include "norl3d/device/hal_device.h"

namespace norl3d {
namespace {

AllocationFlags allocationFlagsFor(BufferUsage usage) {
  switch (usage) {
    case BufferUsage::STATE: return {.contents = AllocationFlags::HOLDS_STATE};
    case BufferUsage::CHIP_OUTPUT:
      return {AllocationFlags::MAPPABLE_BUFFER | AllocationFlags::READ_BACK, AllocationFlags::HOLDS_CHIP_OUTPUT};
    case BufferUsage::VERTICES: return {.contents = AllocationFlags::HOLDS_VERTICES};
    case BufferUsage::INDICES: return {.contents = AllocationFlags::HOLDS_INDICES};
    case BufferUsage::CONSTANTS: return {.contents = AllocationFlags::HOLDS_CONSTANTS};
  }
  return {};
}

}  // namespace

MappableBuffer::~MappableBuffer() {
  // Null when init failed, and then there is nothing to give back.
  if (allocation_) resourceSet_->releaseAllocation(*allocation_);
}

Status MappableBuffer::init() {
  if (!resourceSet_) return STATUS_INVALID;
  const GpuMemory memory = resourceSet_->allocateBuffer(allocationFlagsFor(usage_), sizeBytes());
  if (!memory) return STATUS_NO_GPU_MEMORY;
  allocation_ = memory.allocation;
  gpuAddress_ = memory.gpuAddress;
  return STATUS_OK;
}

u8* MappableBuffer::lock(u32 lockFlags) {
  mapped_ = resourceSet_->lockAllocation(*allocation_, lockFlags);
  // A successful lock also clears a loss recorded earlier, so contentsLost must be asked before
  // locking again.
  contentsLost_ = mapped_ == nullptr;
  return mapped_;
}

u8* MappableBuffer::lockPersistently(u32 lockFlags) {
  for (u32 attempt = 0; attempt < MAP_ATTEMPTS; ++attempt) {
    if (lock(lockFlags)) break;
  }
  return mapped_;
}

bool MappableBuffer::unlock() {
  const bool kept = !mapped_ || resourceSet_->unlockAllocation(*allocation_);
  mapped_ = nullptr;
  // Joined with or, so that an unlock after a failed lock, which returns true, does not erase that
  // loss.
  contentsLost_ |= !kept;
  return kept;
}

bool MappableBuffer::zeroFill() {
  for (u32 attempt = 0; attempt < MAP_ATTEMPTS; ++attempt) {
    if (!lock(LOCK_FOR_WRITING)) continue;
    std::memset(mapped_, 0, sizeBytes());
    // A loss reported here voids the fill, so the next attempt maps and clears again.
    if (unlock()) return true;
  }
  return false;
}

Status createMappableBuffer(const HalDevice& device, BufferUsage usage, u32 sizeBytes, RefPtr<MappableBuffer>& out) {
  return createObject<MappableBuffer>(out, device.getHost().resourceSet, usage, sizeBytes);
}

}  // namespace norl3d
