/*
 * Hands out pieces of one heap allocation by moving an offset forward, and takes a fresh
 * allocation when the current one is missing, has lost its block or lacks room.
 */
#include "norl3d/state/heap/linear_upload_buffer.h"

#include <algorithm>

namespace norl3d {
namespace {

constexpr u32 ALLOCATION_ALIGNMENT = 64;

}  // namespace

Status LinearUploadBuffer::allocate(u32 size, u32 alignment, UploadSpace& out, WhenFull whenFull) {
  alignment = std::max(alignment, ALLOCATION_ALIGNMENT);
  // The sum has 64 bits, so a huge size cannot wrap round and seem to fit.
  auto fitsAfter = [&](u32 used) { return u64{alignUp(used, alignment)} + size <= allocationSize_; };

  if (!current_ || !current_->hasBlock() || !fitsAfter(used_)) [[unlikely]] {
    // Tested before anything is given up, so a request that is too large even for a fresh
    // allocation leaves the current one alone.
    if (!fitsAfter(HEAP_RESERVED_BYTES)) return STATUS_INVALID;
    if (whenFull == WhenFull::RETIRE && current_ && current_->hasBlock()) {
      // A draw's state is far smaller than an allocation, so it never spreads over more than two.
      if (retired_) return STATUS_INVALID;
      retired_ = std::exchange(current_, nullptr);
    }
    allocator_.free(current_);
    RETURN_IF_FAILED(allocator_.allocate(heap_, allocationSize_, ALLOCATION_ALIGNMENT, current_));
    used_ = HEAP_RESERVED_BYTES;
  }

  u8* base = allocator_.cpuAddress(*current_);
  if (!base) return STATUS_INVALID;
  const u32 start = alignUp(used_, alignment);
  used_ = start + size;
  out = {base + start, current_->offset() + start};
  return STATUS_OK;
}

void LinearUploadBuffer::release() {
  allocator_.free(current_);
  freeRetired();
}

}  // namespace norl3d
