#pragma once

#include <array>
#include <optional>
#include <span>

#include "norl3d/core/platform_desc.h"
#include "norl3d/mlib/bit_field.h"

// The chip's native instructions as the executor reads them: 16 bytes as four little-endian words, word 0 first.
// These are the executor's own tables, kept apart from the compiler's so that a field that both sides get wrong in the
// same way still shows up when a kernel runs.
namespace testkit::native {

using norl3d::bitField;
using norl3d::Field;
using norl3d::PlatformId;
using Words = std::array<u32, 4>;

constexpr u32 INSTRUCTION_BYTES = 16;
constexpr u32 COMPACT_INSTRUCTION_BYTES = 8;
constexpr u32 REGISTER_BYTES = 32;
constexpr u32 VECTOR_BYTES = 16;  // an Align16 operand's 4-vector; two to a register
constexpr u32 CHANNEL_COUNT = 4;  // of a 4-vector
constexpr u32 GRF_COUNT = 128;
constexpr u32 MRF_COUNT = 16;
constexpr u32 MAX_EXEC_SIZE = 32;
// Bit 7 of a message register's number: channels 8-15 of a compressed write go four registers further on.
constexpr u32 MRF_COMPR4 = 0x80;
// If levels that the chip's mask stack holds before platform 8; deeper code pops the rest in a block of its own.
constexpr u32 IF_NESTING_UNIT = 14;

constexpr bool hasChannel(u32 mask, u32 channel) { return (mask >> channel & 1) != 0; }

// A field of up to 32 bits anywhere in the instruction, counted as one little-endian number from word 0 bit 0. The
// three-source operands and the compact form have fields that cross a word.
struct WideField {
  u8 low = 0;
  u8 width = 1;

