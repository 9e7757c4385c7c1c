#pragma once

#include <utility>

#include "norl3d/mlib/allocator.h"
#include "norl3d/mlib/hash.h"

namespace norl3d {

// A chained hash table with a fixed, prime number of buckets. Inserting never looks for an equal key: the newer entry
// hides the older one until it is removed. An entry keeps its address for as long as it is in the table.
template <typename Key, typename Value, typename Traits = KeyTraits<Key>>
class HashList {
 public:
  struct MapEntry : Tracked {
    const Key key;
    Value value;

   private:
    friend HashList;
    MapEntry(const Key& k, Value&& v, u32 hash) : key(k), value(std::move(v)), hash_(hash) {}
    u32 hash_;
    MapEntry* next_ = nullptr;
  };

  // The buckets are allocated with the first entry, so construction cannot fail.
  explicit HashList(u32 sizeHint = 0) : bucketCount_(selectBucketCount(sizeHint)) {}
  HashList(const HashList&) = delete;
  HashList& operator=(const HashList&) = delete;
  ~HashList() { clear(); }

  [[nodiscard]] u32 count() const { return count_; }
  [[nodiscard]] bool isEmpty() const { return count_ == 0; }

  // The new entry, or null when memory runs out.
  [[nodiscard]] MapEntry* insert(const Key& key, Value value) {
    if (!buckets_) buckets_ = tryMakeArray<MapEntry*>(bucketCount_);
    auto* entry = buckets_ ? new MapEntry(key, std::move(value), Traits::hash(key)) : nullptr;
    if (!entry) return nullptr;
    entry->next_ = std::exchange(bucketOf(entry->hash_), entry);
    ++count_;
    return entry;
  }

  [[nodiscard]] MapEntry* findEntry(const Key& key) const {
    if (isEmpty()) return nullptr;
    const u32 hash = Traits::hash(key);
    MapEntry* entry = bucketOf(hash);
    while (entry && !(entry->hash_ == hash && Traits::equal(entry->key, key))) entry = entry->next_;
    return entry;
  }

  [[nodiscard]] const Value* find(const Key& key) const {
    const MapEntry* entry = findEntry(key);
    return entry ? &entry->value : nullptr;
  }
  [[nodiscard]] Value* find(const Key& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

  bool remove(const Key& key) {
    MapEntry* entry = findEntry(key);
    if (entry) erase(entry);
    return entry != nullptr;
  }

  void erase(MapEntry* entry) {
    MapEntry** link = &bucketOf(entry->hash_);
    while (*link != entry) link = &(*link)->next_;
    *link = entry->next_;
    --count_;
    delete entry;
  }

  // Calls `visit(key, value)` for every entry, bucket by bucket and newest first.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (u32 bucket = 0; buckets_ && bucket < bucketCount_; ++bucket) {
      for (MapEntry* entry = buckets_[bucket]; entry; entry = entry->next_) visit(entry->key, entry->value);
    }
  }

  void clear() {
    for (u32 bucket = 0; !isEmpty(); ++bucket) {
      while (buckets_[bucket]) erase(buckets_[bucket]);
    }
  }

 private:
  MapEntry*& bucketOf(u32 hash) const { return buckets_[hash % bucketCount_]; }

  std::unique_ptr<MapEntry*[]> buckets_;
  u32 bucketCount_;
  u32 count_ = 0;
};

}  // namespace norl3d
