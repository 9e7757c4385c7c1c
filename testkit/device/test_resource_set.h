#pragma once

#include <deque>
#include <memory>
#include <set>

#include "norl3d/device/resource_set.h"
#include "platform/posix_hooks.h"
#include "testkit/batch/command_parser.h"

namespace testkit {

// Kernel memory and a command parser for a device without the OpenGL layer. Submitted batches run late if asked to, and
// whenever the library spins; running one carries out its stores. A batch may touch only the memory that was listed
// for it, and released memory goes as soon as no batch lists it.
class TestResourceSet final : public norl3d::ResourceSet, public CommandParser, private platform::SleepHook {
 public:
  struct Submission {
    u32 flags = 0;
    std::vector<Packet> packets;
  };

  explicit TestResourceSet(norl3d::PlatformId platform);
  ~TestResourceSet();

  u32 batchBufferSize = 65536;
  // How many of the latest batches stay unfinished after a submission.
  u32 lag = 0;

  bool refusesBatchBuffers = false;
  bool refusesBatches = false;
  // Buffers with one of these `contents` flags are refused.
  u32 refusedContents = 0;
  // How many of the coming locks fail, and how many of the coming unlocks lose the contents.
  u32 failingLocks = 0;
  u32 losingUnlocks = 0;

  // Runs the oldest batches until only so many are left.
  void finish(std::size_t leaveUnfinished = 0);
  const Submission& lastSubmission() const { return lastSubmission_; }
  u32 submissionCount() const { return submissionCount_; }

  std::span<u8> memoryAt(u64 address) override;
  // Those that the library has not released.
  std::size_t liveAllocations() const;

  norl3d::GpuMemory acquireBatchBuffer() override;
  norl3d::GpuMemory allocateBuffer(const norl3d::AllocationFlags& flags, u32 size) override;
  void releaseAllocation(norl3d::GpuAllocation& allocation) override;
  u8* lockAllocation(norl3d::GpuAllocation& allocation, u32 lockFlags) override;
  bool unlockAllocation(norl3d::GpuAllocation& allocation) override;
  bool useAllocation(norl3d::GpuAllocation& allocation) override;
  bool useAllocationClear(norl3d::GpuAllocation& allocation) override { return useAllocation(allocation); }
  bool submitBatch(u32 flags, u32& submissionId, std::span<const u8> batchStart) override;
  void dropBatch() override;

 private:
  struct Allocation;
  using AllocationList = std::set<std::shared_ptr<Allocation>>;
  struct PendingBatch {
    std::vector<Packet> packets;
    AllocationList allocations;
  };

  void slept(u32 milliseconds) override;
  Allocation& allocate(u32 size);
  void run(const PendingBatch& batch);

  std::map<u64, std::weak_ptr<Allocation>> byAddress_;
  AllocationList held_;
  AllocationList listed_;
  std::deque<PendingBatch> pending_;
  const PendingBatch* running_ = nullptr;
  Submission lastSubmission_;
  platform::SleepHook* previousHook_;
  u64 nextAddress_ = 0x100000;
  u32 submissionCount_ = 0;
};

}  // namespace testkit
