#pragma once

#include <cassert>

#include "norl3d/mlib/hash_list.h"
#include "norl3d/mlib/pooled_list.h"

namespace norl3d {

// Maps state keys to what was built for them, in order of use. The owner sets the limit, by taking the oldest value
// and releasing what it stands for. A hit allocates nothing.
template <typename Key, typename Value, typename Traits = KeyTraits<Key>>
class LruCache {
 public:
  LruCache() = default;
  explicit LruCache(u32 sizeHint) : entries_(sizeHint) {}

  [[nodiscard]] u32 count() const { return entries_.count(); }
  [[nodiscard]] bool isEmpty() const { return entries_.isEmpty(); }

  // A hit becomes the most recently used entry.
  [[nodiscard]] Value* find(const Key& key) {
    Item* item = entries_.find(key);
    if (!item) return nullptr;
    recency_.moveToFront(item->place);
    return &item->value;
  }

  // The stored value, or null, with the cache unchanged, when memory runs out.
  [[nodiscard]] Value* insert(const Key& key, Value value) {
    if (!recency_.pushFront(nullptr)) return nullptr;
    auto* entry = entries_.insert(key, Item{std::move(value), recency_.begin()});
    if (!entry) {
      recency_.popFront();
      return nullptr;
    }
    *recency_.begin() = entry;
    return &entry->value.value;
  }

  // Removes the least recently used entry of a cache that has one.
  Value takeOldest() {
    assert(!isEmpty());
    auto* entry = static_cast<typename Entries::MapEntry*>(recency_.popBack());
    Value value = std::move(entry->value.value);
    entries_.erase(entry);
    return value;
  }

 private:
  // An item and its entry name each other's types, so the list holds the entries by their base.
  using Recency = PooledList<Tracked*>;
  struct Item {
    Value value;
    Recency::Iterator place;
  };
  using Entries = HashList<Key, Item, Traits>;

  Entries entries_;
  Recency recency_;
};

}  // namespace norl3d
