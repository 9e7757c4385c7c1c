#pragma once

#include <array>
#include <bit>
#include <optional>

#include "norl3d/core/swizzle.h"

// The immediate of four 8-bit floats: a sign, three bits of exponent and four of mantissa each.
namespace norl3d {

// Zero, and the magnitudes above 0.125 and below 16 that need no more than four bits of mantissa.
constexpr std::optional<u32> encodeRestrictedFloat(u32 floatBits) {
  constexpr u32 SIGN = 0x80000000, BYTE_SIGN = 0x80, DROPPED_BITS = 19;
  constexpr u32 LOWEST = std::bit_cast<u32>(0.125f);  // its code is taken by zero
  constexpr u32 HIGHEST = std::bit_cast<u32>(15.5f);
  const u32 sign = floatBits & SIGN ? BYTE_SIGN : 0;
  const u32 magnitude = floatBits & ~SIGN;
  if (magnitude == 0) return sign;
  if (magnitude <= LOWEST || magnitude > HIGHEST || magnitude % (1u << DROPPED_BITS) != 0) return std::nullopt;
  return sign | (magnitude - LOWEST) >> DROPPED_BITS;
}

constexpr std::optional<u32> packVectorFloatImmediate(const std::array<u32, CHANNEL_COUNT>& floatBits) {
  u32 packed = 0;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    const std::optional<u32> byte = encodeRestrictedFloat(floatBits[channel]);
    if (!byte) return std::nullopt;
    packed |= *byte << 8 * channel;
  }
  return packed;
}

// (0, 0, 0, 1), which a register holds until it is written.
constexpr u32 PACKED_DEFAULT_VECTOR = *packVectorFloatImmediate({0, 0, 0, std::bit_cast<u32>(1.0f)});

}  // namespace norl3d
