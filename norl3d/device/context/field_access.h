#pragma once

#include "norl3d/mlib/arithmetic.h"
#include "norl3d/mlib/bit_field.h"

namespace norl3d {

// Writes a field and tells whether that changed it.
template <typename Words, FieldValue T>
constexpr bool updateField(Words& words, Field field, T value) {
  const u32 old = words[field.dword];
  field.set(words, value);
  return words[field.dword] != old;
}

// Writes the chip's code for an enumerator. One beyond the table leaves the field as it is.
template <typename Words, std::size_t COUNT, typename E>
constexpr void setCode(Words& words, Field field, const u8 (&codes)[COUNT], E index) {
  if (valueOf(index) < COUNT) field.set(words, codes[valueOf(index)]);
}

// An address field holds the address without the low bits that its alignment makes zero. Any other address is refused.
template <typename Words>
constexpr bool setAlignedAddress(Words& words, Field field, u64 address) {
  if (address % (u64{1} << field.low) != 0) return false;
  field.set(words, address >> field.low);
  return true;
}

}  // namespace norl3d
