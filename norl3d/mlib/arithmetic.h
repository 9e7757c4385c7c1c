#pragma once

#include <concepts>
#include <type_traits>

#include "platform/types.h"

namespace norl3d {

// The alignment is a power of two.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T alignUp(T value, std::type_identity_t<T> alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// How far `value` is from the next multiple of `alignment`, which may be any number; 0 aligns nothing.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T paddingTo(T value, std::type_identity_t<T> alignment) {
  return alignment == 0 ? 0 : (alignment - value % alignment) % alignment;
}

template <std::unsigned_integral T>
[[nodiscard]] constexpr T divideRoundingUp(T value, std::type_identity_t<T> divisor) {
  return value / divisor + (value % divisor != 0);
}

// Whether counting up from `low` meets `sequence` no later than `high`. Fences and sequence numbers wrap.
template <std::unsigned_integral T = u32>
[[nodiscard]] constexpr bool inWindow(std::type_identity_t<T> sequence, std::type_identity_t<T> low,
                                      std::type_identity_t<T> high) {
  return sequence - low <= high - low;
}

// The number behind an enumerator.
template <typename E>
requires std::is_enum_v<E>
[[nodiscard]] constexpr std::underlying_type_t<E> valueOf(E enumerator) {
  return static_cast<std::underlying_type_t<E>>(enumerator);
}

}  // namespace norl3d
