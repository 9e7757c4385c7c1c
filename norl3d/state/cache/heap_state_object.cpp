#include "norl3d/state/cache/heap_state_object.h"

#include <cstring>

#include "norl3d/state/cache/state_cache.h"

namespace norl3d {

StateRef::~StateRef() {
  constexpr u32 CACHE_AND_THIS = 2;
  if (state_ && state_->refCount() == CACHE_AND_THIS) state_->onUnused();
}

Status StateRef::link(const StateCacheBase& cache, u32 id) {
  state_ = cache.getAt(id);
  return state_ || id == 0 ? STATUS_OK : STATUS_INVALID;
}

Status HeapStateObject::writeState() {
  if (alignment_ != 0) {
    const u64 size = bytes_.size() + trailingZeros_;
    if (size != static_cast<u32>(size)) return STATUS_INVALID;
    allocator_.free(allocation_);
    RETURN_IF_FAILED(allocator_.allocate(heap_, static_cast<u32>(size), alignment_, allocation_));
    // An allocation succeeds only in a heap that is mapped.
    u8* destination = allocator_.cpuAddress(*allocation_);
    if (!bytes_.empty()) std::memcpy(destination, bytes_.data(), bytes_.size());
    std::memset(destination + bytes_.size(), 0, trailingZeros_);
  }
  generation_ = allocator_.generation(heap_);
  return STATUS_OK;
}

// A state that has kept its space still points at the right places: what it uses is marked whenever it is, and so is
// never idle before it.
Status HeapStateObject::rewrite() {
  for (const StateRef& use : uses_) {
    if (use.get()) RETURN_IF_FAILED(use.get()->refreshState());
  }
  if (allocation_ && allocation_->hasBlock()) {
    generation_ = allocator_.generation(heap_);
    return STATUS_OK;
  }
  RETURN_IF_FAILED(rebuild());
  return writeState();
}

void HeapStateObject::markInUse() {
  for (const StateRef& use : uses_) {
    if (use.get()) use.get()->markInUse();
  }
  if (allocation_) allocator_.markUsed(*allocation_);
}

void HeapStateObject::removeFromCache() {
  if (cache_) cache_->removeEntry(id_);
}

void HeapStateObject::onUnused() {
  if (!cache_) return;
  if (!staysCachedWhenUnused() || cache_->isFull()) {
    removeFromCache();
    return;
  }
  if (allocation_ && !allocation_->hasBlock()) allocator_.free(allocation_);
  cache_->noteUnreferenced();
}

}  // namespace norl3d
