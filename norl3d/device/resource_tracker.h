#pragma once

#include <array>
#include <optional>

#include "norl3d/device/mappable_buffer.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

class StateHeapAllocator;

// Follows the chip's progress. It counts sequence points (one per primitive, query end and submission), has the chip
// report the last one reached into a fence record, and keeps alive and lists the buffers that the current batch uses.
class ResourceTracker final : public RefObject {
 public:
  static constexpr u32 VERTEX_STREAM_COUNT = 17;
  static constexpr u32 CONSTANT_SLOT_COUNT = 16;
  static constexpr u32 HEAP_COUNT = 3;
  static constexpr u32 CONTEXT_RESOURCE_COUNT = 4;

  explicit ResourceTracker(HalDevice& device) : device_(device) {}
  ~ResourceTracker() override;
  Status init();

  // Each slot holds a reference until it is given another buffer or null.
  void setVertexBuffer(u32 stream, MappableBuffer* buffer) { bind(FIRST_VERTEX_SLOT + stream, buffer); }
  void setIndexBuffer(MappableBuffer* buffer) { bind(INDEX_SLOT, buffer); }
  void setConstantBuffer(u32 slot, MappableBuffer* buffer) { bind(FIRST_CONSTANT_SLOT + slot, buffer); }
  void setStateObjectResource(Resource* resource) { bind(STATE_OBJECT_SLOT, asMappable(resource)); }
  void bindHeapBuffer(u32 heap, MappableBuffer* buffer) { bind(FIRST_HEAP_SLOT + heap, buffer); }
  // For buffers that the chip writes: every primitive stamps their lastUseSequence.
  void bindContextResource(u32 index, Resource* resource) { bind(FIRST_CONTEXT_SLOT + index, asMappable(resource)); }

  // Keeps a buffer that has gone out of use until the batch being built is submitted.
  void deferRelease(RefPtr<MappableBuffer> buffer);

  // Tells the resource set what the batch being built needs. Done after every primitive, since any may be the last.
  void listAllocations();
  // Lists one buffer that the commands just written have the chip store into.
  void listWrittenBuffer(const MappableBuffer& buffer);
  void onSubmitted(u32 submissionId);

  u64 sequence() const { return sequence_; }
  u64 submittedSequence() const { return submittedSequence_; }
  void advanceSequence(u64 count = 1) { sequence_ += count; }

  // The commands of that point are still in the batch being built: waiting for it would never end.
  bool isUnsubmitted(u64 sequence) const { return isPendingSince(submittedSequence_, sequence); }
  // The last point that the chip has reported; none while the fence record cannot be trusted.
  std::optional<u64> readFence() const;
  bool isSequenceComplete(u64 sequence) const { return hasPassed(readFence(), sequence); }
  // What was last used at that point can be reused.
  bool isIdle(u64 sequence) const { return isIdle(sequence, readFence()); }
  bool isIdle(u64 sequence, std::optional<u64> fence) const {
    return !isUnsubmitted(sequence) && hasPassed(fence, sequence);
  }
  void waitForSequence(u64 sequence) const;
  // Gives up when the fence's memory has been lost.
  void waitForSubmitted() const;
  // Waits for a submitted point. For any other it answers STATUS_NOT_READY, and the next submission will reach it.
  Status waitIfSubmitted(u64 sequence);

  // The largest of the first `count` dwords that the chip has written into a buffer, once it has finished with it.
  // STATUS_NOT_READY while that needs a submission, or the buffer cannot be mapped.
  Status readLargestCounter(MappableBuffer& counters, u32 count, u32& largest);

  // Has the chip store the current sequence point. Takes the packet writer's pipelineSyncSize.
  void writeFence(u8*& cursor, u32 flushFlags = 0);

  // The state heaps are unmapped around each submission. False when a heap's contents are lost.
  bool mapStateHeaps();
  bool unmapStateHeaps();

 private:
  static constexpr u32 FIRST_VERTEX_SLOT = 0;
  static constexpr u32 INDEX_SLOT = FIRST_VERTEX_SLOT + VERTEX_STREAM_COUNT;
  static constexpr u32 FIRST_CONSTANT_SLOT = INDEX_SLOT + 1;
  static constexpr u32 STATE_OBJECT_SLOT = FIRST_CONSTANT_SLOT + CONSTANT_SLOT_COUNT;
  static constexpr u32 FIRST_HEAP_SLOT = STATE_OBJECT_SLOT + 1;
  static constexpr u32 FIRST_CONTEXT_SLOT = FIRST_HEAP_SLOT + HEAP_COUNT;
  static constexpr u32 SLOT_COUNT = FIRST_CONTEXT_SLOT + CONTEXT_RESOURCE_COUNT;

  static MappableBuffer* asMappable(Resource* resource) { return resource ? resource->asMappable() : nullptr; }
  bool isPendingSince(u64 reached, u64 sequence) const {
    return sequence != reached && inWindow<u64>(sequence, reached, sequence_);
  }
  void bind(u32 slot, MappableBuffer* buffer);
  bool hasPassed(std::optional<u64> fence, u64 sequence) const { return fence && !isPendingSince(*fence, sequence); }
  bool forEachHeap(bool (StateHeapAllocator::*operation)(u32));

  HalDevice& device_;
  RefPtr<MappableBuffer> fenceBuffer_;
  std::array<RefPtr<MappableBuffer>, SLOT_COUNT> slots_;
  u64 occupiedSlots_ = 0;
  u64 sequence_ = 0;
  u64 submittedSequence_ = 0;
  RefPtr<MappableBuffer> deferredReleases_;  // chained through nextDeferred
};

}  // namespace norl3d
