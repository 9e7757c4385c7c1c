#pragma once

#include <numeric>
#include <vector>

#include "platform/types.h"

namespace norl3d {

// A union-find forest over register and flag numbers: the members of a class must share one register.
class RegisterClasses {
 public:
  explicit RegisterClasses(u32 numberCount) : parents_(numberCount) { std::iota(parents_.begin(), parents_.end(), 0u); }

  u32 find(u32 number) {
    while (parents_[number] != number) number = parents_[number] = parents_[parents_[number]];
    return number;
  }

  // The root of `survivor` stays the root.
  void unite(u32 absorbed, u32 survivor) { parents_[find(absorbed)] = find(survivor); }

 private:
  std::vector<u32> parents_;
};

}  // namespace norl3d
