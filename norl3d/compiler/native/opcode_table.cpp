/*
 * Describes opcodes by name, operand format and number of sources, and answers by platform what a
 * number means and where its jumps lie. The rows are merged at compile time into two arrays
 * indexed by opcode number, one for platform 8 and one for all others. A lookup is therefore a
 * range check and one load, without set-up. The jump lookup builds on it and chooses by format, so
 * changing a row's format can also change where its jumps are sought.
 */
#include "norl3d/compiler/native/opcode_table.h"

#include <array>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

using enum NativeOpcode;
using Format = OpcodeFormat;

// Rows may stand in any order, since indexOpcodes places them by opcode number. These formats go
// into both indexes: halt is BRANCH on platform 8 too, although it has two jumps there, so
// jumpFields must single it out.
constexpr OpcodeInfo COMMON_OPCODES[] = {
    {"illegal", ILLEGAL, Format::BARE, 0},    {"mov", MOV, Format::ONE_SOURCE, 1},
    {"sel", SEL, Format::TWO_SOURCES, 2},     {"not", NOT, Format::ONE_SOURCE, 1},
    {"and", AND, Format::TWO_SOURCES, 2},     {"or", OR, Format::TWO_SOURCES, 2},
    {"xor", XOR, Format::TWO_SOURCES, 2},     {"shr", SHR, Format::TWO_SOURCES, 2},
    {"shl", SHL, Format::TWO_SOURCES, 2},     {"rsr", RSR, Format::TWO_SOURCES, 2},
    {"rsl", RSL, Format::TWO_SOURCES, 2},     {"asr", ASR, Format::TWO_SOURCES, 2},
    {"cmp", CMP, Format::TWO_SOURCES, 2},     {"cmpn", CMPN, Format::TWO_SOURCES, 2},
    {"jmpi", JMPI, Format::BRANCH, 2},        {"halt", HALT, Format::BRANCH, 2},
    {"wait", WAIT, Format::WAIT, 1},          {"send", SEND, Format::SEND, 2},
    {"add", ADD, Format::TWO_SOURCES, 2},     {"mul", MUL, Format::TWO_SOURCES, 2},
    {"avg", AVG, Format::TWO_SOURCES, 2},     {"frc", FRC, Format::ONE_SOURCE, 1},
    {"rndu", RNDU, Format::ONE_SOURCE, 1},    {"rndd", RNDD, Format::ONE_SOURCE, 1},
    {"rnde", RNDE, Format::ONE_SOURCE, 1},    {"rndz", RNDZ, Format::ONE_SOURCE, 1},
    {"mac", MAC, Format::TWO_SOURCES, 2},     {"mach", MACH, Format::TWO_SOURCES, 2},
    {"lzd", LZD, Format::ONE_SOURCE, 1},      {"sad2", SAD2, Format::TWO_SOURCES, 2},
    {"sada2", SADA2, Format::TWO_SOURCES, 2}, {"dp4", DP4, Format::TWO_SOURCES, 2},
    {"dph", DPH, Format::TWO_SOURCES, 2},     {"dp3", DP3, Format::TWO_SOURCES, 2},
    {"dp2", DP2, Format::TWO_SOURCES, 2},     {"dpa2", DPA2, Format::TWO_SOURCES, 2},
    {"line", LINE, Format::TWO_SOURCES, 2},   {"plane", PLANE, Format::TWO_SOURCES, 2},
    {"nenop", NENOP, Format::BARE, 0},        {"nop", NOP, Format::BARE, 0},
};

constexpr OpcodeInfo OPCODES_P3467[] = {
    {"if", IF, Format::BRANCH, 2},       {"iff", IFF, Format::BRANCH, 2},
    {"else", ELSE, Format::BRANCH, 2},   {"endif", ENDIF, Format::BRANCH, 0},
    {"do", DO, Format::BARE, 0},         {"while", WHILE, Format::BRANCH, 2},
    {"break", BREAK, Format::BRANCH, 2}, {"cont", CONT, Format::BRANCH, 2},
    {"msave", MSAVE, Format::STACK, 1},  {"mrestore", MRESTORE, Format::STACK, 1},
    {"push", PUSH, Format::STACK, 1},    {"pop", POP, Format::STACK, 1},
};

// Kept apart because the same opcode can need another format here: while is BRANCH in the list
// above and FLOW_P8 in this one, which puts its jump in another field.
constexpr OpcodeInfo OPCODES_P8[] = {
    {"min", MIN, Format::TWO_SOURCES, 2}, {"max", MAX, Format::TWO_SOURCES, 2},
    {"if", IF, Format::FLOW_P8, 2},       {"else", ELSE, Format::FLOW_P8, 0},
    {"endif", ENDIF, Format::FLOW_P8, 0}, {"case", CASE, Format::FLOW_P8, 2},
    {"while", WHILE, Format::FLOW_P8, 2}, {"break", BREAK, Format::BREAK_P8, 2},
    {"cont", CONT, Format::BREAK_P8, 2},  {"call", CALL, Format::CALL_P8, 1},
    {"ret", RET, Format::RETURN_P8, 1},   {"fork", FORK, Format::FLOW_P8, 1},
    {"math", MATH, Format::MATH_P8, 2},   {"mad", MAD, Format::THREE_SOURCES_P8, 3},
};

using OpcodeIndex = std::array<const OpcodeInfo*, isa::field::OPCODE.maxValue() + 1>;

// Numbers without a row stay null. The platform's own rows go in last, so they would win over a
// common row of the same number. The index may hold pointers because the tables have static
// storage.
constexpr OpcodeIndex indexOpcodes(std::span<const OpcodeInfo> own) {
  OpcodeIndex index{};
  for (const OpcodeInfo& row : COMMON_OPCODES) index[valueOf(row.opcode)] = &row;
  for (const OpcodeInfo& row : own) index[valueOf(row.opcode)] = &row;
  return index;
}

constexpr OpcodeIndex INDEX_P3467 = indexOpcodes(OPCODES_P3467);
constexpr OpcodeIndex INDEX_P8 = indexOpcodes(OPCODES_P8);

// Named arrays with static storage, because jumpFields returns spans that must outlive the call.
constexpr Field ONE_JUMP[] = {isa::field::JUMP};
constexpr Field TWO_JUMPS_P8[] = {isa::field::JUMP, isa::field::SECOND_JUMP_P8};
constexpr Field BRANCH_P8[] = {isa::field::BRANCH_COUNT_P8};

}  // namespace

const OpcodeInfo* findOpcode(PlatformId platform, NativeOpcode opcode) {
  const OpcodeIndex& index = platform == PlatformId::P8 ? INDEX_P8 : INDEX_P3467;
  // The array covers what the opcode field can hold; a larger value is turned away before it can
  // index past the end.
  return valueOf(opcode) < index.size() ? index[valueOf(opcode)] : nullptr;
}

std::span<const Field> jumpFields(PlatformId platform, NativeOpcode opcode) {
  const OpcodeInfo* info = findOpcode(platform, opcode);
  if (info == nullptr) return {};
  switch (info->format) {
    case Format::BRANCH:
      // endif shares the branch format but has no sources, so it yields no field.
      if (opcode == ENDIF) return {};
      if (opcode == HALT && platform == PlatformId::P8) return TWO_JUMPS_P8;
      return ONE_JUMP;
    case Format::CALL_P8: return ONE_JUMP;
    case Format::BREAK_P8: return TWO_JUMPS_P8;
    case Format::FLOW_P8: return BRANCH_P8;
    default: return {};
  }
}

}  // namespace norl3d
