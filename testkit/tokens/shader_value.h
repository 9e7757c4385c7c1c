#pragma once

#include <array>
#include <bit>
#include <iosfwd>

#include "norl3d/core/swizzle.h"

namespace testkit {

// The four channels of one shader register. A channel that was never written, or was computed from such a
// channel, is not defined: a compiled kernel may hold anything there.
struct ShaderValue {
  std::array<u32, norl3d::CHANNEL_COUNT> bits{};
  norl3d::ChannelMask defined = 0;

  // From four floats, i32s or u32s.
  template <typename X, typename Y, typename Z, typename W>
  static ShaderValue of(X x, Y y, Z z, W w) {
    return {{std::bit_cast<u32>(x), std::bit_cast<u32>(y), std::bit_cast<u32>(z), std::bit_cast<u32>(w)},
            norl3d::MASK_XYZW};
  }
  template <typename T>
  static ShaderValue all(T value) {
    return of(value, value, value, value);
  }

  float f(u32 channel) const { return std::bit_cast<float>(bits[channel]); }
  i32 i(u32 channel) const { return static_cast<i32>(bits[channel]); }
  bool isDefined(u32 channel) const { return norl3d::hasChannel(defined, channel); }
  bool covers(norl3d::ChannelMask mask) const { return (defined & mask) == mask; }

  void copyChannel(u32 channel, const ShaderValue& from, u32 fromChannel);

  // Equal in which channels are defined, and bit for bit in those.
  bool operator==(const ShaderValue& other) const;
};

// What the results of a random program may differ by between the interpreter and a kernel. Its exact results are
// multiples of 1/64, so an error in one of those always exceeds this.
constexpr float SHADER_TOLERANCE = 1.0f / 256;

// Whether every defined channel of `expected` is, as a float, within `tolerance` of that of `actual`.
bool isClose(const ShaderValue& expected, const ShaderValue& actual, float tolerance = SHADER_TOLERANCE);

std::ostream& operator<<(std::ostream& out, const ShaderValue& value);

}  // namespace testkit
