#pragma once

#include "norl3d/mlib/pooled_list.h"
#include "norl3d/state/heap/linear_upload_buffer.h"

namespace norl3d {

// What the rings of one binder share.
class RingOwner {
 public:
  virtual StateHeapAllocator& heapAllocator() const = 0;
  virtual ResourceTracker& tracker() const = 0;
  // Space that the chip last read at that sequence point is about to be written again.
  virtual void onReuse(u64 lastUse) = 0;

 protected:
  ~RingOwner() = default;
};

// Serves one kind of short-lived state from a ring of small heap allocations. Each is filled front to back and then
// left until the chip has finished with it, so that steady drawing never calls the allocator. While the next one is
// still busy the ring grows.
//
// What was taken since `beginUpload` is what the chip's pointers name, and stays in place until the next upload.
class AllocationRing {
 public:
  static constexpr u32 ALLOCATION_BYTES = 1024;

  AllocationRing() = default;
  ~AllocationRing();
  // The ring keeps to one in `shares` parts of the heap, at the heap's first size and at its largest.
  Status init(RingOwner& owner, u32 heap, u32 shares);

  void beginUpload() { holdsUpload_ = false; }
  // Every request starts on a cache line. STATUS_INVALID for one that no allocation could hold, and when the heap is
  // not mapped; STATUS_NOT_READY when the batch being built has filled the ring; otherwise the allocator's failures.
  Status allocate(u32 size, UploadSpace& out);
  // The coming draws read the latest upload.
  void markUsed();
  // Gives one allocation back, unless the ring is as short as it began.
  bool shrink();

  u32 length() const { return allocations_.count(); }

 private:
  using Position = PooledList<StateHeapAllocation*>::Iterator;

  Position after(Position position);
  Position before(Position position);
  Status advance();
  Status grow();

  RingOwner* owner_ = nullptr;
  PooledList<StateHeapAllocation*> allocations_;
  Position current_;
  Position uploadStart_;
  bool holdsUpload_ = false;
  u32 used_ = HEAP_RESERVED_BYTES;  // of the current allocation
  u32 heap_ = 0;
  u32 minimumLength_ = 0;
  u32 maximumLength_ = 0;
};

}  // namespace norl3d
