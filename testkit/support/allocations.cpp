/*
 * Counts the blocks and bytes allocated while a watch is the process's memory hook, and refuses
 * the allocations that a test has chosen to fail.
 */
#include "testkit/support/allocations.h"

#ifndef _WIN32

#include <algorithm>

#include "norl3d/mlib/allocator.h"

namespace testkit {

AllocationWatch::AllocationWatch() {
  // Links the library's operator new even into a test that names nothing else of the allocator.
  norl3d::freeRaw(nullptr);
  previous_ = platform::setMemoryHook(this);
}

AllocationWatch::~AllocationWatch() { platform::setMemoryHook(previous_); }

bool AllocationWatch::admit(std::size_t) {
  if (bookkeeping_ || OutsideLibrary::active()) return true;
  const u64 attempt = attempts_++;
  // Both ends count: failAfter(2) after five attempts refuses number 7, the third from then on.
  const bool fails = failures_ && failures_->first <= attempt && attempt <= failures_->last;
  hasFailed_ |= fails;
  return !fails;
}

void AllocationWatch::allocated(void* block, std::size_t size) {
  if (bookkeeping_ || OutsideLibrary::active()) return;
  // The map allocates too and comes back into this hook; the flag keeps its nodes out of the
  // counts.
  bookkeeping_ = true;
  sizes_[block] = size;
  bookkeeping_ = false;
  liveBytes_ += size;
  peakBytes_ = std::max(peakBytes_, liveBytes_);
}

void AllocationWatch::released(void* block) {
  if (bookkeeping_) return;
  bookkeeping_ = true;
  // Blocks from before the watch aren't in the map and change nothing.
  if (const auto node = sizes_.extract(block)) liveBytes_ -= node.mapped();
  bookkeeping_ = false;
}

}  // namespace testkit

#endif
