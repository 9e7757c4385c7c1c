#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>

#include "norl3d/core/device_limits.h"
#include "norl3d/device/context/api_values.h"

namespace norl3d {

// The one way from a float to an integer field: towards zero, saturating, and 0 for NaN. The field then takes the low
// bits, so a negative value keeps its two's complement.
constexpr i64 truncateToInteger(double value) {
  constexpr double LIMIT = 0x1p63;
  if (value != value) return 0;
  if (value >= LIMIT) return std::numeric_limits<i64>::max();
  return value <= -LIMIT ? std::numeric_limits<i64>::min() : static_cast<i64>(value);
}

// The value with `fractionBits` bits behind the point.
constexpr i64 toFixedPoint(float value, u32 fractionBits) {
  return truncateToInteger(static_cast<double>(value) * (1u << fractionBits));
}

constexpr u32 bitsOf(float value) { return std::bit_cast<u32>(value); }

// Eight bits for a channel of a colour that lies between 0 and 1, truncated.
constexpr u32 toByte(float channel) { return static_cast<u32>(truncateToInteger(channel * 255.0f)); }

// A value that the chip compares with a channel's eight bits, rounded to the nearest as the channel's own conversion
// rounds, so that a reference equal to the channel compares equal to it. One above 1 stays above every channel.
constexpr u32 toNearestByte(float value) {
  return static_cast<u32>(truncateToInteger(std::max(value, 0.0f) * 255.0f + 0.5f));
}

// A corner of a rectangle, with x in the low half.
u32 packPoint(u32 x, u32 y);
bool fitsIn(const PixelRect& rect, const Extent3& extent);
// From pixels to normalised device coordinates, which span the scissor box.
GuardBand normalizeGuardBand(const GuardBand& band, const PixelRect& scissor);
// The pixels that the chip may draw: those of the viewport, within the scissor box if there is one. With the guard band
// on, only the chip's scissor keeps pixels inside the viewport. A viewport that was never set bounds nothing. None
// where no pixel is left.
std::optional<PixelRect> scissorWithinViewport(const Viewport& viewport, const PixelRect* box);

bool isNormalized(const Float4& color);
// Alpha, red, green and blue from the top byte down.
u32 packArgb8(const Float4& color);

// The chip's 16-bit float: it truncates, overflows to the largest finite value, and has one NaN.
u16 toHalfFloat(float value);

// The border colour of platforms 7 and 8: one colour in every encoding, so that it serves any texture format.
using WideBorderColor = std::array<u32, 12>;
WideBorderColor encodeWideBorderColor(const Float4& color);

}  // namespace norl3d
