/*
 * Follows the chip's progress through a sequence number that fences store into a small mapped
 * record, and lists the buffers that the batch being built uses. Buffers are bound to slots,
 * listAllocations lists them, and onSubmitted then marks the current sequence as submitted and
 * stamps buffers with the submission id. Waits spin on the record, so waitIfSubmitted first turns
 * away a sequence whose fence is not yet submitted. init must succeed before the rest is used,
 * because the record's mapping is read without a null check.
 */
#include "norl3d/device/resource_tracker.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "norl3d/device/command_stream.h"
#include "norl3d/device/context/render_context.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/mlib/set_bits.h"
#include "norl3d/state/manager/state_object_manager.h"
#include "platform/system.h"

namespace norl3d {
namespace {

struct FenceRecord {
  u64 completedSequence;  // written by the chip
  u64 validityMarker;     // tells a record that survived from memory that was lost
};

constexpr u64 FENCE_MARKER = 0x5AFE'F0E5'CE11'600D;

volatile FenceRecord* recordIn(u8* mapping) { return reinterpret_cast<volatile FenceRecord*>(mapping); }

bool writeFreshRecord(MappableBuffer& buffer) {
  volatile FenceRecord* record = recordIn(buffer.lock(LOCK_FOR_WRITING));
  if (!record) return false;
  record->completedSequence = 0;
  record->validityMarker = FENCE_MARKER;
  return buffer.unlock();
}

}  // namespace

ResourceTracker::~ResourceTracker() {
  if (fenceBuffer_) fenceBuffer_->unlock();
  while (deferredReleases_) deferredReleases_ = std::move(deferredReleases_->nextDeferred);
}

// The record stays mapped, so that a look at the chip's progress is one read.
Status ResourceTracker::init() {
  RETURN_IF_FAILED(createMappableBuffer(device_, BufferUsage::CHIP_OUTPUT, sizeof(FenceRecord), fenceBuffer_));
  // A failed unlock or second lock repeats the whole step, writing included, so the record that
  // stays mapped holds a fresh marker.
  for (u32 attempt = 0; attempt < MappableBuffer::MAP_ATTEMPTS; ++attempt) {
    if (writeFreshRecord(*fenceBuffer_) && fenceBuffer_->lock(LOCK_FOR_READING)) return STATUS_OK;
  }
  return STATUS_NO_GPU_MEMORY;
}

// Bit n of the mask is set only while slot n holds a buffer, which lets listAllocations
// dereference without a check: binding slot 3 sets 0x8, and binding null there clears it.
void ResourceTracker::bind(u32 slot, MappableBuffer* buffer) {
  if (slots_[slot] == buffer) return;
  slots_[slot] = buffer;
  const u64 bit = u64{1} << slot;
  occupiedSlots_ = buffer ? occupiedSlots_ | bit : occupiedSlots_ & ~bit;
}

// The list is linked through the buffers themselves, so a buffer must not be deferred again while
// it is still on it. The reference is held until onSubmitted.
void ResourceTracker::deferRelease(RefPtr<MappableBuffer> buffer) {
  if (!buffer) return;
  buffer->nextDeferred = std::move(deferredReleases_);
  deferredReleases_ = std::move(buffer);
}

void ResourceTracker::listAllocations() {
  ResourceSet& resourceSet = *device_.getHost().resourceSet;
  resourceSet.useAllocationClear(fenceBuffer_->allocation());
  for (u32 slot : SetBits(occupiedSlots_)) {
    MappableBuffer& buffer = *slots_[slot];
    if (slot < FIRST_CONTEXT_SLOT) {
      resourceSet.useAllocation(buffer.allocation());
    } else {
      // The stamp gives a later reader, such as readLargestCounter, the sequence to wait for.
      buffer.lastUseSequence = sequence_;
      resourceSet.useAllocationClear(buffer.allocation());
    }
  }
}

void ResourceTracker::listWrittenBuffer(const MappableBuffer& buffer) {
  device_.getHost().resourceSet->useAllocationClear(buffer.allocation());
}

void ResourceTracker::onSubmitted(u32 submissionId) {
  submittedSequence_ = sequence_;
  fenceBuffer_->submissionStamp = submissionId;
  for (u32 slot = STATE_OBJECT_SLOT; slot < SLOT_COUNT; ++slot) {
    if (slots_[slot]) slots_[slot]->submissionStamp = submissionId;
  }
  while (deferredReleases_) {
    // Stamped before the move below, which may drop the last reference to this buffer.
    deferredReleases_->submissionStamp = submissionId;
    deferredReleases_ = std::move(deferredReleases_->nextDeferred);
  }
}

std::optional<u64> ResourceTracker::readFence() const {
  const volatile FenceRecord* record = recordIn(fenceBuffer_->mapped());
  if (record->validityMarker != FENCE_MARKER) return std::nullopt;
  const u64 completed = record->completedSequence;
  // What the chip wrote before the fence is read after it.
  std::atomic_thread_fence(std::memory_order_acquire);
  return completed;
}

void ResourceTracker::waitForSequence(u64 sequence) const {
  while (!isSequenceComplete(sequence)) platform::spinPause();
}

// The marker is checked on every turn, so the wait also ends when the record is lost.
void ResourceTracker::waitForSubmitted() const {
  while (readFence() && !isSequenceComplete(submittedSequence_)) platform::spinPause();
}

Status ResourceTracker::waitIfSubmitted(u64 sequence) {
  if (isUnsubmitted(sequence)) {
    // A submission without a batch writes no fence, and would leave the point unsubmitted for ever.
    RETURN_IF_FAILED(device_.getCommandStream().openBatch());
    return STATUS_NOT_READY;
  }
  waitForSequence(sequence);
  return STATUS_OK;
}

// Reads no further than the buffer: 64 bytes hold 16 words, so a count of 20 still reads 16. On
// failure the output is left untouched.
Status ResourceTracker::readLargestCounter(MappableBuffer& counters, u32 count, u32& largest) {
  RETURN_IF_FAILED(waitIfSubmitted(counters.lastUseSequence));
  const auto* words = reinterpret_cast<const u32*>(counters.lock(LOCK_FOR_READING));
  if (!words) return STATUS_NOT_READY;
  largest = 0;
  for (u32 i = 0; i < count && i < counters.sizeBytes() / sizeof(u32); ++i) largest = std::max(largest, words[i]);
  counters.unlock();
  return STATUS_OK;
}

// Stores the sequence as it stands; a caller advances it afterwards, as QueryManager does, so that
// later work waits for a later number.
void ResourceTracker::writeFence(u8*& cursor, u32 flushFlags) {
  const CommandPacketWriter& writer = device_.getCommandStream().getPacketWriter();
  if (writer.pipelineSyncSize() == 0) return;
  writer.writePipelineSync(cursor, flushFlags, SyncWrite::VALUE, static_cast<u32>(fenceBuffer_->gpuAddress()),
                           sequence_);
  listWrittenBuffer(*fenceBuffer_);
}

bool ResourceTracker::mapStateHeaps() { return forEachHeap(&StateHeapAllocator::lockHeapBuffer); }

bool ResourceTracker::unmapStateHeaps() { return forEachHeap(&StateHeapAllocator::unlockHeapBuffer); }

// Platform 2's heap stays mapped throughout.
bool ResourceTracker::forEachHeap(bool (StateHeapAllocator::*operation)(u32)) {
  const StateObjectManager* manager = device_.getRenderContext().stateManager();
  if (!manager || device_.platformId() == PlatformId::P2) return true;
  bool allSucceeded = true;
  // The operation runs on every heap even after one has failed, because &= does not short-circuit.
  for (u32 heap = 0; heap < HEAP_COUNT; ++heap) allSucceeded &= (manager->heapAllocator().*operation)(heap);
  return allSucceeded;
}

}  // namespace norl3d
