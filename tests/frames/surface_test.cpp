// How the chip model writes a logic operation's result into each colour format that it writes, against words worked out
// by hand.

#include "testkit/chip/surface.h"

#include <cstring>

#include <gtest/gtest.h>

namespace testkit {
namespace {

using norl3d::Field;

constexpr u32 ADDRESS = 0x1000;

// One pixel's memory.
class OnePixel final : public CommandParser {
 public:
  OnePixel() : CommandParser(norl3d::PlatformId::P4) {}

  std::span<u8> memoryAt(u64 address) override {
    if (address != ADDRESS) throw std::runtime_error("no memory there");
    return bytes;
  }

  std::array<u8, sizeof(u32)> bytes{};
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
    OnePixel memory;
    std::memcpy(memory.bytes.data(), &held, pixelBytes);
    Surface surface(recordOf(format, pixelBytes), memory);
    if (masked != NONE) surface.disableWrites(masked);
    surface.write(0, 0, color, LogicOp{code});
    u32 word = 0;
    std::memcpy(&word, memory.bytes.data(), pixelBytes);
    EXPECT_EQ(word, written) << std::hex << word;
  }
}

}  // namespace
}  // namespace testkit
