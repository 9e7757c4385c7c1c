/*
 * Resizes, copies and fills a set of bits held in 32-bit words. Setting bits past the end grows
 * the set through resize, which allocates only when the number of words changes. Resizing and
 * copying both obtain the new array before they touch the members, so a failed allocation leaves
 * the old set whole.
 */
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
  // Equality compares whole words and later growth must expose zeros, so stale upper bits go. A
  // size of 40 keeps the low 8 bits of the second word.
  if (size % WORD_BITS != 0) words_[count - 1] &= bitOf(size) - 1;
  return true;
}

bool BitSet::copyFrom(const BitSet& other) {
  if (this == &other) return true;
  std::unique_ptr<u32[]> words;
  if (other.size_ != 0) {
    words = tryMakeArray<u32>(wordCount(other.size_));
    if (!words) return false;
    std::ranges::copy(other.words(), words.get());
  }
  words_ = std::move(words);
  size_ = other.size_;
  return true;
}

bool BitSet::set(u32 index) {
  // The largest index is refused first, because index + 1 would wrap to 0 and resize would empty
  // the set.
  if (index >= size_ && (index == std::numeric_limits<u32>::max() || !resize(index + 1))) return false;
  words_[index / WORD_BITS] |= bitOf(index);
  return true;
}

bool BitSet::setRange(u32 begin, u32 end) {
  const bool grown = end <= size_ || resize(end);
  if (!grown) end = size_;
  if (begin >= end) return grown;

  const u32 first = begin / WORD_BITS;
  const u32 last = (end - 1) / WORD_BITS;
  // For bits 30 up to 35, fromBegin is 0xC0000000 in word 0 and toEnd is 0x7 in word 1.
  const u32 fromBegin = ~0u << begin % WORD_BITS;
  const u32 toEnd = ~0u >> (WORD_BITS - 1 - (end - 1) % WORD_BITS);
  if (first == last) {
    words_[first] |= fromBegin & toEnd;
  } else {
    words_[first] |= fromBegin;
    std::fill(words_.get() + first + 1, words_.get() + last, ~0u);
    words_[last] |= toEnd;
  }
  return grown;
}

void BitSet::resetAll() { std::fill_n(words_.get(), wordCount(size_), 0); }

}  // namespace norl3d
