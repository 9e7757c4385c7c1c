#pragma once

#include <initializer_list>
#include <type_traits>

#include "platform/types.h"

namespace norl3d {

// A set of the enumerators of `E`, whose values are bit masks. It has the size and the bits of the enumeration.
template <typename E>
class Flags {
 public:
  using Bits = std::underlying_type_t<E>;

  constexpr Flags() = default;
  constexpr Flags(E flag) : bits_(static_cast<Bits>(flag)) {}
  constexpr Flags(std::initializer_list<E> flags) {
    for (E flag : flags) set(flag);
  }
  [[nodiscard]] static constexpr Flags fromBits(Bits bits) { return static_cast<E>(bits); }

  [[nodiscard]] constexpr Bits bits() const { return bits_; }
  [[nodiscard]] constexpr bool any() const { return bits_ != 0; }
  // Whether any of `flags` is set.
  [[nodiscard]] constexpr bool has(Flags flags) const { return (bits_ & flags.bits_) != 0; }
  [[nodiscard]] constexpr bool hasAll(Flags flags) const { return (bits_ & flags.bits_) == flags.bits_; }

  constexpr void set(Flags flags, bool on = true) { bits_ = on ? bits_ | flags.bits_ : bits_ & ~flags.bits_; }
  constexpr void clear(Flags flags) { set(flags, false); }

  constexpr Flags& operator|=(Flags other) { return *this = *this | other; }
  friend constexpr Flags operator|(Flags a, Flags b) { return fromBits(a.bits_ | b.bits_); }
  friend constexpr Flags operator&(Flags a, Flags b) { return fromBits(a.bits_ & b.bits_); }
  friend constexpr bool operator==(Flags, Flags) = default;

 private:
  Bits bits_ = 0;
};

}  // namespace norl3d
