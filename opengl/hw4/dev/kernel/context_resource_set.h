#pragma once

#include <optional>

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
  void dropBatch() override;

  // SubmitFlag bits of the submissions to come, and the last complaint of the kernel driver about one.
  u32 submitFlags = 0;
  SubmitStatus lastRefusal = SubmitStatus::OK;

 private:
  // False when the kernel driver refuses for longer than the context waits.
  bool allocateBatchBufferMemory(norl3d::GpuMemory& memory);

  DevContext& owner_;
  // The kernel driver takes a batch buffer back only with a submission or with the context. So the one handed out
  // last, until a submission takes it, is kept when it is given up unsubmitted (a batch dropped, or a submission that
  // failed), and the next batch is written into it.
  norl3d::GpuMemory unsubmittedBatch_;
  std::optional<norl3d::GpuMemory> spareBatch_;
  // The kernel driver has refused batch buffers for longer than a wait: it is asked once for each until it gives one.
  bool batchBuffersRefused_ = false;
};

}  // namespace dev
