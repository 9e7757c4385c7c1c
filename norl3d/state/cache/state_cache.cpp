/*
 * Keeps the id table, the count and each state's link back to its cache in step as states enter
 * and leave. A full cache that may purge drops the states that only it still holds.
 */
#include "norl3d/state/cache/state_cache.h"

namespace norl3d {

// States that others still use outlive the cache.
StateCacheBase::~StateCacheBase() {
  for (const auto& state : idTable_) {
    if (!state) continue;
    state->cache_ = nullptr;
    state->id_ = 0;
  }
}

Status StateCacheBase::makeRoom() {
  if (isFull()) purgeUnreferenced();
  return isFull() ? STATUS_CACHE_FULL : STATUS_OK;
}

bool StateCacheBase::insertEntry(HeapStateObject& state) {
  // Slot 0 is filled with null before the first state enters, since id 0 means none.
  if (idTable_.isEmpty() && !idTable_.setAt(0, nullptr)) return false;
  const u32 id = idTable_.allocateSlot();
  if (!idTable_.setAt(id, &state)) {
    idTable_.releaseSlot(id);
    return false;
  }
  state.cache_ = this;
  state.id_ = id;
  ++count_;
  return true;
}

// The state goes last, and with it whatever only it used.
void StateCacheBase::removeEntry(u32 id) {
  if (!getAt(id)) return;
  const RefPtr<HeapStateObject> state = std::move(idTable_[id]);
  idTable_.releaseSlot(id);
  eraseKey(*state);
  state->cache_ = nullptr;
  state->id_ = 0;
  --count_;
}

bool StateCacheBase::removeUnreferenced() {
  return removeStatesIf([](const HeapStateObject& state) { return state.refCount() == 1; });
}

void StateCacheBase::purgeUnreferenced() {
  // Cleared before the sweep, because a state that falls unused during it may set the flag again.
  if (whenFull_ == WhenCacheFull::PURGE_UNREFERENCED && std::exchange(evictablePending_, false)) removeUnreferenced();
}

}  // namespace norl3d
