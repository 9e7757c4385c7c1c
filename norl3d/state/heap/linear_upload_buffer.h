#pragma once

#include "norl3d/state/heap/state_heap_allocator.h"

namespace norl3d {

// Bytes of a state heap, to be written by the CPU and named to the chip by their offset.
struct UploadSpace {
  u8* cpuAddress = nullptr;
  u32 heapOffset = 0;
};

// Packs short-lived state into one heap allocation, front to back. Space is never reused in place: a full allocation
// is swapped for a fresh one, and the allocator takes the old one back when the chip has finished with it.
class LinearUploadBuffer {
 public:
  // What becomes of an allocation that a request finds full.
  enum class WhenFull {
    FREE,
    RETIRE,  // it holds state of the draw being built, and stays until `freeRetired`
  };

  LinearUploadBuffer(StateHeapAllocator& allocator, u32 heap, u32 allocationSize)
      : allocator_(allocator), heap_(heap), allocationSize_(allocationSize) {}
  LinearUploadBuffer(const LinearUploadBuffer&) = delete;
  LinearUploadBuffer& operator=(const LinearUploadBuffer&) = delete;
  ~LinearUploadBuffer() { release(); }

  // Every request starts on a cache line. STATUS_INVALID for one that no allocation could hold, and when the heap is
  // not mapped; otherwise the allocator's failures.
  Status allocate(u32 size, u32 alignment, UploadSpace& out, WhenFull whenFull = WhenFull::FREE);

  void markUsed() {
    if (current_) allocator_.markUsed(*current_);
    if (retired_) allocator_.markUsed(*retired_);
  }
  void freeRetired() { allocator_.free(retired_); }
  // Gives all space back; the next request takes a fresh allocation.
  void release();

 private:
  StateHeapAllocator& allocator_;
  u32 heap_;
  u32 allocationSize_;
  u32 used_ = 0;
  StateHeapAllocation* current_ = nullptr;
  StateHeapAllocation* retired_ = nullptr;
};

}  // namespace norl3d
