#pragma once

#include <array>

#include "norl3d/device/mappable_buffer.h"
#include "norl3d/device/sequence_queue.h"
#include "norl3d/state/heap/state_heap_buffer.h"

namespace norl3d {

class ResourceTracker;

// Platforms 3 to 7 keep kernels and unit state in heap 0 and binding tables in heap 1. Platform 8 adds heap 2, and
// platform 2 has only heap 1.
constexpr u32 GENERAL_HEAP = 0;
constexpr u32 SURFACE_HEAP = 1;
constexpr u32 DYNAMIC_HEAP = 2;
constexpr u32 STATE_HEAP_COUNT = 3;

// What the allocator asks of the rendering context whose state it holds.
class HeapClient {
 public:
  virtual void setHeapBase(u32 heap, MappableBuffer& buffer) = 0;
  // Everything that points into the heap must be written again.
  virtual void markHeapPointersDirty(u32 heap) = 0;
  virtual void requestStateCacheInvalidate() = 0;
  virtual void onHeapContentsLost() = 0;

 protected:
  ~HeapClient() = default;
};

struct InHeap;
struct InQueue;

// One allocation in a state heap. The allocator owns the record; its holder keeps it until `free` or `renew`. The
// allocator may take the space away at any allocation, after which the holder must renew it and write it again.
class StateHeapAllocation final : public Tracked, public ListHook<InHeap>, public ListHook<InQueue> {
 public:
  bool hasBlock() const { return block_ != nullptr; }
  // From the heap's base; never 0.
  u32 offset() const { return offset_; }
  u32 size() const { return size_; }
  u32 heap() const { return heap_; }
  // Marked for draws that have no sequence point yet, so that `lastUseSequence` is out of date.
  bool isInUse() const { return inUse_; }

  // The chip may read the space until it has passed this point.
  u64 lastUseSequence = 0;

 private:
  friend class StateHeapAllocator;

  SubAllocBlock* block_ = nullptr;
  u32 offset_ = 0;
  u32 size_ = 0;
  u32 alignment_ = 0;
  u32 heap_ = 0;
  u32 markEpoch_ = 0;
  bool inUse_ = false;
  bool freePending_ = false;  // freed while in use
};

// Owns the state heaps of one rendering context. A heap is never compacted. A full one first takes back the freed space
// that the chip has finished with, then is replaced by a larger buffer, and only when there is none is space taken back
// that the chip has yet to finish with, or that holders still keep.
//
// Besides the usual failures, an allocation answers
//   STATUS_RETRY      allocations have lost their space, and the client has been told: build the state again;
//   STATUS_NOT_READY  submit the batch first;
//   STATUS_HEAP_FULL  free something first.
class StateHeapAllocator final : public RefObject {
 public:
  struct HeapSettings {
    u32 initialSize = 0;  // 0 for a heap that the platform does not use
    u32 growStep = 0;
    u32 maxSize = 0;
  };

  StateHeapAllocator(HalDevice& device, HeapClient& client);
  ~StateHeapAllocator() override;
  Status init();

  // The alignment is a power of two. A request that the heap could never hold is STATUS_INVALID.
  Status allocate(u32 heap, u32 size, u32 alignment, StateHeapAllocation*& out);
  // Swaps the allocation for a new one like it. On failure the old one stays.
  Status renew(StateHeapAllocation*& allocation);
  // The space is reused once the chip has finished with it. Null is ignored, and the pointer is null afterwards.
  void free(StateHeapAllocation*& allocation);

  // What a hardware pointer to the allocation carries.
  u32 pointerTo(const StateHeapAllocation& allocation) const { return writesAddresses_ ? allocation.offset_ : 0; }
  // Null when the allocation has lost its space or the heap is not mapped.
  u8* cpuAddress(const StateHeapAllocation& allocation) const;

  // The draws from now until the next `onBatchRecorded` use the allocation.
  void markUsed(StateHeapAllocation& allocation) {
    if (!allocation.hasBlock() || !tracksUse_) return;
    if (!allocation.inUse_) {
      allocation.inUse_ = true;
      inUse_.pushFront(allocation);
    }
    StateHeapBuffer& space = heaps_[allocation.heap_].space;
    if (allocation.markEpoch_ != space.markEpoch()) {
      allocation.markEpoch_ = space.markEpoch();
      space.markGranulesUsed(*allocation.block_);
    }
  }
  // Stamps what was marked with the current sequence point, and carries out the frees that waited for that.
  void onBatchRecorded();

  const HeapSettings& settings(u32 heap) const { return heaps_[heap].settings; }
  // Changes whenever allocations of the heap lose their space.
  u32 generation(u32 heap) const { return heaps_[heap].generation; }
  MappableBuffer* heapBuffer(u32 heap) const { return heaps_[heap].buffer.get(); }
  u32 usedBytes(u32 heap) const { return heaps_[heap].space.used(); }

  // Gives the client the base of every heap.
  void bindHeapBuffers();
  // After a loss of the heaps' contents: every allocation loses its space.
  void resetAllHeaps();

  // True for a heap without a buffer; otherwise whether it is mapped, or kept its contents.
  bool lockHeapBuffer(u32 heap);
  bool unlockHeapBuffer(u32 heap);

 private:
  struct Heap {
    HeapSettings settings;
    RefPtr<MappableBuffer> buffer;  // kept mapped
    StateHeapBuffer space;
    IntrusiveList<StateHeapAllocation, InHeap> live;  // every record that is not freed for good, newest first
    SequenceQueue<StateHeapAllocation, InQueue> deferred;
    u32 generation = 0;
  };

  Status createZeroedHeapBuffer(u32 size, RefPtr<MappableBuffer>& out);
  Status takeSpace(u32 heap, u32 size, u32 alignment, SubAllocBlock*& out);
  Status growOrReclaim(u32 heap, u32 needed);
  // Frees for good the deferred frees whose draws have run; false when there are none.
  bool reclaimFinished(u32 heap);
  Status replaceHeapBuffer(u32 heap, RefPtr<MappableBuffer> replacement);
  Status reclaimDeferred(u32 heap, u32 needed);
  Status reclaimIdle(u32 heap, u32 needed);
  Status announceLostSpace(u32 heap);
  void dropHeapAllocations(u32 heap);
  void referenceHeapBuffers();
  StateHeapAllocation* takeBlockRecord();
  void freeForGood(StateHeapAllocation& allocation);

  HalDevice& device_;
  ResourceTracker& tracker_;
  HeapClient& client_;
  bool tracksUse_;  // platform 2 has no fence, so what it frees stays untouched until the heap is replaced
  bool writesAddresses_;
  u32 minimumAlignment_;
  std::array<Heap, STATE_HEAP_COUNT> heaps_;
  IntrusiveList<StateHeapAllocation, InQueue> inUse_;
  IntrusiveList<StateHeapAllocation, InHeap> recycled_;
  u32 recycledCount_ = 0;
  u32 lossesWithoutDraw_ = 0;
};

// STATUS_INVALID for an unknown platform. The client must outlive the allocator.
Status createStateHeapAllocator(HalDevice& device, HeapClient& client, RefPtr<StateHeapAllocator>& out);

}  // namespace norl3d
