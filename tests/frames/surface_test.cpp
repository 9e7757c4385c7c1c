// Where the chip model finds the image that a render target names, and how it writes a logic operation's result into
// each colour format that it writes, against offsets and words worked out by hand.

#include "testkit/chip/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

namespace testkit {
namespace {

using norl3d::Field;

constexpr u32 ADDRESS = 0x1000;

// The memory of one image, zeroed.
class ImageMemory final : public CommandParser {
 public:
  explicit ImageMemory(std::size_t size) : CommandParser(norl3d::PlatformId::P4), bytes(size) {}

  std::span<u8> memoryAt(u64 address) override {
    if (address != ADDRESS) throw std::runtime_error("no memory there");
    return bytes;
  }

  std::vector<u8> bytes;
};

// A 2D image of one pixel, in linear memory.
Words recordOf(u32 format, u32 pixelBytes) {
  constexpr Field TYPE{0, 31, 29}, FORMAT{0, 26, 18}, PITCH{3, 19, 3};
  constexpr u32 IMAGE_2D = 1, RECORD_DWORDS = 6;
  Words record(RECORD_DWORDS);
  TYPE.set(record, IMAGE_2D);
  FORMAT.set(record, format);
  record[1] = ADDRESS;
  PITCH.set(record, pixelBytes - 1);
  return record;
}

Color ofSteps(u32 red, u32 green, u32 blue, u32 alpha, float largest) {
  return {static_cast<float>(red) / largest, static_cast<float>(green) / largest, static_cast<float>(blue) / largest,
          static_cast<float>(alpha) / largest};
}

// A render target's record: its first level's size, the level that it draws into and the face or slice of that level.
struct Target {
  u32 type, width, height, depth, pitch, tiling, level, layer;
};

Words recordOf(const Target& target) {
  constexpr Field HEIGHT{2, 31, 19}, WIDTH{2, 18, 6}, LEVEL{2, 5, 2}, DEPTH{3, 31, 21}, TILED{3, 1, 1},
      TILE_WALK{3, 0, 0}, FIRST_LAYER{4, 27, 17}, TYPE{0, 31, 29};
  constexpr u32 RGBA8 = 0x0C7;
  Words record = recordOf(RGBA8, target.pitch);
  TYPE.set(record, target.type);
  WIDTH.set(record, target.width - 1);
  HEIGHT.set(record, target.height - 1);
  DEPTH.set(record, target.depth - 1);
  LEVEL.set(record, target.level);
  FIRST_LAYER.set(record, target.layer);
  TILED.set(record, target.tiling != 0);
  TILE_WALK.set(record, target.tiling == 2);
  return record;
}

// Levels lie one below the other, each level's faces or slices one below the other, all with the first level's pitch;
// tiles cover the rows from left to right. An X tile is 8 rows of 512 bytes; a Y tile 32 rows of 128 bytes, in columns
// of 16 bytes that follow each other.
TEST(SurfaceWrites, DrawIntoTheLevelAndLayerThatTheTargetNames) {
  constexpr u32 IMAGE_2D = 1, IMAGE_3D = 2, CUBE = 3, LINEAR = 0, X = 1, Y = 2;
  const struct {
    const char* name;
    Target target;
    u32 x, y;
    std::size_t size;
    std::optional<std::size_t> offset;  // of the pixel written, if any
  } CASES[] = {
      {"level 0 of a 2D image", {IMAGE_2D, 8, 4, 1, 32, LINEAR, 0, 0}, 3, 2, 256, 2 * 32 + 3 * 4},
      // Level 0 takes rows 0 to 3, level 1 rows 4 and 5, level 2 row 6.
      {"level 1 of a 2D image", {IMAGE_2D, 8, 4, 1, 32, LINEAR, 1, 0}, 1, 1, 256, 5 * 32 + 4},
      {"level 2 of a 2D image", {IMAGE_2D, 8, 4, 1, 32, LINEAR, 2, 0}, 1, 0, 256, 6 * 32 + 4},
      {"past the width of level 1", {IMAGE_2D, 8, 4, 1, 32, LINEAR, 1, 0}, 4, 0, 256, std::nullopt},
      {"past the height of level 2", {IMAGE_2D, 8, 4, 1, 32, LINEAR, 2, 0}, 0, 1, 256, std::nullopt},
      {"face 3 of a cube", {CUBE, 4, 4, 1, 16, LINEAR, 0, 3}, 2, 1, 1024, (3 * 4 + 1) * 16 + 2 * 4},
      // The six faces of level 0 take 24 rows; face 5 of level 1 starts 10 rows further on.
      {"face 5 of level 1 of a cube", {CUBE, 4, 4, 1, 16, LINEAR, 1, 5}, 1, 1, 1024, (24 + 5 * 2 + 1) * 16 + 4},
      {"slice 2 of a volume", {IMAGE_3D, 4, 4, 4, 16, LINEAR, 0, 2}, 1, 3, 1024, (2 * 4 + 3) * 16 + 4},
      // Level 1 has two slices of two rows, after the four slices of level 0.
      {"slice 1 of level 1 of a volume", {IMAGE_3D, 4, 4, 4, 16, LINEAR, 1, 1}, 0, 1, 1024, (16 + 2 + 1) * 16},
      // Level 1 of a 64x16 image starts at row 16 of the first Y tile: row 19 and byte 20 lie in the second column.
      {"level 1 inside a Y tile", {IMAGE_2D, 64, 16, 1, 256, Y, 1, 0}, 5, 3, 8192, (32 + 19) * 16 + 4},
      // Face 3 of a 16x16 cube starts at row 48, row 16 of the second tile row of a pitch of two tiles.
      {"face 3 of a cube in Y tiles", {CUBE, 16, 16, 1, 256, Y, 0, 3}, 9, 2, 32768, 2 * 4096 + (2 * 32 + 18) * 16 + 4},
      // Level 1 of a 16x16 image starts at row 16, the first of the third X tile.
      {"level 1 in X tiles", {IMAGE_2D, 16, 16, 1, 512, X, 1, 0}, 3, 2, 12288, 2 * 4096 + 2 * 512 + 12},
  };
  constexpr Color RED{1, 0, 0, 1};
  for (const auto& [name, target, x, y, size, offset] : CASES) {
    SCOPED_TRACE(name);
    ImageMemory memory(size);
    const Surface surface(recordOf(target), memory);
    surface.write(x, y, RED);
    const auto written = std::ranges::find_if(memory.bytes, [](u8 byte) { return byte != 0; });
    if (!offset) {
      EXPECT_EQ(written, memory.bytes.end());
      continue;
    }
    ASSERT_NE(written, memory.bytes.end());
    EXPECT_EQ(written - memory.bytes.begin(), *offset);
    EXPECT_EQ(memory.bytes.at(*offset + 3), 0xFF);
    EXPECT_EQ(std::count(memory.bytes.begin(), memory.bytes.end(), 0xFF), 2);
    EXPECT_EQ(surface.read(x, y), RED);
  }
}

TEST(SurfaceWrites, RefuseALayerThatTheLevelLacks) {
  constexpr u32 IMAGE_2D = 1, IMAGE_3D = 2, CUBE = 3;
  for (const Target& target : {Target{CUBE, 4, 4, 1, 16, 0, 0, 6}, Target{IMAGE_2D, 4, 4, 1, 16, 0, 0, 1},
                               Target{IMAGE_3D, 4, 4, 4, 16, 0, 1, 2}}) {
    ImageMemory memory(1024);
    EXPECT_THROW(Surface(recordOf(target), memory).write(0, 0, {1, 1, 1, 1}), std::runtime_error) << target.layer;
  }
}

TEST(SurfaceWrites, CombineTheBitsOfEachChannelByALogicOperation) {
  // The codes: bit 3 for a source bit of 1 over 1, bit 2 for 1 over 0, bit 1 for 0 over 1, bit 0 for 0 over 0.
  constexpr u32 CLEAR = 0, COPY_INVERTED = 3, AND_REVERSE = 4, XOR = 6, NAND = 7, AND = 8, EQUIVALENT = 9,
                OR_INVERTED = 11, OR = 14;
  constexpr u32 NONE = 4;  // no channel masked
  const struct {
    const char* name;
    u32 format, pixelBytes;
    Color color;
    u32 code;
    u32 held;
    u32 masked;
    u32 written;
  } CASES[] = {
      {"BGRA8", 0x0C0, 4, ofSteps(0xCC, 0x5A, 0xF0, 0x96, 255), XOR, 0x12345678, NONE, 0x84F80C88},
      {"RGBA8", 0x0C7, 4, ofSteps(0xCC, 0x5A, 0xF0, 0x96, 255), AND, 0xFFFF0000, NONE, 0x96F00000},
      // The byte that holds no channel keeps its bits.
      {"BGRX8", 0x0E9, 4, ofSteps(0x11, 0x22, 0x33, 0x44, 255), OR, 0xAB000000, NONE, 0xAB112233},
      {"B5G6R5", 0x100, 2, {22.0f / 31, 42.0f / 63, 7.0f / 31, 1}, COPY_INVERTED, 0x1234, NONE, 0x4AB8},
      // 0xAAAA holds alpha 1, red 10, green 21 and blue 10.
      {"B5G5R5A1", 0x102, 2, ofSteps(31, 0, 16, 31, 31), NAND, 0xAAAA, NONE, 0x57FF},
      // 0x6C3A holds alpha 6, red 12, green 3 and blue 10; red is masked.
      {"B4G4R4A4", 0x104, 2, ofSteps(5, 9, 12, 3, 15), EQUIVALENT, 0x6C3A, 0, 0xAC59},
      // Luminance takes the blue channel, the last one that names its byte.
      {"L8A8", 0x114, 2, ofSteps(0x11, 0x22, 0x40, 0x80, 255), OR, 0x0102, NONE, 0x8142},
      {"A8", 0x144, 1, ofSteps(0, 0, 0, 0xF0, 255), AND_REVERSE, 0x3C, NONE, 0xC0},
      {"I8", 0x145, 1, ofSteps(0x11, 0x22, 0x33, 0x0F, 255), XOR, 0xF5, NONE, 0xFA},
      {"L8", 0x146, 1, ofSteps(0x11, 0x22, 0x0F, 0, 255), OR_INVERTED, 0x50, NONE, 0xF0},
      {"masked alpha", 0x0C0, 4, ofSteps(0x80, 0x80, 0x80, 0x80, 255), CLEAR, 0x5A5A5A5A, 3, 0x5A000000},
  };
  for (const auto& [name, format, pixelBytes, color, code, held, masked, written] : CASES) {
    SCOPED_TRACE(name);
    ImageMemory memory(sizeof(u32));
    std::memcpy(memory.bytes.data(), &held, pixelBytes);
    Surface surface(recordOf(format, pixelBytes), memory);
    if (masked != NONE) surface.disableWrites(masked);
    surface.write(0, 0, color, LogicOp{code});
    u32 word = 0;
    std::memcpy(&word, memory.bytes.data(), pixelBytes);
    EXPECT_EQ(word, written) << std::hex << word;
  }
}

// Half floats round to the nearest, an even one at a tie, and keep their subnormals, infinities and signs; floats are
// stored as they are. Neither is held to [0, 1]. The halves' bits are IEEE 754's binary16.
TEST(SurfaceWrites, StoreFloatChannelsOfSixteenAndThirtyTwoBits) {
  constexpr u32 RGBA16F = 0x084, RGBA32F = 0x000;
  const float SMALLEST = std::ldexp(1.0f, -24);
  const struct {
    const char* name;
    Color color;
    std::array<u16, 4> halves;
  } HALVES[] = {
      {"ones, halves and signs", {1, 0.5f, -2, -0.0f}, {0x3C00, 0x3800, 0xC000, 0x8000}},
      {"the largest and past it", {65504, 65519, 65520, -1e6f}, {0x7BFF, 0x7BFF, 0x7C00, 0xFC00}},
      {"thirds and tenths", {1.0f / 3, 0.1f, 1000.0f / 3, 2.0f / 3}, {0x3555, 0x2E66, 0x5D35, 0x3955}},
      {"ties",
       {1 + std::ldexp(1.0f, -11), 1 + 3 * std::ldexp(1.0f, -11), 2049, 2051},
       {0x3C00, 0x3C02, 0x6800, 0x6802}},
      {"subnormals",
       {SMALLEST, SMALLEST / 2, 3 * SMALLEST / 2, std::ldexp(1.0f, -14)},
       {0x0001, 0x0000, 0x0002, 0x0400}},
      {"beneath the least and infinite",
       {SMALLEST / 3, -SMALLEST / 4, INFINITY, -INFINITY},
       {0x0000, 0x8000, 0x7C00, 0xFC00}},
  };
  for (const auto& [name, color, halves] : HALVES) {
    SCOPED_TRACE(name);
    ImageMemory memory(8);
    const Surface surface(recordOf(RGBA16F, 8), memory);
    surface.write(0, 0, color);
    std::array<u16, 4> stored{};
    std::memcpy(stored.data(), memory.bytes.data(), sizeof(stored));
    EXPECT_EQ(stored, halves);
  }

  const struct {
    u16 half;
    float value;
  } READS[] = {{0x3C00, 1},        {0xC000, -2},
               {0x7BFF, 65504},    {0x3555, 0.333251953125f},
               {0x0001, SMALLEST}, {0x03FF, 1023 * SMALLEST},
               {0x7C00, INFINITY}, {0xFC00, -INFINITY}};
  for (const auto& [half, value] : READS) {
    ImageMemory memory(8);
    std::memcpy(memory.bytes.data(), &half, sizeof(half));
    EXPECT_EQ(Surface(recordOf(RGBA16F, 8), memory).texel(0, 0, 0, 0)[0], value) << std::hex << half;
  }
  ImageMemory nan(8);
  const u16 NAN_HALF = 0x7E01;
  std::memcpy(nan.bytes.data(), &NAN_HALF, sizeof(NAN_HALF));
  const Surface halves(recordOf(RGBA16F, 8), nan);
  EXPECT_TRUE(std::isnan(halves.texel(0, 0, 0, 0)[0]));
  halves.write(0, 0, {NAN, 0, 0, 0});
  EXPECT_TRUE(std::isnan(halves.texel(0, 0, 0, 0)[0]));

  ImageMemory memory(16);
  const Surface floats(recordOf(RGBA32F, 16), memory);
  const Color unclamped{-1.5f, 3e38f, 1e-40f, 2};
  floats.write(0, 0, unclamped);
  std::array<float, 4> stored{};
  std::memcpy(stored.data(), memory.bytes.data(), sizeof(stored));
  EXPECT_EQ(stored, unclamped);
  EXPECT_EQ(floats.texel(0, 0, 0, 0), unclamped);
  EXPECT_THROW(floats.write(0, 0, unclamped, LogicOp{6}), std::runtime_error);
}

}  // namespace
}  // namespace testkit
