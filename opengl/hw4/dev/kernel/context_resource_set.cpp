#include "opengl/hw4/dev/kernel/context_resource_set.h"

#include "norl3d/device/command_packet_writer.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/kernel/memory_pressure.h"
#include "opengl/hw4/dev/kernel/waits.h"

namespace dev {
namespace {

using norl3d::GpuAllocation;
using norl3d::GpuMemory;

constexpr u32 COMMAND_BATCH_KIND = 0;
constexpr u32 BATCH_BUFFER_SIZE = 0x10000;
constexpr u32 SHORT_BATCH_BUFFER_SIZE = 0xF000;

// Stands for a batch buffer, whose memory stays the kernel driver's.
class ResourceSetAllocation final : public KernelAllocation {
  void freeMemory(DevContext&) override {}
};

KernelAllocation& ours(GpuAllocation& allocation) { return static_cast<KernelAllocation&>(allocation); }

}  // namespace

// A refusal may only mean that another context's batches are still running, and giving up would lose draws. So each
// remedy for memory is followed by another ask, and once the remedies run out the context asks again after each sleep,
// as it waits for a busy kernel driver, until a refusal outlasts that wait. Then it asks once for each batch, so that a
// refusal that lasts fails the draws rather than holding each for a minute, until the driver gives a buffer again.
bool ContextResourceSet::allocateBatchBufferMemory(GpuMemory& memory) {
  u32 deviceAddress = 0;
  const auto granted = [&] {
    return owner_.adapter().allocateBatchBuffer(owner_.dev.kernelContext, COMMAND_BATCH_KIND, 1, memory.cpuAddress,
                                                deviceAddress) == 1;
  };
  bool isGranted = granted();
  for (RecoveryStep step = RecoveryStep::START; !isGranted && !batchBuffersRefused_;) {
    step = devNextAllocationRecoveryStep(owner_, step);
    isGranted = step == RecoveryStep::GIVE_UP ? devAskWhileRefused(BusyWait::BOUNDED, granted) : granted();
    batchBuffersRefused_ = !isGranted && step == RecoveryStep::GIVE_UP;
  }
  if (!isGranted) return false;
  batchBuffersRefused_ = false;
  const bool isShort = owner_.processPrivate().memoryFlags() & DevProcessPrivate::MEMORY_SHORT_BATCH_BUFFERS;
  memory.size = isShort ? SHORT_BATCH_BUFFER_SIZE : BATCH_BUFFER_SIZE;
  memory.gpuAddress = deviceAddress;
  return true;
}

namespace {

u32 cacheFlushFlags(u32 flushBits) {
  return (flushBits & norl3d::flush::TEXTURE_CACHE ? SUBMIT_FLUSH_TEXTURE_CACHE : 0u) |
         (flushBits & norl3d::flush::STATE_CACHE ? SUBMIT_FLUSH_STATE_CACHE : 0u) |
         (flushBits & norl3d::flush::RENDER_CACHE ? SUBMIT_FLUSH_RENDER_CACHE : 0u);
}

}  // namespace

GpuMemory ContextResourceSet::acquireBatchBuffer() {
  GpuMemory memory{.allocation = new ResourceSetAllocation()};
  if (!memory) return memory;
  if (spareBatch_) {
    memory.gpuAddress = spareBatch_->gpuAddress;
    memory.size = spareBatch_->size;
    memory.cpuAddress = spareBatch_->cpuAddress;
    spareBatch_.reset();
  } else if (!allocateBatchBufferMemory(memory)) {
    ours(*memory.allocation).release(owner_);
    return {};
  }
  unsubmittedBatch_ = memory;
  return memory;
}

GpuMemory ContextResourceSet::allocateBuffer(const norl3d::AllocationFlags& flags, u32 size) {
  const bool readByCpu = flags.contents & norl3d::AllocationFlags::HOLDS_CHIP_OUTPUT;
  KernelBuffer* buffer =
      KernelBuffer::allocate(owner_, size, readByCpu ? KernelBuffer::FOR_CPU_READS : KernelBuffer::FOR_CHIP_READS);
  if (!buffer) return {};
  return {.allocation = buffer, .gpuAddress = buffer->deviceAddress(), .size = size};
}

void ContextResourceSet::releaseAllocation(GpuAllocation& allocation) {
  if (&allocation == unsubmittedBatch_.allocation) {
    spareBatch_ = std::exchange(unsubmittedBatch_, {});
    spareBatch_->allocation = nullptr;
  }
  ours(allocation).release(owner_);
}

u8* ContextResourceSet::lockAllocation(GpuAllocation& allocation, u32 lockFlags) {
  return ours(allocation).lock(owner_, lockFlags);
}

bool ContextResourceSet::unlockAllocation(GpuAllocation& allocation) { return ours(allocation).unlock(owner_); }

bool ContextResourceSet::useAllocation(GpuAllocation& allocation) {
  return owner_.dev.allocationList.reference(ours(allocation));
}

bool ContextResourceSet::useAllocationClear(GpuAllocation& allocation) {
  return owner_.dev.allocationList.referenceForWriting(ours(allocation));
}

bool ContextResourceSet::submitBatch(u32 flags, u32& submissionId, std::span<const u8> batchStart) {
  SubmitStatus status = SubmitStatus::OK;
  const std::optional<u32> stamp = owner_.adapter().submitCommandBuffer(
      owner_.dev.kernelContext, batchStart.empty() ? nullptr : batchStart.data(), static_cast<u32>(batchStart.size()),
      submitFlags | cacheFlushFlags(flags), owner_.dev.drawableSurface, status);
  submissionId = stamp.value_or(STAMP_ESCAPE_FAILED);
  // A context that has let the drawable go named it in its last batch there.
  if (!owner_.dev.currentDrawableRecord) owner_.dev.drawableSurface = SurfaceHandle::NONE;
  if (stamp) {
    if (!batchStart.empty()) unsubmittedBatch_ = {};
    owner_.dev.allocationList.retire(owner_, *stamp);
    owner_.dev.drawableViews.lifetime().submitted(*stamp);
    owner_.adapter().storageAwaitingFences.letGoFinished();
  } else {
    // The kernel driver never had the batch, so the chip reads nothing that it listed.
    dropBatch();
  }
  if (status != SubmitStatus::OK) lastRefusal = status;
  return batchStart.empty() || (stamp && status == SubmitStatus::OK);
}

// Memory that only the dropped batch listed is free to go at once: otherwise it would wait for the next submission,
// and what is released meanwhile and wanted again would be taken anew.
void ContextResourceSet::dropBatch() { owner_.dev.allocationList.retire(owner_, 0); }

}  // namespace dev
