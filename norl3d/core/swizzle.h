#pragma once

#include <bit>
#include <cassert>

#include "platform/types.h"

namespace norl3d {

constexpr u32 CHANNEL_X = 0;
constexpr u32 CHANNEL_Y = 1;
constexpr u32 CHANNEL_Z = 2;
constexpr u32 CHANNEL_W = 3;
constexpr u32 CHANNEL_COUNT = 4;

// A set of the four channels of a register: bit n stands for channel n.
using ChannelMask = u8;
constexpr ChannelMask MASK_X = 1;
constexpr ChannelMask MASK_Y = 2;
constexpr ChannelMask MASK_Z = 4;
constexpr ChannelMask MASK_W = 8;
constexpr ChannelMask MASK_XY = MASK_X | MASK_Y;
constexpr ChannelMask MASK_ZW = MASK_Z | MASK_W;
constexpr ChannelMask MASK_XYZ = MASK_XY | MASK_Z;
constexpr ChannelMask MASK_XYZW = MASK_XYZ | MASK_W;

constexpr ChannelMask channelBit(u32 channel) { return static_cast<ChannelMask>(1u << channel); }
constexpr bool hasChannel(u32 mask, u32 channel) { return (mask >> channel & 1) != 0; }
constexpr u32 channelCount(ChannelMask mask) { return static_cast<u32>(std::popcount(mask)); }

// Which channel of a register each of x, y, z and w reads: two bits each, x lowest, as both the token format and
// the chip store it. The default is the identity.
class Swizzle {
 public:
  constexpr Swizzle() = default;
  constexpr Swizzle(u32 x, u32 y, u32 z, u32 w) : bits_(static_cast<u8>(x | y << 2 | z << 4 | w << 6)) {}

  // From four letters, as in "xxzw".
  constexpr Swizzle(const char (&letters)[CHANNEL_COUNT + 1])
      : Swizzle(channelOf(letters[0]), channelOf(letters[1]), channelOf(letters[2]), channelOf(letters[3])) {}

  static constexpr Swizzle replicate(u32 channel) { return {channel, channel, channel, channel}; }
  static constexpr Swizzle fromBits(u32 bits) {
    Swizzle swizzle;
    swizzle.bits_ = static_cast<u8>(bits);
    return swizzle;
  }

  constexpr u8 bits() const { return bits_; }
  constexpr u32 operator[](u32 channel) const { return bits_ >> 2 * channel & 3u; }
  constexpr bool isIdentity() const { return bits_ == IDENTITY_BITS; }
  constexpr bool isReplicate() const { return *this == replicate((*this)[CHANNEL_X]); }

  // The one swizzle that does what this one followed by `outer` does.
  constexpr Swizzle then(Swizzle outer) const {
    return {(*this)[outer[CHANNEL_X]], (*this)[outer[CHANNEL_Y]], (*this)[outer[CHANNEL_Z]], (*this)[outer[CHANNEL_W]]};
  }

  // The channels of the register that are read to produce the channels in `used`.
  constexpr ChannelMask readMask(ChannelMask used = MASK_XYZW) const {
    ChannelMask read = 0;
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      if (hasChannel(used, channel)) read |= channelBit((*this)[channel]);
    }
    return read;
  }

  constexpr bool operator==(const Swizzle&) const = default;

 private:
  static constexpr u8 IDENTITY_BITS = 0xE4;

  static constexpr u32 channelOf(char letter) {
    assert(letter >= 'w' && letter <= 'z');
    return letter == 'w' ? CHANNEL_W : static_cast<u32>(letter - 'x');
  }

  u8 bits_ = IDENTITY_BITS;
};

}  // namespace norl3d
