/*
 * Converts API values such as float colours, pixel rectangles and guard bands into packed,
 * normalised or clipped forms. The functions share no state and can be called in any order. The
 * wide border colour draws on the channel converters: one float colour passes through each of
 * them, and the results lie side by side in one record.
 */
#include "norl3d/device/context/number_formats.h"

#include <algorithm>
#include <bit>

#include "norl3d/device/context/state_shadow.h"
#include "norl3d/mlib/bit_field.h"

namespace norl3d {
namespace {

// Clamps to the range of the type, and rounds half away from zero.
template <typename Integer>
Integer toNormalized(float value) {
  constexpr float LOWEST = std::is_signed_v<Integer> ? -1.0f : 0.0f;
  const float scaled = std::clamp(value, LOWEST, 1.0f) * std::numeric_limits<Integer>::max();
  // The half is added away from zero before truncation: 0.5 as u8 gives 127.5 + 0.5 = 128. Signed
  // results stop at -127 for i8, never -128.
  return static_cast<Integer>(truncateToInteger(scaled + (scaled < 0.0f ? -0.5f : 0.5f)));
}

template <typename Result>
std::array<Result, 4> convertEach(const Float4& color, Result (*convert)(float)) {
  return {convert(color[0]), convert(color[1]), convert(color[2]), convert(color[3])};
}

Range<float> normalizeAxis(float low, float high, u32 first, u32 last) {
  // Converting before subtracting avoids unsigned wrap-around. For pixels 0 to 200, half is 100,
  // so a band from -100 to 300 becomes -2 to 2.
  const float half = (static_cast<float>(last) - static_cast<float>(first)) * 0.5f;
  // A single-pixel axis would divide by zero.
  if (half == 0.0f) return {-1.0f, 1.0f};
  return {(low - half) / half, (high - half) / half};
}

}  // namespace

u32 packPoint(u32 x, u32 y) {
  constexpr Field X{0, 15, 0}, Y{0, 31, 16};
  return X.encode(x) | Y.encode(y);
}

bool fitsIn(const PixelRect& rect, const Extent3& extent) {
  // Taking the larger bound also covers rectangles whose bounds are swapped.
  return std::max(rect.x0, rect.x1) <= extent.width && std::max(rect.y0, rect.y1) <= extent.height;
}

GuardBand normalizeGuardBand(const GuardBand& band, const PixelRect& scissor) {
  const Range<float> x = normalizeAxis(band.x0, band.x1, scissor.x0, scissor.x1);
  const Range<float> y = normalizeAxis(band.y0, band.y1, scissor.y0, scissor.y1);
  return {x.min, x.max, y.min, y.max};
}

std::optional<PixelRect> scissorWithinViewport(const Viewport& viewport, const PixelRect* box) {
  Range<i64> x{0, UINT16_MAX};
  Range<i64> y = x;
  const auto narrow = [](Range<i64>& range, i64 first, i64 last) {
    range = {std::max(range.min, first), std::min(range.max, last)};
  };
  // A default viewport sets no limit; narrowing by its zero width would give 0 to -1, which is
  // empty.
  if (!sameValue(viewport, Viewport{})) {
    // 64-bit sums cannot overflow. With x 10 and width 100 the last pixel is 109.
    narrow(x, viewport.x, i64{viewport.x} + viewport.width - 1);
    narrow(y, viewport.y, i64{viewport.y} + viewport.height - 1);
  }
  if (box) {
    narrow(x, box->x0, box->x1);
    narrow(y, box->y0, box->y1);
  }
  if (x.min > x.max || y.min > y.max) return std::nullopt;
  return PixelRect{static_cast<u32>(x.min), static_cast<u32>(x.max), static_cast<u32>(y.min), static_cast<u32>(y.max)};
}

// A NaN channel fails both comparisons, so the colour is not normalised.
bool isNormalized(const Float4& color) {
  return std::all_of(color.begin(), color.end(), [](float channel) { return channel >= 0.0f && channel <= 1.0f; });
}

u32 packArgb8(const Float4& color) {
  constexpr Field CHANNELS[] = {{0, 23, 16}, {0, 15, 8}, {0, 7, 0}, {0, 31, 24}};
  u32 packed = 0;
  for (u32 i = 0; i < color.size(); ++i) packed |= CHANNELS[i].encode(toByte(color[i]));
  return packed;
}

u16 toHalfFloat(float value) {
  constexpr Field SIGN = bitField(0, 31), EXPONENT{0, 30, 23}, MANTISSA{0, 22, 0};
  constexpr Field HALF_SIGN = bitField(0, 15), HALF_EXPONENT{0, 14, 10};
  constexpr i32 BIAS = 127, HALF_BIAS = 15;
  constexpr i32 LOWEST_NORMAL = 1 - HALF_BIAS, LOWEST_DENORMAL = LOWEST_NORMAL - HALF_EXPONENT.low;
  constexpr u32 DROPPED_BITS = EXPONENT.low - HALF_EXPONENT.low;
  constexpr u16 HALF_NAN = 0xFE00, HALF_MAX = 0x7BFF;

  const u32 bits = std::bit_cast<u32>(value);
  const u32 sign = HALF_SIGN.encode(SIGN.decode(bits));
  const u32 mantissa = MANTISSA.decode(bits);
  const i32 exponent = static_cast<i32>(EXPONENT.decode(bits)) - BIAS;

  // Stays zero for magnitudes below 2^-24, which become a signed zero.
  u32 magnitude = 0;
  // Must precede the overflow test, which would turn infinity into the largest finite half.
  if (EXPONENT.decode(bits) == EXPONENT.maxValue()) {
    if (mantissa != 0) return HALF_NAN;
    magnitude = HALF_EXPONENT.mask();
  } else if (exponent > HALF_BIAS) {
    magnitude = HALF_MAX;
  } else if (exponent >= LOWEST_NORMAL) {
    // Extra mantissa bits are cut off, not rounded. 1.0 becomes 15 << 10 = 0x3C00.
    magnitude = HALF_EXPONENT.encode(exponent + HALF_BIAS) | mantissa >> DROPPED_BITS;
  } else if (exponent >= LOWEST_DENORMAL) {
    // Restores the implicit leading one, then shifts it into the denormal range: 2^-24 shifts by
    // 23 and gives 1.
    magnitude = (EXPONENT.encode(1) | mantissa) >> (DROPPED_BITS + LOWEST_NORMAL - exponent);
  }
  return static_cast<u16>(sign | magnitude);
}

WideBorderColor encodeWideBorderColor(const Float4& color) {
  // Member order and sizes are the layout, 48 bytes without padding; bit_cast requires
  // WideBorderColor to match that size.
  struct Record {
    std::array<u8, 4> unsigned8;
    std::array<i8, 4> signed8;
    Float4 float32;
    std::array<u16, 4> float16;
    std::array<u16, 4> unsigned16;
    std::array<i16, 4> signed16;
  };
  return std::bit_cast<WideBorderColor>(Record{
      convertEach(color, toNormalized<u8>), convertEach(color, toNormalized<i8>), color,
      convertEach(color, toHalfFloat), convertEach(color, toNormalized<u16>), convertEach(color, toNormalized<i16>)});
}

}  // namespace norl3d
