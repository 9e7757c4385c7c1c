#pragma once

#include <array>

#include "norl3d/compiler/native/isa.h"
#include "norl3d/mlib/bit_field.h"

namespace norl3d {

// Where each field lies in an instruction. Everything that writes or reads native code goes through this table.
namespace isa::field {

// The header, the same in all formats.
constexpr Field OPCODE{0, 6, 0};
constexpr Field ACCESS_MODE{0, 8, 8};
constexpr Field NO_MASK{0, 9, 9};
constexpr Field NO_DD_CLEAR{0, 10, 10};
constexpr Field NO_DD_CHECK{0, 11, 11};
constexpr Field COMPRESSION{0, 13, 12};  // quarter control on platform 8
constexpr Field THREAD_CONTROL{0, 15, 14};
constexpr Field PREDICATE_CONTROL{0, 19, 16};
constexpr Field PREDICATE_INVERSE{0, 20, 20};
constexpr Field EXEC_SIZE{0, 23, 21};  // log2 of the channel count
constexpr Field CONDITION{0, 27, 24};
constexpr Field NO_CMASK{0, 28, 28};
constexpr Field ACCUMULATOR_WRITE_P8 = NO_CMASK;
constexpr Field COMPACTED{0, 29, 29};
constexpr Field BREAKPOINT{0, 30, 30};
constexpr Field SATURATE{0, 31, 31};
constexpr Field MATH_FUNCTION_P8 = CONDITION;

// The two-source format. Names ending in 16 are the Align16 readings, whose offsets count 16 bytes.
constexpr Field DST_FILE{1, 1, 0};
constexpr Field DST_TYPE{1, 4, 2};
constexpr Field DST_SUB_REGISTER{1, 20, 16};
constexpr Field DST_WRITE_MASK{1, 19, 16};
constexpr Field DST_SUB_REGISTER16{1, 20, 20};
constexpr Field DST_REGISTER{1, 28, 21};
constexpr Field DST_ADDRESS_OFFSET{1, 25, 16};
constexpr Field DST_ADDRESS_OFFSET16{1, 25, 20};
constexpr Field DST_ADDRESS_SUB_REGISTER{1, 28, 26};
constexpr Field DST_STRIDE{1, 30, 29};
constexpr Field DST_INDIRECT{1, 31, 31};
constexpr Field FLAG_SUB_REGISTER{2, 25, 25};
constexpr Field IMMEDIATE{3, 31, 0};

struct SourceFields {
  Field file, type;
  Field subRegister, subRegister16, number;
  Field addressOffset, addressOffset16, addressSubRegister;
  Field absolute, negate, indirect;
  Field horizontalStride, width, verticalStride;
  Field swizzleXY, swizzleZW;
};

constexpr SourceFields sourceFields(u8 word, Field file, Field type) {
  return {.file = file,
          .type = type,
          .subRegister = {word, 4, 0},
          .subRegister16 = {word, 4, 4},
          .number = {word, 12, 5},
          .addressOffset = {word, 9, 0},
          .addressOffset16 = {word, 9, 4},
          .addressSubRegister = {word, 12, 10},
          .absolute = {word, 13, 13},
          .negate = {word, 14, 14},
          .indirect = {word, 15, 15},
          .horizontalStride = {word, 17, 16},
          .width = {word, 20, 18},
          .verticalStride = {word, 24, 21},
          .swizzleXY = {word, 3, 0},
          .swizzleZW = {word, 19, 16}};
}

inline constexpr SourceFields SOURCE[] = {sourceFields(2, {1, 6, 5}, {1, 9, 7}),
                                          sourceFields(3, {1, 11, 10}, {1, 14, 12})};

// Sends. Each platform group keeps the target in a place of its own.
constexpr Field MESSAGE_REGISTER = CONDITION;  // before platform 8
constexpr Field MESSAGE_TARGET_P346{3, 27, 24};
constexpr Field MESSAGE_TARGET_P7{2, 31, 28};
constexpr Field MESSAGE_TARGET_P8 = CONDITION;
constexpr Field DESCRIPTOR = IMMEDIATE;
constexpr Field END_OF_THREAD{3, 31, 31};

// Flow instructions. A jump field holds a label until the jumps are resolved, and a signed distance after.
constexpr Field JUMP{3, 15, 0};
constexpr Field POP_COUNT{3, 19, 16};
constexpr Field FIXUP_MARKER{3, 31, 31};     // the jump enters a stack fix-up block, one instruction past its label
constexpr Field SECOND_JUMP_P8{3, 31, 16};   // break, cont, halt
constexpr Field BRANCH_COUNT_P8{1, 31, 16};  // if, else, endif, case, while, fork

// The three-source format of platform 8. Sub-registers count 4 bytes.
constexpr u32 THREE_SOURCE_SUB_REGISTER_BYTES = 4;
constexpr Field DST3_IS_MRF{1, 0, 0};
constexpr Field FLAG_SUB_REGISTER3{1, 1, 1};
constexpr Field DST3_WRITE_MASK{1, 20, 17};
constexpr Field DST3_SUB_REGISTER{1, 23, 21};
constexpr Field DST3_REGISTER{1, 31, 24};

// The sub-register comes in two pieces because source 1's straddles two words.
struct ThreeSourceFields {
  Field absolute, negate, replicate, swizzle, subRegisterLow, subRegisterHigh, number;
};

inline constexpr ThreeSourceFields SOURCE3[] = {
    {{1, 4, 4}, {1, 5, 5}, {2, 0, 0}, {2, 8, 1}, {2, 10, 9}, {2, 11, 11}, {2, 19, 12}},
    {{1, 6, 6}, {1, 7, 7}, {2, 21, 21}, {2, 29, 22}, {2, 31, 30}, {3, 0, 0}, {3, 8, 1}},
    {{1, 8, 8}, {1, 9, 9}, {3, 10, 10}, {3, 18, 11}, {3, 20, 19}, {3, 21, 21}, {3, 29, 22}},
};

}  // namespace isa::field

// One instruction in its full, 16-byte form. Values are cut to the width of their field.
struct NativeInstruction {
  std::array<u32, 4> words{};

  template <typename T = u32>
  constexpr T get(Field field) const {
    return field.get<T>(words);
  }

  constexpr i32 getSigned(Field field) const { return field.getSigned(words); }

  // A value that is stored in two pieces.
  constexpr u32 get(Field low, Field high) const { return get(low) | get(high) << low.width(); }

  template <typename T>
  constexpr void set(Field field, T value) {
    field.set(words, value);
  }

  constexpr void set(Field low, Field high, u32 value) {
    set(low, value);
    set(high, value >> low.width());
  }

  constexpr NativeOpcode opcode() const { return get<NativeOpcode>(isa::field::OPCODE); }
  constexpr bool isCompacted() const { return get<bool>(isa::field::COMPACTED); }

  // What it takes up in a finished kernel.
  constexpr u32 byteSize() const { return isCompacted() ? isa::COMPACT_INSTRUCTION_BYTES : isa::INSTRUCTION_BYTES; }

  constexpr bool operator==(const NativeInstruction&) const = default;
};

static_assert(sizeof(NativeInstruction) == isa::INSTRUCTION_BYTES);

}  // namespace norl3d
