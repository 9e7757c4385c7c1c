#pragma once

#include <span>

#include "platform/types.h"

namespace norl3d {

// The base of whatever a ResourceSet uses to stand for one piece of kernel memory. The device only hands it back.
class GpuAllocation {
 protected:
  GpuAllocation() = default;
  ~GpuAllocation() = default;
};

// Memory from a ResourceSet; without an allocation it stands for a refusal.
struct GpuMemory {
  GpuAllocation* allocation = nullptr;
  u64 gpuAddress = 0;
  u32 size = 0;
  u8* cpuAddress = nullptr;  // batch buffers only: they are always mapped

  explicit operator bool() const { return allocation != nullptr; }
};

// What a new buffer is for, in the kernel driver's terms.
struct AllocationFlags {
  static constexpr u32 MAPPABLE_BUFFER = 0x400004;
  static constexpr u32 READ_BACK = 1u << 17;

  static constexpr u32 HOLDS_VERTICES = 1u << 0;
  static constexpr u32 HOLDS_INDICES = 1u << 1;
  static constexpr u32 HOLDS_CONSTANTS = 1u << 2;
  static constexpr u32 HOLDS_STATE = 1u << 22;
  static constexpr u32 HOLDS_CHIP_OUTPUT = 1u << 23;  // selects the placement from which the CPU reads quickly

  u32 access = MAPPABLE_BUFFER;
  u32 contents = 0;
};

// Flags of a mapping.
constexpr u32 LOCK_FOR_READING = 5;
constexpr u32 LOCK_FOR_WRITING = 6;

// The one door through which the device reaches kernel memory and the kernel driver's batch submission.
class ResourceSet {
 public:
  virtual GpuMemory acquireBatchBuffer() = 0;
  virtual GpuMemory allocateBuffer(const AllocationFlags& flags, u32 size) = 0;

  // Gives up a batch buffer or a buffer, mapped or not. Its memory outlives the batches that use it.
  virtual void releaseAllocation(GpuAllocation& allocation) = 0;

  // Null when the memory cannot be mapped now.
  virtual u8* lockAllocation(GpuAllocation& allocation, u32 lockFlags) = 0;
  // False when the contents did not survive the mapping.
  virtual bool unlockAllocation(GpuAllocation& allocation) = 0;

  // List an allocation as read, or as written, by the batch being built. False when the list cannot take it.
  virtual bool useAllocation(GpuAllocation& allocation) = 0;
  virtual bool useAllocationClear(GpuAllocation& allocation) = 0;

  // Submits the batch that the batch-start packet names; an empty packet submits no commands. Only bits 0-2 of the
  // flags are ever set. False when the kernel driver refused the batch.
  virtual bool submitBatch(u32 flags, u32& submissionId, std::span<const u8> batchStart) = 0;
  // The batch being built is given up unsubmitted, so nothing that it lists waits for it any more.
  virtual void dropBatch() = 0;

 protected:
  ~ResourceSet() = default;
};

}  // namespace norl3d
