#pragma once

#include "platform/types.h"

namespace norl3d {

// Hands out register numbers: general registers one after the other, message registers round a ring.
class RegisterCounter {
 public:
  explicit constexpr RegisterCounter(u32 limit) : limit_(limit) {}

  constexpr u32 take(u32 count) {
    next_ += count;
    return next_ - count;
  }
  constexpr u32 takeNext() { return take(1); }

  // The alignment is a power of two.
  constexpr u32 takeAligned(u32 count, u32 alignment) {
    next_ = (next_ + alignment - 1) & ~(alignment - 1);
    return take(count);
  }

  // A run that would pass the limit starts again at the base.
  constexpr u32 takeWrapped(u32 count) {
    const u32 first = position_ + count <= limit_ ? position_ : base_;
    position_ = first + count;
    return first;
  }
  constexpr u32 takeOneWrapped() { return takeWrapped(1); }

  constexpr u32 getNext() const { return next_; }
  constexpr u32 getPosition() const { return position_; }

  constexpr void setLimit(u32 limit) { limit_ = limit; }
  constexpr void setBase(u32 base) { base_ = base; }
  constexpr void setPosition(u32 position) { position_ = position >= base_ && position < limit_ ? position : base_; }

 private:
  u32 limit_;
  u32 base_ = 1;
  u32 next_ = 0;
  u32 position_ = 1;
};

}  // namespace norl3d
