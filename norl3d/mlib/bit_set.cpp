#include "norl3d/mlib/bit_set.h"

#include <algorithm>
#include <limits>

#include "norl3d/mlib/allocator.h"

namespace norl3d {

bool BitSet::resize(u32 size) {
  const u32 count = wordCount(size);
  if (count == 0) {
    words_.reset();
  } else if (count != wordCount(size_)) {
    auto words = tryMakeArray<u32>(count);
    if (!words) return false;
    std::copy_n(words_.get(), std::min(count, wordCount(size_)), words.get());
    words_ = std::move(words);
  }
  size_ = size;
  if (size % WORD_BITS != 0) words_[count - 1] &= bitOf(size) - 1;
  return true;
}

bool BitSet::set(u32 index) {
  if (index >= size_ && (index == std::numeric_limits<u32>::max() || !resize(index + 1))) return false;
  words_[index / WORD_BITS] |= bitOf(index);
  return true;
}

void BitSet::resetAll() { std::fill_n(words_.get(), wordCount(size_), 0); }

}  // namespace norl3d
