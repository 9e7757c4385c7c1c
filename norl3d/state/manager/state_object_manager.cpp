#include "norl3d/state/manager/state_object_manager.h"

namespace norl3d {

StateObjectManager::StateObjectManager(HalDevice& device, std::initializer_list<TrackedKind> linkedKinds)
    : device_(device) {
  for (TrackedKind kind : linkedKinds) isLinked_[valueOf(kind)] = true;
}

Status StateObjectManager::registerResource(TrackedKind kind, u32 handle) {
  auto& table = referrers_[valueOf(kind)];
  if (!isLinked_[valueOf(kind)] || table.getAt(handle)) return STATUS_OK;
  auto referrers = tryMakeUnique<Referrers>();
  return okIfAllocated(referrers && table.setAt(handle, std::move(referrers)));
}

Status StateObjectManager::linkState(HeapStateObject& state, TrackedKind kind, u32 handle) {
  Referrers* referrers = referrers_[valueOf(kind)].getAt(handle).get();
  // A state's links are made in one go, so an earlier one to the same object is at the front.
  if (!referrers || (referrers->front() && referrers->front()->state == &state)) return STATUS_OK;

  auto link = tryMakeUnique<ResourceLink>();
  if (!link) return STATUS_OUT_OF_MEMORY;
  link->state = &state;
  link->nextOfState = std::move(state.links);
  referrers->pushFront(*link);
  state.links = std::move(link);
  return STATUS_OK;
}

void StateObjectManager::evict(HeapStateObject& state) {
  onEvicting(state);
  state.links.reset();
  state.referencesLinked = false;
  StateLru::remove(state);
  state.removeFromCache();
}

// The empty list stays for the next object with this handle, whose registration then cannot fail.
void StateObjectManager::evictReferrers(TrackedKind kind, u32 handle) {
  const Referrers* referrers = referrers_[valueOf(kind)].getAt(handle).get();
  while (referrers && !referrers->isEmpty()) evict(*referrers->front()->state);
}

// It never takes the state of the last draw, whose stamp is the counter itself.
bool StateObjectManager::evictByAge(StateLru& lru) {
  if (lru.isEmpty()) return false;
  const u64 target = lru.oldest()->lastUse + (lru.useCounter() - lru.oldest()->lastUse) / 4;
  bool evicted = false;
  while (!lru.isEmpty() && lru.oldest()->lastUse < target) {
    evict(*lru.oldest());
    evicted = true;
  }
  return evicted;
}

bool StateObjectManager::isShortage(Status failure) {
  constexpr Status CACHE_FULL_ALONE{STATUS_CACHE_FULL.bits() & ~STATUS_NOT_READY.bits()};
  return failure.has(STATUS_HEAP_FULL) || failure.has(CACHE_FULL_ALONE);
}

Status StateObjectManager::limitAttempts(Status failure) {
  // The first attempt that finds nothing to evict may still have freed space.
  constexpr u32 FRUITLESS_ATTEMPT_LIMIT = 2;
  if (!isShortage(failure)) {
    noteProgress();
    return failure;
  }
  // No draw is made before a validation succeeds and marks its own states, so the old marks need hold no space back.
  stampInUseHeapBlocks();
  if (++fruitlessAttempts_ == FRUITLESS_ATTEMPT_LIMIT) {
    fruitlessAttempts_ = 0;
    failure.fail(STATUS_INVALID);
  }
  return failure;
}

}  // namespace norl3d
