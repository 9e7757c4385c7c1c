#pragma once

#include <bit>
#include <initializer_list>

#include "norl3d/mlib/hash_list.h"
#include "norl3d/mlib/slot_array.h"
#include "norl3d/state/cache/heap_state_object.h"

namespace norl3d {

// What a full cache does about a miss.
enum class WhenCacheFull { REFUSE, PURGE_UNREFERENCED };

// The part of a state cache that does not depend on the kind: its states by id. The cache holds one reference on each;
// any other belongs to a state that uses it. Id 0 means none, and freed ids are reused oldest first.
class StateCacheBase {
 public:
  StateCacheBase(const StateCacheBase&) = delete;
  StateCacheBase& operator=(const StateCacheBase&) = delete;

  u32 count() const { return count_; }
  bool isFull() const { return count_ >= capacity_; }
  HeapStateObject* getAt(u32 id) const { return idTable_.isValidIndex(id) ? idTable_[id].get() : nullptr; }

  // An id that names nothing is ignored. No key of a cached state may name the id afterwards.
  void removeEntry(u32 id);
  // Removes the states that nothing uses; true when there were any.
  bool removeUnreferenced();
  // The same in a cache that may purge, and only if a state has been left unused since the last time. Until then, the
  // unused states may be those of the draw being validated.
  void purgeUnreferenced();
  void noteUnreferenced() { evictablePending_ = true; }

 protected:
  StateCacheBase(u32 capacity, WhenCacheFull whenFull) : capacity_(capacity), whenFull_(whenFull) {}
  ~StateCacheBase();

  Status makeRoom();
  // Gives the state an id.
  [[nodiscard]] bool insertEntry(HeapStateObject& state);
  virtual void eraseKey(const HeapStateObject& state) = 0;

  template <typename Predicate>
  bool removeStatesIf(Predicate matches) {
    const u32 before = count_;
    for (u32 id = 1; id < idTable_.highWaterMark(); ++id) {
      if (getAt(id) && matches(*getAt(id))) removeEntry(id);
    }
    return count_ != before;
  }

 private:
  SlotArray<RefPtr<HeapStateObject>> idTable_;
  u32 count_ = 0;
  u32 capacity_;
  WhenCacheFull whenFull_;
  bool evictablePending_ = false;
};

// Keys are hashed and compared as bytes: they have no padding, and hold floats as their bits.
template <typename Key>
concept StateKey = std::has_unique_object_representations_v<Key> && sizeof(Key) % sizeof(u32) == 0;

// The hash of every state key. Keys shorter than one lane of the fold are combined word by word.
template <StateKey Key>
u32 hashStateKey(const Key& key) {
  if constexpr (sizeof(Key) >= 4 * sizeof(u32)) {
    return foldKeyHash(key);
  } else {
    u32 sum = 0;
    for (u32 word : std::bit_cast<std::array<u32, sizeof(Key) / sizeof(u32)>>(key)) sum = sum << 1 ^ word;
    return sum;
  }
}

template <StateKey Key>
struct StateKeyTraits {
  static u32 hash(const Key& key) { return hashStateKey(key); }
  static bool equal(const Key& a, const Key& b) { return std::memcmp(&a, &b, sizeof(Key)) == 0; }
};

// The states of one kind by key, so that every draw that needs the same state shares one object and one copy in the
// heap.
template <typename State>
class StateCache final : public StateCacheBase {
 public:
  using Key = typename State::Key;

  explicit StateCache(u32 capacity, WhenCacheFull whenFull = WhenCacheFull::REFUSE)
      : StateCacheBase(capacity, whenFull), table_(capacity) {}

  State* getAt(u32 id) const { return static_cast<State*>(StateCacheBase::getAt(id)); }

  // On success the state is in place in its heap. When only the placing fails, the state stays cached and `id` names
  // it, so that the retry need not build it again; after any other failure `id` is 0.
  template <typename Owner>
  Status getOrCreate(Owner& owner, const Key& key, u32& id) {
    if (State* const* hit = table_.find(key)) [[likely]] {
      id = (*hit)->id();
      return (*hit)->refreshState();
    }
    return create(owner, key, id);
  }

  // The same, but the states named by `recent` are tried before the table: a draw that goes back and forth between a
  // few states need not hash a long key.
  template <typename Owner>
  Status getOrCreate(Owner& owner, const Key& key, u32& id, std::initializer_list<u32> recent) {
    for (u32 candidate : recent) {
      if (State* state = getAt(candidate); state && StateKeyTraits<Key>::equal(state->key(), key)) {
        id = candidate;
        return state->refreshState();
      }
    }
    return getOrCreate(owner, key, id);
  }

  // Enters a state of the key, made from `parts`, unless there is one; `id` names the one in the cache. The state is
  // placed in its heap when a draw first takes it.
  template <typename Owner, typename... Parts>
  Status keep(Owner& owner, const Key& key, u32& id, Parts&&... parts) {
    if (State* const* kept = table_.find(key)) {
      id = (*kept)->id();
      return STATUS_OK;
    }
    return enter(owner, key, id, std::forward<Parts>(parts)...);
  }

  // Removes the states whose key matches, whatever uses them.
  template <typename Predicate>
  void removeIf(Predicate matches) {
    removeStatesIf([&](const HeapStateObject& state) { return matches(static_cast<const State&>(state).key()); });
  }

  void removeProgramEntries(u32 programId) requires requires(const Key& key) { key.programId; }
  {
    removeIf([&](const Key& key) { return key.programId == programId; });
  }

 private:
  template <typename Owner>
  [[gnu::noinline]] Status create(Owner& owner, const Key& key, u32& id) {
    RETURN_IF_FAILED(enter(owner, key, id));
    return getAt(id)->writeState();
  }

  template <typename Owner, typename... Parts>
  Status enter(Owner& owner, const Key& key, u32& id, Parts&&... parts) {
    id = 0;
    RETURN_IF_FAILED(makeRoom());
    RefPtr<State> state;
    RETURN_IF_FAILED(createObject<State>(state, owner, key, std::forward<Parts>(parts)...));
    auto* entry = table_.insert(key, state.get());
    if (!entry) return STATUS_OUT_OF_MEMORY;
    if (!insertEntry(*state)) {
      table_.erase(entry);
      return STATUS_OUT_OF_MEMORY;
    }
    id = state->id();
    return STATUS_OK;
  }

  void eraseKey(const HeapStateObject& state) override { table_.remove(static_cast<const State&>(state).key()); }

  HashList<Key, State*, StateKeyTraits<Key>> table_;
};

}  // namespace norl3d
