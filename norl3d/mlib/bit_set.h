#pragma once

#include <algorithm>
#include <memory>
#include <span>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

// A resizable set of bits. The bits of the last word at or above the size are always 0.
class BitSet {
 public:
  static constexpr u32 WORD_BITS = 32;

  [[nodiscard]] u32 size() const { return size_; }
  [[nodiscard]] std::span<const u32> words() const { return {words_.get(), wordCount(size_)}; }

  // Keeps the bits below both sizes. When memory runs out nothing changes.
  [[nodiscard]] bool resize(u32 size);

  // Grows the set to hold the bit; false when it cannot.
  [[nodiscard]] bool set(u32 index);
  // Sets the bits from `begin` up to `end`, growing the set to hold them. When it cannot grow, it sets those that it
  // holds and answers false.
  [[nodiscard]] bool setRange(u32 begin, u32 end);

  void reset(u32 index) {
    if (index < size_) words_[index / WORD_BITS] &= ~bitOf(index);
  }
  [[nodiscard]] bool test(u32 index) const { return index < size_ && (words_[index / WORD_BITS] & bitOf(index)) != 0; }

  void resetAll();

  // Becomes a copy of `other`; false, and unchanged, when memory runs out.
  [[nodiscard]] bool copyFrom(const BitSet& other);
  bool operator==(const BitSet& other) const {
    return size_ == other.size_ && std::ranges::equal(words(), other.words());
  }

 private:
  static constexpr u32 wordCount(u32 bits) { return divideRoundingUp(bits, WORD_BITS); }
  static constexpr u32 bitOf(u32 index) { return 1u << index % WORD_BITS; }

  std::unique_ptr<u32[]> words_;
  u32 size_ = 0;
};

}  // namespace norl3d
