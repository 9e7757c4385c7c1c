#pragma once

#include <algorithm>
#include <iterator>
#include <span>

#include "norl3d/compiler/passes/il_block.h"

namespace norl3d {

// Sorted lists of numbers as sets. They cost what they hold, where bit sets would cost what the program is long.

inline void sortUnique(NumberList& numbers) {
  std::ranges::sort(numbers);
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
}

inline bool containsSorted(const NumberList& set, u32 number) { return std::ranges::binary_search(set, number); }

// Adds `more`, which need not be sorted, and answers whether the set has grown.
inline bool uniteSorted(NumberList& set, std::span<const u32> more) {
  const std::size_t oldSize = set.size();
  set.insert(set.end(), more.begin(), more.end());
  sortUnique(set);
  return set.size() != oldSize;
}

inline NumberList intersectSorted(const NumberList& a, const NumberList& b) {
  NumberList both;
  std::ranges::set_intersection(a, b, std::back_inserter(both));
  return both;
}

// Whether the numbers count up one by one.
inline bool isConsecutive(std::span<const u32> numbers) {
  return std::ranges::adjacent_find(numbers, [](u32 a, u32 b) { return b != a + 1; }) == numbers.end();
}

}  // namespace norl3d