  [[nodiscard]] constexpr u32 get(std::span<const u32> words) const {
    u64 bits = words[low / 32] >> low % 32;
    if (low % 32 + width > 32) bits |= u64{words[low / 32 + 1]} << (32 - low % 32);
    return static_cast<u32>(bits & (~u64{0} >> (64 - width)));
  }
};

// Word 0 of every format.
namespace header {
constexpr Field OPCODE{0, 6, 0};
constexpr Field ACCESS_MODE = bitField(0, 8);  // 1 = Align16
constexpr Field NO_MASK = bitField(0, 9);
constexpr Field DEPENDENCY_CONTROL{0, 11, 10};
constexpr Field COMPRESSION_CONTROL{0, 13, 12};  // platform 8: quarter control
constexpr Field THREAD_CONTROL{0, 15, 14};
constexpr Field PREDICATE_CONTROL{0, 19, 16};
constexpr Field PREDICATE_INVERSE = bitField(0, 20);
constexpr Field EXEC_SIZE{0, 23, 21};  // 0..5 for 1..32 channels
// The conditional modifier; in a send before platform 8 the first message register, on platform 8 the message target;
// in platform 8's math the function.
constexpr Field CONDITION{0, 27, 24};
constexpr Field NO_CMASK = bitField(0, 28);              // before platform 8
constexpr Field ACCUMULATOR_WRITE_P8 = bitField(0, 28);  // platform 8
constexpr Field COMPACTED = bitField(0, 29);
constexpr Field BREAKPOINT = bitField(0, 30);
constexpr Field SATURATE = bitField(0, 31);
}  // namespace header

// Word 1 of the two-source formats.
namespace operands {
constexpr Field DESTINATION_FILE{1, 1, 0};
constexpr Field DESTINATION_TYPE{1, 4, 2};
constexpr Field SOURCE_FILE[] = {{1, 6, 5}, {1, 11, 10}};
constexpr Field SOURCE_TYPE[] = {{1, 9, 7}, {1, 14, 12}};
constexpr Field DESTINATION_SUBREGISTER{1, 20, 16};        // Align1, in bytes
constexpr Field DESTINATION_WRITE_MASK{1, 19, 16};         // Align16, x in the lowest bit
constexpr Field DESTINATION_UPPER_HALF = bitField(1, 20);  // Align16
constexpr Field DESTINATION_REGISTER{1, 28, 21};
constexpr Field DESTINATION_ADDRESS_IMMEDIATE{1, 25, 16};     // indirect Align1, in bytes
constexpr Field DESTINATION_ADDRESS_IMMEDIATE_16{1, 25, 20};  // indirect Align16, in 4-vectors
constexpr Field DESTINATION_ADDRESS_REGISTER{1, 28, 26};      // indirect: N of a0.N
constexpr Field DESTINATION_STRIDE{1, 30, 29};
constexpr Field DESTINATION_INDIRECT = bitField(1, 31);
}  // namespace operands

// A register source of the two-source formats, as it stands in word 2; source 1 has the same fields in word 3.
namespace source {
constexpr Field SUBREGISTER{2, 4, 0};                                          // Align1, in bytes
constexpr Field UPPER_HALF = bitField(2, 4);                                   // Align16
constexpr Field SWIZZLE[] = {{2, 1, 0}, {2, 3, 2}, {2, 17, 16}, {2, 19, 18}};  // Align16, x y z w
constexpr Field REGISTER{2, 12, 5};
constexpr Field ABSOLUTE = bitField(2, 13);
constexpr Field NEGATE = bitField(2, 14);
constexpr Field INDIRECT = bitField(2, 15);
constexpr Field HORIZONTAL_STRIDE{2, 17, 16};  // Align1
constexpr Field WIDTH{2, 20, 18};              // Align1
constexpr Field VERTICAL_STRIDE{2, 24, 21};
constexpr Field ADDRESS_IMMEDIATE{2, 9, 0};     // indirect Align1, in bytes
constexpr Field ADDRESS_IMMEDIATE_16{2, 9, 4};  // indirect Align16, in 4-vectors
constexpr Field ADDRESS_REGISTER{2, 12, 10};

constexpr Field of(Field field, u32 index) { return field.shiftedBy(index); }
}  // namespace source

// The flag sub-register of the predicate and the conditional modifier, in the two-source formats.
constexpr Field FLAG_SUBREGISTER = bitField(2, 25);
// An immediate source, whichever source it is; 16-bit types use the low half.
constexpr Field IMMEDIATE{3, 31, 0};

// The jump fields of the flow instructions.
namespace flow {
constexpr Field JUMP{3, 15, 0};  // every platform's jmpi, call on platform 8, and all of them before
constexpr Field POP_COUNT{3, 19, 16};
constexpr Field BRANCH_COUNT_P8{1, 31, 16};  // if, else, endif, case, while and fork
constexpr Field SECOND_JUMP_P8{3, 31, 16};   // where break and cont end up
}  // namespace flow

// Platform 8's mad: Align16, three general-register sources of the destination's type.
namespace three_source {
constexpr Field DESTINATION_IS_MRF = bitField(1, 0);
constexpr Field FLAG_SUBREGISTER = bitField(1, 1);
constexpr Field ABSOLUTE[] = {bitField(1, 4), bitField(1, 6), bitField(1, 8)};
constexpr Field NEGATE[] = {bitField(1, 5), bitField(1, 7), bitField(1, 9)};
constexpr Field DESTINATION_WRITE_MASK{1, 20, 17};
constexpr Field DESTINATION_SUBREGISTER{1, 23, 21};  // in dwords
constexpr Field DESTINATION_REGISTER{1, 31, 24};

// Each source is a run of 21 bits from bit 64, 85 or 106.
constexpr u8 SOURCE_START[] = {64, 85, 106};
constexpr WideField replicate(u32 s) { return {SOURCE_START[s], 1}; }
constexpr WideField swizzle(u32 s) { return {static_cast<u8>(SOURCE_START[s] + 1), 8}; }
constexpr WideField subRegister(u32 s) { return {static_cast<u8>(SOURCE_START[s] + 9), 3}; }  // in dwords
constexpr WideField registerNumber(u32 s) { return {static_cast<u8>(SOURCE_START[s] + 12), 8}; }
}  // namespace three_source

// Numbers that mean the same instruction on every platform are the opcode field itself; platform 8 gives 38 and
// 44-46 meanings of its own, which are those numbers plus 128 here.
enum class Opcode : u8 {
  ILLEGAL = 0,
  MOV = 1,
  SEL = 2,
  NOT = 4,
  AND = 5,
  OR = 6,
  XOR = 7,
  SHR = 8,
  SHL = 9,
  RSR = 10,
  RSL = 11,
  ASR = 12,
  CMP = 16,
  CMPN = 17,
  MIN = 18,
  MAX = 19,
  JMPI = 32,
  IF = 34,
  IFF = 35,
  ELSE = 36,
  ENDIF = 37,
  DO = 38,
  WHILE = 39,
  BREAK = 40,
  CONT = 41,
  HALT = 42,
  MSAVE = 44,
  MRESTORE = 45,
  PUSH = 46,
  POP = 47,
  WAIT = 48,
  SEND = 49,
  MATH = 56,
  ADD = 64,
  MUL = 65,
  AVG = 66,
  FRC = 67,
  RNDU = 68,
  RNDD = 69,
  RNDE = 70,
  RNDZ = 71,
  MAC = 72,
  MACH = 73,
  LZD = 74,
  SAD2 = 80,
  SADA2 = 81,
  DP4 = 84,
  DPH = 85,
  DP3 = 86,
  DP2 = 87,
  DPA2 = 88,
  LINE = 89,
  PLANE = 90,
  MAD = 91,
  NENOP = 125,
  NOP = 126,
  CASE = 128 + 38,
  CALL = 128 + 44,
  RET = 128 + 45,
  FORK = 128 + 46,
};

// What an opcode field means on a platform; nothing for a number that the platform does not know.
std::optional<Opcode> opcodeOf(PlatformId platform, u32 number);
// The number that an opcode has in the field.
constexpr u32 numberOf(Opcode opcode) { return static_cast<u32>(opcode) % 128; }

enum class RegisterFile : u8 { ARF = 0, GRF = 1, MRF = 2, IMMEDIATE = 3 };

// The type codes of register operands. An immediate reads codes 5 and 6 as the packed vectors VF and V, which are
// kept apart here; the executor knows no other use of code 4 as an immediate.
enum class DataType : u8 { UD = 0, D = 1, UW = 2, W = 3, UB = 4, B = 5, HF = 6, F = 7, VF = 8, V = 9 };

constexpr DataType dataTypeOf(u32 code, bool immediate) {
  if (immediate && code == 5) return DataType::VF;
  if (immediate && code == 6) return DataType::V;
  return static_cast<DataType>(code);
}

// In bytes, by the code: a VF immediate has 1-byte elements and a V immediate 2-byte ones.
constexpr u32 elementSize(DataType type) {
  constexpr u32 SIZES[] = {4, 4, 2, 2, 1, 1, 2, 4, 1, 2};
  return SIZES[static_cast<u32>(type)];
}

// The high nibble of an architecture register's number; the low nibble is its index.
enum class ArfKind : u8 {
  NULL_REGISTER = 0x00,
  ADDRESS = 0x10,
  ACCUMULATOR = 0x20,
  FLAG = 0x30,
  MASK = 0x40,
  MASK_STACK = 0x50,
  MASK_STACK_DEPTH = 0x60,
  STATE = 0x70,
  CONTROL = 0x80,
  N = 0x90,  // written "n"; nothing that the executor runs uses it
  IP = 0xA0,
};
constexpr u32 ARF_INDEX_MASK = 0x0F;

// Align1 reads 2-11 as anyv, allv and any/all of groups of 2 to 16 channels; Align16 reads 2-5 as the replication of
// one component's flag and 6-7 as any/all of the four.
enum class PredicateControl : u8 {
  NONE = 0,
  NORMAL = 1,
  ANYV = 2,
  ALLV = 3,
  ANY2H = 4,
  ALL2H = 5,
  ANY4H = 6,
  ALL4H = 7,
  ANY8H = 8,
  ALL8H = 9,
  ANY16H = 10,
  ALL16H = 11,
  REPLICATE_X = 2,
  REPLICATE_Y = 3,
  REPLICATE_Z = 4,
  REPLICATE_W = 5,
};

enum class ConditionModifier : u8 { NONE = 0, Z = 1, NZ = 2, G = 3, GE = 4, L = 5, LE = 6, R = 7, O = 8 };

// The functions of the math unit: platform 8's math instruction, and the math messages before it.
enum class MathFunction : u8 {
  RECIPROCAL = 1,
  LOG2 = 2,
  EXP2 = 3,
  SQRT = 4,
  RSQ = 5,
  SIN = 6,
  COS = 7,
  SINCOS = 8,  // the sine in the first register of the response, the cosine in the second
  POW = 10,
  QUOTIENT_AND_REMAINDER = 11,
  QUOTIENT = 12,
  REMAINDER = 13,
};

// Region codes, in elements. A vertical stride code of 15 has no stride: each row takes an address of its own.
constexpr u32 NO_VERTICAL_STRIDE = ~0u;
constexpr std::optional<u32> verticalStrideOf(u32 code) {
  if (code == 15) return NO_VERTICAL_STRIDE;
  if (code > 9) return std::nullopt;
  return code == 0 ? 0 : 1u << (code - 1);
}
constexpr std::optional<u32> widthOf(u32 code) { return code <= 4 ? std::optional<u32>(1u << code) : std::nullopt; }
constexpr u32 horizontalStrideOf(u32 code) { return code == 0 ? 0 : 1u << (code - 1); }

}  // namespace testkit::native
