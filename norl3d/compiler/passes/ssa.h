#pragma once

#include <span>
#include <vector>

#include "platform/types.h"

namespace norl3d {

class IlProgram;

// Gives every definition a number of its own, counted from the end of the payload, and places the phis that are live.
// Needs the live sets, and leaves them stale.
//
// What one function writes and another one touches crosses a CALL like this: the subroutine starts with a phi that
// has one input for each call site, and ends with a copy into a fixed number, which the callers go on with.
void constructSsa(IlProgram& program);

// The numbers that will share their register with other versions of the same variable: those that a phi reads or
// writes, and the results of subroutines. A pass must not make one of them live any longer, nor move its definition,
// since nothing checks that the versions do not overlap.
class PinnedNumbers {
 public:
  explicit PinnedNumbers(const IlProgram& program);

  // Numbers taken later are not pinned.
  bool contains(u32 number) const { return number < pinned_.size() && pinned_[number]; }
  bool containsAny(std::span<const u32> numbers) const {
    for (const u32 number : numbers) {
      if (contains(number)) return true;
    }
    return false;
  }

 private:
  std::vector<bool> pinned_;
};

}  // namespace norl3d
