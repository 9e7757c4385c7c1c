#pragma once

#include "norl3d/mlib/intrusive_list.h"
#include "platform/types.h"

namespace norl3d {

// Objects that were given up while the chip may still use them, in the order of their `lastUseSequence`.
template <typename T, typename Tag = T>
class SequenceQueue {
 public:
  [[nodiscard]] T* oldest() const { return items_.front(); }
  T* takeOldest() { return items_.popFront(); }

  // The search starts at the new end, where an object that is still in use belongs.
  void add(T& item) {
    T* position = items_.back();
    while (position && isBefore(item.lastUseSequence, position->lastUseSequence)) position = items_.previous(*position);
    items_.insertAfter(position, item);
  }

 private:
  // Sequence points wrap.
  static bool isBefore(u64 a, u64 b) { return static_cast<i64>(a - b) < 0; }

  IntrusiveList<T, Tag> items_;
};

}  // namespace norl3d
