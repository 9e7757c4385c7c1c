#pragma once

#include <array>

#include "norl3d/mlib/slot_array.h"
#include "norl3d/state/cache/heap_state_object.h"

namespace norl3d {

// The objects of a rendering context that cached states can be built from.
enum class TrackedKind : u32 { VERTEX_SHADER, GEOMETRY_SHADER, PIXEL_SHADER, SAMPLER, STREAM_OUTPUT_DECLARATION, VIEW };
constexpr u32 TRACKED_KIND_COUNT = 6;

// The states of one cache that the manager evicts by age, most recently used first.
class StateLru {
 public:
  bool isEmpty() const { return states_.isEmpty(); }
  HeapStateObject* oldest() const { return states_.back(); }
  u64 useCounter() const { return useCounter_; }

  void touch(HeapStateObject& state) { states_.pushFront(state); }
  // Records a draw with the state.
  void stamp(HeapStateObject& state) { state.lastUse = ++useCounter_; }
  static void remove(HeapStateObject& state) { IntrusiveList<HeapStateObject, InRecencyOrder>::remove(state); }

 private:
  IntrusiveList<HeapStateObject, InRecencyOrder> states_;
  u64 useCounter_ = 0;
};

// Finds or creates the hardware states that a rendering context's draws need, and throws away those that have grown old
// or were built from an object that is gone. Each family of platforms has its own; the caches are its members, and so
// go before the heap allocator.
class StateObjectManager : public RefObject, protected HeapClient {
 public:
  HalDevice& device() const { return device_; }
  StateHeapAllocator& heapAllocator() const { return *heapAllocator_; }

  // The two levels of giving memory back; true when anything was freed. No platform has a second level.
  virtual bool evictUnused() = 0;
  bool evictMore() { return false; }

  // For each object that the context has entered under a handle.
  Status registerResource(TrackedKind kind, u32 handle);
  // When the object is destroyed or changed: removes every state built from it. The handle must be registered again.
  virtual void dropStatesReferencing(TrackedKind kind, u32 handle) { evictReferrers(kind, handle); }

  // Once per validation, before its states are marked: the earlier marks get their sequence point.
  void stampInUseHeapBlocks() { heapAllocator_->onBatchRecorded(); }

  // Passes a step's failure on. When that is a full heap or cache time after time, it adds STATUS_INVALID.
  Status limitAttempts(Status failure);

 protected:
  // States are linked only to the kinds given.
  StateObjectManager(HalDevice& device, std::initializer_list<TrackedKind> linkedKinds);

  // A handle that is not registered is skipped.
  Status linkState(HeapStateObject& state, TrackedKind kind, u32 handle);

  void evict(HeapStateObject& state);
  void evictReferrers(TrackedKind kind, u32 handle);
  // Evicts the states last used in the oldest quarter of the time since the oldest use; true when there were any.
  bool evictByAge(StateLru& lru);
  // The state is about to leave its cache.
  virtual void onEvicting(const HeapStateObject& state) = 0;

  // Whether the failure is a full heap or a full cache.
  static bool isShortage(Status failure);
  // A validation has succeeded, or room was made for the next attempt.
  void noteProgress() { fruitlessAttempts_ = 0; }

  // The last step of a family's `init`.
  Status createHeapAllocator() { return createStateHeapAllocator(device_, *this, heapAllocator_); }

 private:
  struct Referrers : Tracked, IntrusiveList<ResourceLink> {};

  HalDevice& device_;
  RefPtr<StateHeapAllocator> heapAllocator_;
  std::array<bool, TRACKED_KIND_COUNT> isLinked_{};
  std::array<SlotArray<std::unique_ptr<Referrers>>, TRACKED_KIND_COUNT> referrers_;  // by handle
  u32 fruitlessAttempts_ = 0;
};

}  // namespace norl3d
