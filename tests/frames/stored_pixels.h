#pragma once

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/frames/scenes.h"

namespace testkit {

// Of a half float that is neither infinite nor a NaN.
inline float fromHalf(u16 half) {
  const int exponent = half >> 10 & 0x1F;
  const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(half & 0x3FF), -24)
                                        : std::ldexp(static_cast<float>(0x400 | (half & 0x3FF)), exponent - 25);
  return half >> 15 ? -magnitude : magnitude;
}

// The pixels of a buffer or an image, as the layer stores them in the format, as a frame compares them: a word each,
// blue in the low byte, bottom row first. A padding byte holds what the chip wrote there. A float buffer holds its
// colours to no range, and a frame compares them held to [0, 1].
inline std::vector<u32> asPixels(std::span<const u8> texels, dev::FormatId format) {
  const auto word = [](const Vec4& color) {
    const auto byte = [&](u32 c) { return toUnorm(color[c], 255); };
    return byte(2) | byte(1) << 8 | byte(0) << 16 | byte(3) << 24;
  };
  std::vector<u32> pixels;
  switch (format) {
    case dev::FormatId::RGBA8888:
    case dev::FormatId::RGB888:
      pixels.resize(texels.size() / 4);
      std::memcpy(pixels.data(), texels.data(), texels.size());
      break;
    case dev::FormatId::RGB565:
      for (std::size_t i = 0; i + 1 < texels.size(); i += 2) {
        const u32 texel = texels[i] | texels[i + 1] << 8;
        pixels.push_back(word({(texel >> 11) / 31.0f, (texel >> 5 & 63) / 63.0f, (texel & 31) / 31.0f, 1}));
      }
      break;
    case dev::FormatId::RGBA16F:
      for (std::size_t i = 0; i + 7 < texels.size(); i += 8) {
        Vec4 color;
        for (u32 c = 0; c < 4; ++c)
          color[c] = fromHalf(static_cast<u16>(texels[i + 2 * c] | texels[i + 2 * c + 1] << 8));
        pixels.push_back(word(color));
      }
      break;
    case dev::FormatId::RGBA32F:
      for (std::size_t i = 0; i + 15 < texels.size(); i += 16) {
        Vec4 color;
        std::memcpy(color.data(), &texels[i], sizeof(color));
        pixels.push_back(word(color));
      }
      break;
    default: throw std::runtime_error("no such format here");
  }
  return pixels;
}

}  // namespace testkit
