#pragma once

#include <algorithm>
#include <cassert>

#include "norl3d/mlib/arithmetic.h"
#include "norl3d/mlib/pooled_list.h"

namespace norl3d {

// What an index beyond a slot array reads. Constant, and set up as the library loads rather than on first use, so
// that no thread writes it while others read.
template <typename T>
inline constinit const T ABSENT_SLOT{};

// A growable array whose unwritten slots read as `T{}`, and an allocator of its own indexes as ids. Released ids come
// back first released, first reused, which keeps a stale id harmless for as long as possible.
template <typename T>
class SlotArray {
 public:
  // The number of addressable slots.
  [[nodiscard]] u32 count() const { return size_; }
  [[nodiscard]] bool isEmpty() const { return size_ == 0; }
  [[nodiscard]] u32 capacity() const { return capacity_; }
  [[nodiscard]] bool isValidIndex(u32 index) const { return index < size_; }
  // One more than the highest index ever stored or handed out.
  [[nodiscard]] u32 highWaterMark() const { return highWaterMark_; }

  T& operator[](u32 index) {
    assert(isValidIndex(index));
    return items_[index];
  }
  const T& operator[](u32 index) const {
    assert(isValidIndex(index));
    return items_[index];
  }
  T* begin() { return items_.get(); }
  T* end() { return begin() + size_; }
  const T* begin() const { return items_.get(); }
  const T* end() const { return begin() + size_; }

  // An index beyond the array reads as `T{}`.
  [[nodiscard]] const T& getAt(u32 index) const { return isValidIndex(index) ? items_[index] : ABSENT_SLOT<T>; }
  [[nodiscard]] const T& getFromEnd(u32 distance) const {
    return getAt(isValidIndex(distance) ? size_ - 1 - distance : size_);
  }

  // Size 0 is ignored. Shrinking keeps the items, and they show again when the array regrows within its capacity.
  [[nodiscard]] bool resize(u32 size) {
    if (size > capacity_ && !grow(size)) return false;
    if (size != 0) size_ = size;
    return true;
  }

  // Grows the array to hold `index`; false when it cannot.
  [[nodiscard]] bool setAt(u32 index, T item) {
    if (!isValidIndex(index) && !(resize(index + 1) && isValidIndex(index))) return false;
    items_[index] = std::move(item);
    highWaterMark_ = std::max(highWaterMark_, index + 1);
    return true;
  }

  [[nodiscard]] bool append(T item) { return setAt(size_, std::move(item)); }

  // An empty array gives `T{}`.
  T takeLast() { return isEmpty() ? T{} : std::exchange(items_[--size_], T{}); }

  // Drops the items from `size` on and keeps the storage.
  void truncate(u32 size) {
    while (size_ > size) takeLast();
  }

  // Makes the ids 0 to `count` - 1 available, in that order.
  [[nodiscard]] bool initFreeSlots(u32 count) {
    for (u32 slot = 0; slot < count; ++slot) {
      if (!releaseSlot(slot)) return false;
    }
    return true;
  }

  [[nodiscard]] u32 allocateSlot() { return freeSlots_.isEmpty() ? highWaterMark_++ : freeSlots_.popBack(); }

  // Leaves the slot's item alone. Without memory for the note, the id is never used again, which harms nobody.
  bool releaseSlot(u32 slot) { return freeSlots_.pushFront(slot); }

  // Becomes a copy of the items of `other`; the ids that it hands out stay its own. False, and unchanged, when memory
  // runs out.
  [[nodiscard]] bool copyItemsFrom(const SlotArray& other) {
    if (this == &other) return true;
    std::unique_ptr<T[]> items;
    if (!other.isEmpty()) {
      items = tryMakeArray<T>(other.size_);
      if (!items) return false;
      std::copy(other.begin(), other.end(), items.get());
    }
    items_ = std::move(items);
    size_ = capacity_ = other.size_;
    highWaterMark_ = other.highWaterMark_;
    return true;
  }

  // The same items; the ids are not compared.
  bool operator==(const SlotArray& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

  void clear() {
    size_ = capacity_ = highWaterMark_ = 0;
    items_.reset();
    freeSlots_.clear();
    freeSlots_.freePool();
  }

 private:
  static constexpr u64 CAPACITY_STEP = 32;
  static constexpr u64 MAX_BYTES = 0xFFFFFFFF;

  bool grow(u32 size) {
    const u64 capacity = std::max(u64{capacity_} * 2, alignUp(u64{size}, CAPACITY_STEP));
    if (capacity * sizeof(T) > MAX_BYTES) return false;
    auto items = tryMakeArray<T>(capacity);
    if (!items) return false;
    std::move(begin(), end(), items.get());
    items_ = std::move(items);
    capacity_ = static_cast<u32>(capacity);
    return true;
  }

  std::unique_ptr<T[]> items_;
  u32 size_ = 0;
  u32 capacity_ = 0;
  u32 highWaterMark_ = 0;
  PooledList<u32> freeSlots_;
};

}  // namespace norl3d
