#pragma once

#include "norl3d/device/resource_set.h"
#include "opengl/hw4/dev/abi/escape.h"

namespace dev {

struct DevContext;

// Gives a context's device its kernel memory and submits its batches.
class ContextResourceSet final : public norl3d::ResourceSet {
 public:
  explicit ContextResourceSet(DevContext& owner) : owner_(owner) {}

  norl3d::GpuMemory acquireBatchBuffer() override;
  norl3d::GpuMemory allocateBuffer(const norl3d::AllocationFlags& flags, u32 size) override;
  void releaseAllocation(norl3d::GpuAllocation& allocation) override;
  u8* lockAllocation(norl3d::GpuAllocation& allocation, u32 lockFlags) override;
  bool unlockAllocation(norl3d::GpuAllocation& allocation) override;
  bool useAllocation(norl3d::GpuAllocation& allocation) override;
  bool useAllocationClear(norl3d::GpuAllocation& allocation) override;
  bool submitBatch(u32 flags, u32& submissionId, std::span<const u8> batchStart) override;

  // SubmitFlag bits of the submissions to come, and the last complaint of the kernel driver about one.
  u32 submitFlags = 0;
  SubmitStatus lastRefusal = SubmitStatus::OK;

 private:
  DevContext& owner_;
};

}  // namespace dev
