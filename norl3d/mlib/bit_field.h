#pragma once

#include <type_traits>

#include "platform/types.h"

namespace norl3d {

template <typename T>
concept FieldValue = std::is_integral_v<T> || std::is_enum_v<T>;

// Bits `high` down to `low` of one dword of a packet, state record, token or instruction. A value that is too wide
// loses its upper bits, so that it can never disturb a neighbour. `Words` is an array, span or pointer of u32.
struct Field {
  u8 dword = 0;
  u8 high = 0;
  u8 low = 0;

  [[nodiscard]] constexpr u32 width() const { return high - low + 1u; }
  [[nodiscard]] constexpr u32 maxValue() const { return ~0u >> (32 - width()); }
  [[nodiscard]] constexpr u32 mask() const { return maxValue() << low; }

  // The value in its place, to be ORed with the dword's other fields.
  template <FieldValue T>
  [[nodiscard]] constexpr u32 encode(T value) const {
    return (static_cast<u32>(value) << low) & mask();
  }

  template <FieldValue T = u32>
  [[nodiscard]] constexpr T decode(u32 word) const {
    return static_cast<T>((word >> low) & maxValue());
  }

  [[nodiscard]] constexpr i32 decodeSigned(u32 word) const {
    return static_cast<i32>(word << (31 - high)) >> (32 - width());
  }

  // `word` with this field changed.
  template <FieldValue T>
  [[nodiscard]] constexpr u32 replace(u32 word, T value) const {
    return (word & ~mask()) | encode(value);
  }

  template <FieldValue T = u32, typename Words>
  [[nodiscard]] constexpr T get(const Words& words) const {
    return decode<T>(words[dword]);
  }

  template <typename Words>
  [[nodiscard]] constexpr i32 getSigned(const Words& words) const {
    return decodeSigned(words[dword]);
  }

  template <typename Words, FieldValue T>
  constexpr void set(Words&& words, T value) const {
    words[dword] = replace(words[dword], value);
  }

  // The same bits, `dwords` further on: for records that repeat a group of fields.
  [[nodiscard]] constexpr Field shiftedBy(u32 dwords) const { return {static_cast<u8>(dword + dwords), high, low}; }

  friend constexpr bool operator==(Field, Field) = default;
};

[[nodiscard]] constexpr Field bitField(u8 dword, u8 bit) { return {.dword = dword, .high = bit, .low = bit}; }

}  // namespace norl3d
