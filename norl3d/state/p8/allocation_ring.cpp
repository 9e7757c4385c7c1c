#include "norl3d/state/p8/allocation_ring.h"

#include "norl3d/device/resource_tracker.h"

namespace norl3d {
namespace {

constexpr u32 CACHE_LINE_BYTES = 64;

}  // namespace

AllocationRing::~AllocationRing() {
  for (StateHeapAllocation*& allocation : allocations_) owner_->heapAllocator().free(allocation);
}

Status AllocationRing::init(RingOwner& owner, u32 heap, u32 shares) {
  const StateHeapAllocator::HeapSettings& settings = owner.heapAllocator().settings(heap);
  owner_ = &owner;
  heap_ = heap;
  minimumLength_ = settings.initialSize / ALLOCATION_BYTES / shares;
  maximumLength_ = settings.maxSize / ALLOCATION_BYTES / shares;
  current_ = allocations_.end();
  while (length() < minimumLength_) RETURN_IF_FAILED(grow());
  current_ = allocations_.begin();
  return STATUS_OK;
}

AllocationRing::Position AllocationRing::after(Position position) {
  return ++position == allocations_.end() ? allocations_.begin() : position;
}

AllocationRing::Position AllocationRing::before(Position position) {
  return std::prev(position == allocations_.begin() ? allocations_.end() : position);
}

Status AllocationRing::allocate(u32 size, UploadSpace& out) {
  if (size > ALLOCATION_BYTES - HEAP_RESERVED_BYTES) return STATUS_INVALID;
  if (used_ + size > ALLOCATION_BYTES) {
    RETURN_IF_FAILED(advance());
    used_ = HEAP_RESERVED_BYTES;
  }
  StateHeapAllocator& allocator = owner_->heapAllocator();
  StateHeapAllocation*& allocation = *current_;
  if (!allocation->hasBlock()) RETURN_IF_FAILED(allocator.renew(allocation));
  u8* base = allocator.cpuAddress(*allocation);
  if (!base) return STATUS_INVALID;

  out = {base + used_, allocation->offset() + used_};
  used_ += alignUp(size, CACHE_LINE_BYTES);
  if (!std::exchange(holdsUpload_, true)) uploadStart_ = current_;
  return STATUS_OK;
}

// The ring stays where it is unless this succeeds, so that the next attempt checks the same allocation again.
Status AllocationRing::advance() {
  const Position next = after(current_);
  if (holdsUpload_ && next == uploadStart_) return grow();

  if ((*next)->hasBlock()) {
    ResourceTracker& tracker = owner_->tracker();
    // The ring has come round to the last draw's upload. That draw is over, and the next will mark what it reads.
    if ((*next)->isInUse()) owner_->heapAllocator().onBatchRecorded();
    const u64 lastUse = (*next)->lastUseSequence;
    if (!tracker.isIdle(lastUse)) {
      const Status grown = length() < maximumLength_ ? grow() : STATUS_NOT_READY;
      if (grown.ok() || grown == STATUS_RETRY) return grown;
      RETURN_IF_FAILED(tracker.waitIfSubmitted(lastUse));
      // An attempt to grow may have taken space from what this draw has uploaded so far.
      if (length() < maximumLength_) return grown;
    }
    owner_->onReuse(lastUse);
  }
  current_ = next;
  return STATUS_OK;
}

// The fresh allocation follows the current one, and becomes current.
Status AllocationRing::grow() {
  StateHeapAllocator& allocator = owner_->heapAllocator();
  StateHeapAllocation* allocation = nullptr;
  RETURN_IF_FAILED(allocator.allocate(heap_, ALLOCATION_BYTES, CACHE_LINE_BYTES, allocation));
  if (!allocations_.insertBefore(std::next(current_), allocation)) {
    allocator.free(allocation);
    return STATUS_OUT_OF_MEMORY;
  }
  ++current_;
  return STATUS_OK;
}

void AllocationRing::markUsed() {
  if (!holdsUpload_) return;
  for (Position position = uploadStart_;; position = after(position)) {
    owner_->heapAllocator().markUsed(**position);
    if (position == current_) return;
  }
}

bool AllocationRing::shrink() {
  if (length() <= minimumLength_) return false;
  const Position spare = before(holdsUpload_ ? uploadStart_ : current_);
  if (spare == current_) return false;
  owner_->heapAllocator().free(*spare);
  return allocations_.erase(spare);
}

}  // namespace norl3d
