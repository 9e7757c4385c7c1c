#include "testkit/chip/compressed_blocks.h"

#include <cstring>
#include <stdexcept>

namespace testkit {
namespace {

constexpr u32 BLOCK_SIDE = 4;
constexpr u32 COLOR_BYTES = 8, ALPHA_BYTES = 8;
constexpr float LARGEST = 255;

template <typename T>
T load(std::span<const u8> bytes, u32 at, u32 size = sizeof(T)) {
  if (at + size > bytes.size()) throw std::runtime_error("a compressed block is cut short");
  T value{};
  std::memcpy(&value, bytes.data() + at, size);
  return value;
}

// A 5-6-5 colour, each channel widened to 8 bits.
std::array<float, 3> widened(u16 color) {
  const auto widen = [](u32 value, u32 bits) {
    return static_cast<float>(value << (8 - bits) | value >> (2 * bits - 8));
  };
  return {widen(color >> 11, 5), widen(color >> 5 & 0x3F, 6), widen(color & 0x1F, 5)};
}

// The colour half of a block, in four colours or, where a DXT1 block asks for it, in three and black.
Color colorOf(BlockCoding coding, std::span<const u8> half, u32 texel) {
  const u16 first = load<u16>(half, 0), second = load<u16>(half, 2);
  const u32 index = load<u32>(half, 4) >> 2 * texel & 3;
  const bool threeColors = (coding == BlockCoding::DXT1 || coding == BlockCoding::DXT1_OPAQUE) && first <= second;
  if (threeColors && index == 3) return {0, 0, 0, coding == BlockCoding::DXT1 ? 0.0f : 1.0f};
  const std::array<float, 3> a = widened(first), b = widened(second);
  // The weights of the first colour and the second, and what they add up to.
  constexpr u32 FOUR_COLORS[4][2] = {{1, 0}, {0, 1}, {2, 1}, {1, 2}}, THREE_COLORS[3][2] = {{1, 0}, {0, 1}, {1, 1}};
  const auto [weightA, weightB] = threeColors ? THREE_COLORS[index] : FOUR_COLORS[index];
  const auto sum = static_cast<float>(weightA + weightB);
  Color color{0, 0, 0, 1};
  for (u32 c = 0; c < a.size(); ++c)
    color[c] = (static_cast<float>(weightA) * a[c] + static_cast<float>(weightB) * b[c]) / sum / LARGEST;
  return color;
}

// Two alphas and six blends of them, or four blends with 0 and 1 where the first alpha is not above the second.
float interpolatedAlpha(std::span<const u8> half, u32 texel) {
  const u32 first = half[0], second = half[1];
  const u32 index = static_cast<u32>(load<u64>(half, 2, 6) >> 3 * texel & 7);
  if (index < 2) return static_cast<float>(index == 0 ? first : second) / LARGEST;
  const u32 steps = first > second ? 7 : 5;
  if (steps == 5 && index >= 6) return index == 6 ? 0.0f : 1.0f;
  const u32 towardSecond = index - 1;
  return static_cast<float>((steps - towardSecond) * first + towardSecond * second) / static_cast<float>(steps) /
         LARGEST;
}

}  // namespace

u32 blockBytesOf(BlockCoding coding) {
  return coding == BlockCoding::DXT3 || coding == BlockCoding::DXT5 ? ALPHA_BYTES + COLOR_BYTES : COLOR_BYTES;
}

Color decodeBlockTexel(BlockCoding coding, std::span<const u8> block, u32 x, u32 y) {
  if (x >= BLOCK_SIDE || y >= BLOCK_SIDE) throw std::runtime_error("a texel outside its block");
  const u32 texel = y * BLOCK_SIDE + x;
  if (coding == BlockCoding::DXT1 || coding == BlockCoding::DXT1_OPAQUE) return colorOf(coding, block, texel);
  Color color = colorOf(coding, block.subspan(ALPHA_BYTES), texel);
  color[3] = coding == BlockCoding::DXT3 ? static_cast<float>(load<u64>(block, 0) >> 4 * texel & 0xF) / 15
                                         : interpolatedAlpha(block, texel);
  return color;
}

}  // namespace testkit
