#pragma once

#include <bit>

#include "platform/types.h"

namespace norl3d {

// A mask of bits 0 to `count` - 1, for a count below 32.
[[nodiscard]] constexpr u32 lowBits(u32 count) { return (1u << count) - 1; }

// The numbers of the bits that are set in a mask, lowest first: for (u32 unit : SetBits(enabledUnits)).
class SetBits {
 public:
  constexpr explicit SetBits(u64 mask) : rest_(mask) {}

  constexpr SetBits begin() const { return *this; }
  constexpr SetBits end() const { return SetBits(0); }

  constexpr u32 operator*() const { return static_cast<u32>(std::countr_zero(rest_)); }
  constexpr void operator++() { rest_ &= rest_ - 1; }
  constexpr bool operator==(const SetBits&) const = default;

 private:
  u64 rest_;
};

}  // namespace norl3d
