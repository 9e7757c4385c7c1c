#pragma once

#include <optional>
#include <span>

#include "testkit/executor/instruction_format.h"

// From platform 6 on an instruction may stand in the code in an 8-byte form, marked by word 0 bit 29, whose less varied
// fields are indices into four fixed tables. The tables are those of the chip, one set for platforms 6 and 7 and one
// for platform 8.
namespace testkit::native {

// Bits over the 8 bytes of the compact form, counted as one little-endian number.
namespace compact {
constexpr WideField OPCODE{0, 7};
constexpr WideField BREAKPOINT{7, 1};
constexpr WideField CONTROL_INDEX{8, 5};
constexpr WideField DATA_TYPE_INDEX{13, 5};
constexpr WideField SUBREGISTER_INDEX{18, 5};
constexpr WideField HEADER_BIT_28{23, 1};  // NoCMask, or on platform 8 AccWrCtrl
constexpr WideField CONDITION{24, 4};
constexpr WideField FLAG_SUBREGISTER{28, 1};
constexpr WideField SOURCE_INDEX[] = {{30, 5}, {35, 5}};
constexpr WideField DESTINATION_REGISTER{40, 8};
constexpr WideField SOURCE_REGISTER[] = {{48, 8}, {56, 8}};
// Platform 8 keeps a 13-bit immediate where source 1's index and register stand.
constexpr WideField IMMEDIATE_LOW{56, 8};
constexpr WideField IMMEDIATE_HIGH{35, 5};
}  // namespace compact

// One family's four tables. Each entry is the key that its index stands for:
//   control: word 0 bits 8-23, and bit 16 = word 0 bit 31;
//   data type: word 1 bits 0-14, and bits 15-17 = word 1 bits 29-31;
//   sub-register: word 1 bits 16-20, then word 2 bits 0-4, then word 3 bits 0-4;
//   source index: bits 13-24 of a source's word, for either source.
struct CompactionTables {
  std::array<u32, 32> control;
  std::array<u32, 32> dataType;
  std::array<u32, 32> subRegister;
  std::array<u32, 32> sourceIndex;
};

// Nothing before platform 6.
const CompactionTables* compactionTablesFor(PlatformId platform);

// The full form of a compact instruction, given its two words.
Words expandCompact(PlatformId platform, std::span<const u32, 2> compact);

struct FetchedInstruction {
  Words words;  // in the full form
  u32 byteSize = 0;
};

// The instruction at a byte offset of finished code, or nothing where the code has no whole instruction left.
std::optional<FetchedInstruction> fetchInstruction(PlatformId platform, std::span<const u8> code, u32 offset);

}  // namespace testkit::native
