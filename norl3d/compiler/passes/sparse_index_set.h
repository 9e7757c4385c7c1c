#pragma once

#include <span>
#include <vector>

#include "platform/types.h"

namespace norl3d {

// A set of small integers. Inserting, erasing, testing and clearing take constant time, and walking it takes as long
// as it has members. The capacity is a hint: an index beyond it is no member, and inserting or erasing it grows the
// set.
class SparseIndexSet {
 public:
  explicit SparseIndexSet(u32 capacity) : positions_(capacity), members_(capacity) {}

  bool contains(u32 index) const {
    return index < positions_.size() && positions_[index] < count_ && members_[positions_[index]] == index;
  }
  bool isEmpty() const { return count_ == 0; }
  std::span<const u32> members() const { return {members_.data(), count_}; }

  // Both answer whether the set has changed.
  bool insert(u32 index) {
    reach(index);
    if (contains(index)) return false;
    positions_[index] = count_;
    members_[count_++] = index;
    return true;
  }
  // The last member takes the place of the erased one.
  bool erase(u32 index) {
    reach(index);
    if (!contains(index)) return false;
    const u32 last = members_[--count_];
    members_[positions_[index]] = last;
    positions_[last] = positions_[index];
    return true;
  }

  void clear() { count_ = 0; }

 private:
  // The new entries are zero, which makes no index a member that was not one.
  void reach(u32 index) {
    if (index < positions_.size()) return;
    positions_.resize(size_t{index} + 1);
    members_.resize(size_t{index} + 1);
  }

  std::vector<u32> positions_;
  std::vector<u32> members_;
  u32 count_ = 0;
};

}  // namespace norl3d
