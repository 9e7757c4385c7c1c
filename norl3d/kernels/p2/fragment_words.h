#pragma once

#include <array>

#include "norl3d/core/swizzle.h"
#include "norl3d/mlib/bit_field.h"

// The fragment programs of platform 2: a header, then declarations and instructions of three words each.
namespace norl3d::fragment {

constexpr u32 PROGRAM_HEADER = 0x7D050000;
constexpr Field PROGRAM_LENGTH{0, 8, 0};  // in words, less two

using Group = std::array<u32, 3>;

enum class Operation : u8 {
  NOP = 0,
  ADD = 1,
  MOV = 2,
  MUL = 3,
  MAD = 4,
  DP2_ADD = 5,
  DP3 = 6,
  DP4 = 7,
  FRC = 8,
  // These four compute one value, from x.
  RCP = 9,
  RSQ = 10,
  EXP = 11,
  LOG = 12,
  CMP = 13,  // source 0 < 0 ? source 2 : source 1
  MIN = 14,
  MAX = 15,
  FLR = 16,
  SAMPLE = 21,
  SAMPLE_PROJ = 22,
  SAMPLE_BIAS = 23,
  KILL = 24,
  DECLARE = 25,
};

enum class RegisterType : u8 {
  TEMPORARY = 0,
  INPUT = 1,
  CONSTANT = 2,
  SAMPLER = 3,
  COLOR_OUTPUT = 4,
  DEPTH_OUTPUT = 5,
  UNPRESERVED = 6,  // the second, small bank of temporaries
};

// The inputs behind the texture-coordinate sets.
constexpr u32 COLOR_INPUT = 8;
constexpr u32 SECONDARY_COLOR_INPUT = 9;
constexpr u32 FOG_INPUT = 10;  // has only w

enum class SamplerKind : u8 { TEXTURE_2D = 0, CUBE = 1, TEXTURE_3D = 2 };

struct Register {
  RegisterType type = RegisterType::TEMPORARY;
  u32 number = 0;

  bool operator==(const Register&) const = default;
};

// A register that stands in a source which selects only constants.
constexpr Register NO_REGISTER{RegisterType::UNPRESERVED, 0};

struct Destination {
  Register reg;
  ChannelMask mask = 0;
  bool saturate = false;
};

// What one channel of a source reads: a channel of the register, or one of two constants.
struct Select {
  static constexpr u32 ZERO = 4;
  static constexpr u32 ONE = 5;

  u32 from = 0;
  bool negate = false;

  constexpr bool isConstant() const { return from >= ZERO; }
};

struct Source {
  Register reg;
  std::array<Select, CHANNEL_COUNT> selects{{{CHANNEL_X}, {CHANNEL_Y}, {CHANNEL_Z}, {CHANNEL_W}}};

  static constexpr Source constant(Select select, Register reg = NO_REGISTER) {
    return {reg, {select, select, select, select}};
  }

  // 24 bits: the type, the number, and a nibble for each channel with x highest.
  constexpr u32 bits() const {
    constexpr Field TYPE{0, 23, 21}, NUMBER{0, 20, 16};
    constexpr u32 NEGATE = 8;
    u32 nibbles = 0;
    for (const Select& select : selects) nibbles = nibbles << 4 | (select.negate ? NEGATE : 0) | select.from;
    return TYPE.encode(reg.type) | NUMBER.encode(reg.number) | nibbles;
  }
};

// A declaration names its register where an instruction names its destination.
constexpr u32 firstWord(Operation operation, const Destination& destination) {
  constexpr Field OPERATION{0, 29, 24}, SATURATE = bitField(0, 22), TYPE{0, 21, 19}, NUMBER{0, 17, 14}, MASK{0, 13, 10};
  return OPERATION.encode(operation) | SATURATE.encode(destination.saturate) | TYPE.encode(destination.reg.type) |
         NUMBER.encode(destination.reg.number) | MASK.encode(destination.mask);
}

constexpr Group inputDeclaration(u32 number, ChannelMask mask) {
  return {firstWord(Operation::DECLARE, {{RegisterType::INPUT, number}, mask})};
}

constexpr Group samplerDeclaration(u32 number, SamplerKind kind) {
  constexpr Field KIND{0, 23, 22};
  return {firstWord(Operation::DECLARE, {{RegisterType::SAMPLER, number}}) | KIND.encode(kind)};
}

// The three sources lie end to end across the words.
constexpr Group arithmeticGroup(Operation operation, const Destination& destination, const Source& first,
                                const Source& second = {}, const Source& third = {}) {
  constexpr Field FIRST_REGISTER{0, 9, 2};
  return {firstWord(operation, destination) | FIRST_REGISTER.encode(first.bits() >> 16),
          first.bits() << 16 | second.bits() >> 8, second.bits() << 24 | third.bits()};
}

// It reads its coordinate and writes its destination whole.
constexpr Group textureGroup(Operation operation, Register destination, Register coordinate, u32 sampler) {
  constexpr Field SAMPLER{0, 3, 0}, COORDINATE_TYPE{1, 26, 24}, COORDINATE_NUMBER{1, 20, 17};
  return {firstWord(operation, {destination}) | SAMPLER.encode(sampler),
          COORDINATE_TYPE.encode(coordinate.type) | COORDINATE_NUMBER.encode(coordinate.number)};
}

}  // namespace norl3d::fragment
