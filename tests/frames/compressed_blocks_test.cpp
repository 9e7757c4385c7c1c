// The texels of S3TC blocks as the chip model decodes them, against colours worked out by hand from the formats'
// definitions, and where it finds a block among the levels of a compressed image.

#include "testkit/chip/compressed_blocks.h"

#include <cstring>

#include <gtest/gtest.h>

namespace testkit {
namespace {

using norl3d::Field;
using enum BlockCoding;
using Block = std::array<u8, 16>;

// A colour half: the two 5-6-5 colours, then a 2-bit index for each texel, the first texel in the lowest bits.
constexpr std::array<u8, 8> colorHalf(u16 first, u16 second, u32 indices) {
  return {static_cast<u8>(first),         static_cast<u8>(first >> 8),   static_cast<u8>(second),
          static_cast<u8>(second >> 8),   static_cast<u8>(indices),      static_cast<u8>(indices >> 8),
          static_cast<u8>(indices >> 16), static_cast<u8>(indices >> 24)};
}

constexpr Block blockOf(const std::array<u8, 8>& front, const std::array<u8, 8>& back = {}) {
  Block block{};
  for (u32 k = 0; k < 8; ++k) block[k] = front[k], block[8 + k] = back[k];
  return block;
}

// Each row's texels take indices 0, 1, 2 and 3 from left to right.
constexpr u32 BY_COLUMN = 0xE4E4E4E4;
constexpr u16 RED = 0xF800, BLUE = 0x001F, GREEN = 0x07E0, BLACK = 0;
// 16, 32 and 16 widen to 132, 130 and 132; 1, 1 and 1 to 8, 4 and 8.
constexpr u16 GREY = 16 << 11 | 32 << 5 | 16, DARK = 1 << 11 | 1 << 5 | 1;
// Texel i has the 4-bit alpha i.
constexpr std::array<u8, 8> RISING_ALPHAS{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
// Two alphas, then texel i has the 3-bit index i modulo 8.
constexpr std::array<u8, 8> interpolatedAlphas(u8 first, u8 second) {
  return {first, second, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};
}

TEST(CompressedBlocks, DecodeAsTheFormatsDefineThem) {
  const struct {
    const char* name;
    BlockCoding coding;
    Block block;
    u32 x, y;
    Color expected;
  } CASES[] = {
      {"DXT1, the first colour", DXT1, blockOf(colorHalf(RED, BLUE, BY_COLUMN)), 0, 2, {1, 0, 0, 1}},
      {"DXT1, the second colour", DXT1, blockOf(colorHalf(RED, BLUE, BY_COLUMN)), 1, 3, {0, 0, 1, 1}},
      {"DXT1, two thirds of the first",
       DXT1,
       blockOf(colorHalf(RED, BLUE, BY_COLUMN)),
       2,
       0,
       {2.0f / 3, 0, 1.0f / 3, 1}},
      {"DXT1, two thirds of the second",
       DXT1,
       blockOf(colorHalf(RED, BLUE, BY_COLUMN)),
       3,
       1,
       {1.0f / 3, 0, 2.0f / 3, 1}},
      {"DXT1, widened endpoints",
       DXT1,
       blockOf(colorHalf(GREY, DARK, BY_COLUMN)),
       0,
       0,
       {132 / 255.0f, 130 / 255.0f, 132 / 255.0f, 1}},
      {"DXT1, a blend of widened endpoints",
       DXT1,
       blockOf(colorHalf(GREY, DARK, BY_COLUMN)),
       2,
       3,
       {272 / 765.0f, 264 / 765.0f, 272 / 765.0f, 1}},
      {"DXT1, the other blend of widened endpoints",
       DXT1,
       blockOf(colorHalf(GREY, DARK, BY_COLUMN)),
       3,
       3,
       {148 / 765.0f, 138 / 765.0f, 148 / 765.0f, 1}},
      {"DXT1 in three colours, the half way", DXT1, blockOf(colorHalf(BLUE, RED, BY_COLUMN)), 2, 1, {0.5f, 0, 0.5f, 1}},
      {"DXT1 in three colours, transparent black", DXT1, blockOf(colorHalf(BLUE, RED, BY_COLUMN)), 3, 2, {0, 0, 0, 0}},
      {"DXT1 of equal colours is in three", DXT1, blockOf(colorHalf(GREEN, GREEN, BY_COLUMN)), 3, 0, {0, 0, 0, 0}},
      {"DXT1 without alpha, opaque black", DXT1_OPAQUE, blockOf(colorHalf(BLUE, RED, BY_COLUMN)), 3, 2, {0, 0, 0, 1}},
      {"DXT1 without alpha, four colours",
       DXT1_OPAQUE,
       blockOf(colorHalf(RED, BLUE, BY_COLUMN)),
       3,
       2,
       {1.0f / 3, 0, 2.0f / 3, 1}},
      // The colours of DXT3 and DXT5 are always four, whichever of the two is above.
      {"DXT3, the alpha of texel 0", DXT3, blockOf(RISING_ALPHAS, colorHalf(BLUE, RED, BY_COLUMN)), 0, 0, {0, 0, 1, 0}},
      {"DXT3, the alpha of texel 6",
       DXT3,
       blockOf(RISING_ALPHAS, colorHalf(BLUE, RED, BY_COLUMN)),
       2,
       1,
       {1.0f / 3, 0, 2.0f / 3, 6.0f / 15}},
      {"DXT3, the alpha of texel 15",
       DXT3,
       blockOf(RISING_ALPHAS, colorHalf(BLUE, RED, BY_COLUMN)),
       3,
       3,
       {2.0f / 3, 0, 1.0f / 3, 1}},
      {"DXT5 in eight alphas, the first",
       DXT5,
       blockOf(interpolatedAlphas(255, 0), colorHalf(BLACK, GREEN, BY_COLUMN)),
       0,
       0,
       {0, 0, 0, 1}},
      {"DXT5 in eight alphas, the second",
       DXT5,
       blockOf(interpolatedAlphas(255, 0), colorHalf(BLACK, GREEN, BY_COLUMN)),
       1,
       0,
       {0, 1, 0, 0}},
      {"DXT5 in eight alphas, index 2",
       DXT5,
       blockOf(interpolatedAlphas(255, 0), colorHalf(BLACK, GREEN, BY_COLUMN)),
       2,
       0,
       {0, 1.0f / 3, 0, 6.0f / 7}},
      {"DXT5 in eight alphas, index 7",
       DXT5,
       blockOf(interpolatedAlphas(255, 0), colorHalf(BLACK, GREEN, BY_COLUMN)),
       3,
       1,
       {0, 2.0f / 3, 0, 1.0f / 7}},
      {"DXT5 in eight alphas, index 5 of texel 13",
       DXT5,
       blockOf(interpolatedAlphas(255, 0), colorHalf(BLACK, GREEN, BY_COLUMN)),
       1,
       3,
       {0, 1, 0, 3.0f / 7}},
      {"DXT5 in six alphas, index 2",
       DXT5,
       blockOf(interpolatedAlphas(64, 192), colorHalf(GREEN, BLACK, BY_COLUMN)),
       2,
       0,
       {0, 2.0f / 3, 0, 89.6f / 255}},
      {"DXT5 in six alphas, index 5",
       DXT5,
       blockOf(interpolatedAlphas(64, 192), colorHalf(GREEN, BLACK, BY_COLUMN)),
       1,
       1,
       {0, 0, 0, 166.4f / 255}},
      {"DXT5 in six alphas, index 6 is 0",
       DXT5,
       blockOf(interpolatedAlphas(64, 192), colorHalf(GREEN, BLACK, BY_COLUMN)),
       2,
       1,
       {0, 2.0f / 3, 0, 0}},
      {"DXT5 in six alphas, index 7 is 1",
       DXT5,
       blockOf(interpolatedAlphas(64, 192), colorHalf(GREEN, BLACK, BY_COLUMN)),
       3,
       1,
       {0, 1.0f / 3, 0, 1}},
      {"DXT5 in six alphas, the first",
       DXT5,
       blockOf(interpolatedAlphas(64, 192), colorHalf(GREEN, BLACK, BY_COLUMN)),
       0,
       2,
       {0, 1, 0, 64 / 255.0f}},
  };
  for (const auto& [name, coding, block, x, y, expected] : CASES) {
    SCOPED_TRACE(name);
    const Color texel = decodeBlockTexel(coding, std::span(block).first(blockBytesOf(coding)), x, y);
    for (u32 c = 0; c < texel.size(); ++c) EXPECT_NEAR(texel[c], expected[c], 1e-6) << "channel " << c;
  }
}

constexpr u64 ADDRESS = 0x4000;

class BlockMemory final : public CommandParser {
 public:
  explicit BlockMemory(std::size_t size) : CommandParser(norl3d::PlatformId::P6), bytes(size) {}

  std::span<u8> memoryAt(u64 address) override {
    if (address != ADDRESS) throw std::runtime_error("no memory there");
    return bytes;
  }

  std::vector<u8> bytes;
};

// An 8x8 DXT1 image of four levels, each block of one colour: level 0 has two rows of two blocks, and the single blocks
// of levels 1, 2 and 3 lie in the rows after them. Texels of the 2x2 and 1x1 levels are those at the upper left of
// their blocks.
TEST(CompressedBlocks, LieInRowsOfBlocksLevelBelowLevel) {
  constexpr u32 PITCH = 128, DXT1_FORMAT = 0x186, IMAGE_2D = 1;
  constexpr Field TYPE{0, 31, 29}, FORMAT{0, 26, 18}, HEIGHT{2, 31, 19}, WIDTH{2, 18, 6}, LEVELS{2, 5, 2},
      PITCH_FIELD{3, 19, 3};
  constexpr u16 COLORS[] = {RED, GREEN, BLUE, GREY, DARK, RED | BLUE, GREEN | BLUE};
  constexpr Color DECODED[] = {{1, 0, 0, 1},
                               {0, 1, 0, 1},
                               {0, 0, 1, 1},
                               {132 / 255.0f, 130 / 255.0f, 132 / 255.0f, 1},
                               {8 / 255.0f, 4 / 255.0f, 8 / 255.0f, 1},
                               {1, 0, 1, 1},
                               {0, 1, 1, 1}};
  BlockMemory memory(PITCH * 5);
  const auto put = [&](u32 row, u32 column, u16 color) {
    const std::array<u8, 8> half = colorHalf(color, color, 0);
    std::memcpy(&memory.bytes[row * PITCH + column * half.size()], half.data(), half.size());
  };
  put(0, 0, COLORS[0]), put(0, 1, COLORS[1]), put(1, 0, COLORS[2]), put(1, 1, COLORS[3]);
  put(2, 0, COLORS[4]), put(3, 0, COLORS[5]), put(4, 0, COLORS[6]);
  Words record(6);
  TYPE.set(record, IMAGE_2D);
  FORMAT.set(record, DXT1_FORMAT);
  record[1] = ADDRESS;
  WIDTH.set(record, 7);
  HEIGHT.set(record, 7);
  LEVELS.set(record, 3);
  PITCH_FIELD.set(record, PITCH - 1);
  const Surface surface(record, memory);

  const struct {
    u32 level, x, y, color;
  } CASES[] = {{0, 3, 3, 0}, {0, 4, 0, 1}, {0, 0, 7, 2}, {0, 5, 6, 3}, {1, 3, 2, 4}, {2, 1, 1, 5}, {3, 0, 0, 6}};
  for (const auto& [level, x, y, color] : CASES) {
    SCOPED_TRACE(testing::Message() << "level " << level << " at " << x << ", " << y);
    EXPECT_EQ(surface.texel(level, 0, x, y), DECODED[color]);
  }
  EXPECT_THROW(surface.write(0, 0, {1, 1, 1, 1}), std::runtime_error);
}

}  // namespace
}  // namespace testkit
