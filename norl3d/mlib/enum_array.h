#pragma once

#include <array>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

// An array with one item for each enumerator of `E`, which count from 0. A plain number indexes it too.
template <typename E, typename T, std::size_t COUNT>
struct EnumArray : std::array<T, COUNT> {
  using std::array<T, COUNT>::operator[];
  constexpr T& operator[](E index) { return (*this)[static_cast<std::size_t>(valueOf(index))]; }
  constexpr const T& operator[](E index) const { return (*this)[static_cast<std::size_t>(valueOf(index))]; }
};

// An array whose items all start as `value`.
template <std::size_t COUNT, typename T>
[[nodiscard]] constexpr std::array<T, COUNT> filledArray(const T& value) {
  std::array<T, COUNT> items{};
  items.fill(value);
  return items;
}

// 0, 1, 2 and so on.
template <std::size_t COUNT>
[[nodiscard]] constexpr std::array<u32, COUNT> identityMap() {
  std::array<u32, COUNT> items{};
  for (u32 i = 0; i < COUNT; ++i) items[i] = i;
  return items;
}

}  // namespace norl3d
