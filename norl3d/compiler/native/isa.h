#pragma once

#include "norl3d/core/platform_desc.h"
#include "norl3d/core/shader_enums.h"
#include "platform/types.h"

// The vocabulary of the chip's instruction set. Every value is the code that stands in the instruction.
namespace norl3d {

constexpr bool hasNativeInstructionSet(PlatformId platform) {
  return platform >= PlatformId::P3 && platform <= PlatformId::P8 && platform != PlatformId::P5;
}

// Platform 8 gives the numbers 38 and 44-46 new meanings, so those have two names each.
enum class NativeOpcode : u8 {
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
  CASE = 38,
  WHILE = 39,
  BREAK = 40,
  CONT = 41,
  HALT = 42,
  MSAVE = 44,
  CALL = 44,
  MRESTORE = 45,
  RET = 45,
  PUSH = 46,
  FORK = 46,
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
};

enum class NativeRegisterFile : u8 { ARF = 0, GRF = 1, MRF = 2, IMMEDIATE = 3 };

enum class NativeDataType : u8 {
  UD = 0,
  D = 1,
  UW = 2,
  W = 3,
  UB = 4,
  B = 5,
  VF = 5,  // as an immediate: four 8-bit floats
  HF = 6,
  V = 6,  // as an immediate: eight signed nibbles
  F = 7,
};

constexpr u32 elementSize(NativeDataType type) {
  constexpr u8 BYTES[] = {4, 4, 2, 2, 1, 1, 2, 4};
  return BYTES[static_cast<u32>(type) % sizeof BYTES];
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
  NOTIFICATION = 0x90,
  IP = 0xA0,
};

constexpr u32 ARF_INDEX_MASK = 0x0F;

constexpr ArfKind arfKindOf(u32 registerNumber) { return static_cast<ArfKind>(registerNumber & ~ARF_INDEX_MASK); }

// A kind that the chip doesn't have gives the null register.
constexpr u32 composeArfRegister(ArfKind kind, u32 index) {
  const u32 base = static_cast<u32>(kind);
  return kind <= ArfKind::IP && (base & ARF_INDEX_MASK) == 0 ? base | index : 0;
}

// Align1 addresses operands by byte offset and region, Align16 as 4-vectors with swizzles and write masks.
enum class AccessMode : u8 { ALIGN1 = 0, ALIGN16 = 1 };

// Before platform 8, NO_CMASK also makes the instruction its loop's continue point; platform 8 doesn't have it.
enum class MaskControl : u8 { NORMAL = 0, NO_MASK = 1, NO_CMASK = 2 };

enum class CompressionControl : u8 { NONE = 0, SECOND_HALF = 1, COMPRESSED = 2 };

enum class ThreadControl : u8 { NONE = 0, ATOMIC = 1, SWITCH = 2 };

// Codes 2-5 mean different things in the two access modes; codes from 8 on exist in Align1 only.
enum class PredicateControl : u8 {
  NONE = 0,
  NORMAL = 1,
  ANYV = 2,
  ALLV = 3,
  ANY2H = 4,
  ALL2H = 5,
  REPLICATE_X = 2,
  REPLICATE_Y = 3,
  REPLICATE_Z = 4,
  REPLICATE_W = 5,
  ANY4H = 6,
  ALL4H = 7,
  ANY8H = 8,
  ALL8H = 9,
  ANY16H = 10,
  ALL16H = 11,
};

// Z and NZ are also a compare's "equal" and "not equal"; R is "rounding increment", O "overflow".
enum class ConditionModifier : u8 { NONE = 0, Z = 1, NZ = 2, G = 3, GE = 4, L = 5, LE = 6, R = 7, O = 8 };

constexpr ConditionModifier conditionModifierOf(CompareCondition condition) {
  using enum ConditionModifier;
  constexpr ConditionModifier MODIFIERS[] = {NONE, G, Z, GE, L, NZ, LE};
  return condition <= CompareCondition::LESS_EQUAL ? MODIFIERS[static_cast<u32>(condition)] : NONE;
}

// The shared function that a send addresses. Platform 8 addresses the data port by cache.
enum class MessageTarget : u8 {
  NONE = 0,
  MATH = 1,
  SAMPLER = 2,
  DATA_PORT_READ = 4,
  DATA_PORT_WRITE = 5,
  URB = 6,
  SAMPLER_CACHE_P8 = 4,
  RENDER_CACHE_P8 = 5,
  CONSTANT_CACHE_P8 = 9,
};

enum class MathFunction : u8 {
  RECIPROCAL = 1,
  LOG2 = 2,
  EXP2 = 3,
  SQRT = 4,
  RSQ = 5,
  SIN = 6,
  COS = 7,
  SINCOS = 8,
  POW = 10,
  QUOTIENT_AND_REMAINDER = 11,
  QUOTIENT = 12,
  REMAINDER = 13,
};

namespace isa {

constexpr u32 INSTRUCTION_BYTES = 16;
constexpr u32 COMPACT_INSTRUCTION_BYTES = 8;
constexpr u32 REGISTER_BYTES = 32;
constexpr u32 VECTOR_BYTES = 16;  // the unit in which Align16 addresses registers
constexpr u32 GRF_COUNT = 128;
constexpr u32 MRF_COUNT = 16;

// In a message register's number: a compressed instruction writes its second half four registers further on.
constexpr u32 MRF_COMPR4 = 0x80;

}  // namespace isa
}  // namespace norl3d
