#pragma once

#include <memory>
#include <span>

#include "norl3d/state/heap/state_heap_allocator.h"

namespace norl3d {

class HeapStateObject;
class StateCacheBase;
struct InRecencyOrder;

// One state's use of another. When the last user lets go, the used state may leave its cache.
class StateRef {
 public:
  StateRef() = default;
  StateRef(const StateRef&) = delete;
  StateRef& operator=(const StateRef&) = delete;
  ~StateRef();

  HeapStateObject* get() const { return state_.get(); }
  // The pointer to the state for a hardware record; 0 without a state.
  u32 heapOffset() const;

  // Takes the state with that id, once. Id 0 means none; any other that the cache does not hold is STATUS_INVALID.
  Status link(const StateCacheBase& cache, u32 id);

 private:
  RefPtr<HeapStateObject> state_;
};

// Records that a state was built from an object of the rendering context. It stands in that object's list.
struct ResourceLink : Tracked, ListHook<ResourceLink> {
  HeapStateObject* state = nullptr;
  std::unique_ptr<ResourceLink> nextOfState;
};

// The base of every cached hardware state. A kind has a `Key`, is constructed from its owner and a key, and builds its
// bytes in `init`. The base places them in a state heap, and again whenever the heap has taken the space back.
class HeapStateObject : public RefObject, public ListHook<InRecencyOrder> {
 public:
  ~HeapStateObject() override { allocator_.free(allocation_); }

  // In its cache; 0 once it has left.
  u32 id() const { return id_; }
  // The value of a hardware pointer to the state.
  u32 heapOffset() const { return allocation_ ? allocator_.pointerTo(*allocation_) : 0; }
  u32 heapSize() const { return allocation_ ? allocation_->size() : 0; }

  // Places a state that has just been built from states that are in place.
  Status writeState();
  // Whether the state, or one that it uses, may have lost its place since it was last written.
  bool needsRewrite() const { return generation_ != allocator_.generation(heap_); }
  // Puts the state, and first everything that it uses, in place again if need be.
  Status refreshState() { return needsRewrite() ? rewrite() : STATUS_OK; }

  // The coming draws read the state and everything that it uses.
  void markInUse();

  void removeFromCache();

  // Kept by the manager, for the states that it evicts by age and by what they were built from.
  u64 lastUse = 0;
  bool referencesLinked = false;
  std::unique_ptr<ResourceLink> links;

 protected:
  // With alignment 0 the state takes no heap space: its bytes are copied into other states or into commands.
  HeapStateObject(StateHeapAllocator& allocator, u32 heap, u32 alignment)
      : allocator_(allocator), heap_(heap), alignment_(alignment) {}

  // The states in `uses`, which the kind holds, are refreshed and marked with this one.
  void setUses(std::span<const StateRef> uses) { uses_ = uses; }
  // What goes into the heap: the bytes, which the kind holds, then zeros.
  void setHeapBytes(std::span<const std::byte> bytes, u32 trailingZeros = 0) {
    bytes_ = bytes;
    trailingZeros_ = trailingZeros;
  }

  // Computes the bytes again, after the states that they point at have moved.
  virtual Status rebuild() { return STATUS_OK; }
  // Whether the state is worth caching while no other state uses it.
  virtual bool staysCachedWhenUnused() const { return false; }

 private:
  friend class StateCacheBase;
  friend class StateRef;

  Status rewrite();
  void onUnused();

  StateHeapAllocator& allocator_;
  StateHeapAllocation* allocation_ = nullptr;
  std::span<const StateRef> uses_;
  u32 generation_ = 0;  // of the heap when the state and its uses were last known to be in place
  u32 heap_;
  u32 alignment_;
  u32 trailingZeros_ = 0;
  std::span<const std::byte> bytes_;
  StateCacheBase* cache_ = nullptr;
  u32 id_ = 0;
};

template <typename KeyType, typename Base = HeapStateObject>
class KeyedState : public Base {
 public:
  using Key = KeyType;

  const Key& key() const { return key_; }

 protected:
  KeyedState(StateHeapAllocator& allocator, const Key& key, u32 alignment = 0, u32 heap = GENERAL_HEAP)
      : Base(allocator, heap, alignment), key_(key) {}

 private:
  const Key key_;
};

inline u32 StateRef::heapOffset() const { return state_ ? state_->heapOffset() : 0; }

inline u32 idOf(const HeapStateObject* state) { return state ? state->id() : 0; }

}  // namespace norl3d
