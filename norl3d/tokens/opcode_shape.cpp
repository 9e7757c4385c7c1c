/*
 * Builds, at compile time, the table that tells how many operands each opcode has, how its sources
 * are read, and whether it needs a condition or a mode. Rows start out empty, then groups of
 * opcodes receive their counts and type, and last the two flags are set. An opcode that no group
 * lists keeps an empty row, which reads as one without operands.
 */
#include "norl3d/tokens/opcode_shape.h"

#include <initializer_list>

namespace norl3d {
namespace {

constexpr std::array<TokenOpcodeShape, 256> makeShapes() {
  using enum TokenOpcode;
  constexpr TokenDataType F = TokenDataType::FLOAT;
  constexpr TokenDataType I = TokenDataType::SIGNED;
  constexpr TokenDataType U = TokenDataType::UNSIGNED;

  std::array<TokenOpcodeShape, 256> shapes{};
  // Replaces the whole row, flags included, so an opcode listed twice would keep only its last
  // shape.
  auto give = [&](u8 destinations, u8 sources, TokenDataType type, std::initializer_list<TokenOpcode> opcodes) {
    for (TokenOpcode opcode : opcodes) shapes[static_cast<u8>(opcode)] = {destinations, sources, type};
  };

  give(1, 1, F, {MOVE, FRACTION, ROUND_EVEN, FLOOR, CEIL, TRUNC, SIGN, F_TO_I, F_TO_U, DERIVATIVE_X, DERIVATIVE_Y});
  give(1, 1, F, {EXP2, EXP_E, LOG2, LOG_E, RCP, RSQ, SQRT, NORMALIZE2, NORMALIZE3, NORMALIZE4});
  give(1, 1, F, {SIN, COS, TAN, SIN_COS_VECTOR, ARC_COS, ARC_SIN, ARC_TAN});
  give(2, 1, F, {SIN_COS_PAIR});
  give(1, 2, F, {ADD, MUL, DIVIDE, POW, MAX, MIN, CROSS, DOT2, DOT3, DOT4, DOT_HOMOGENEOUS, COMPARE_MASK_F});
  give(1, 3, F, {SELECT_ON_ZERO, CLAMP, LERP, MUL_ADD, RESERVED_25});
  give(1, 4, F, {COMPARE_SELECT_F, ASSEMBLE, RESERVED_26, RESERVED_28});
  give(1, 5, F, {RESERVED_27, RESERVED_29});

  // The type is that of the sources, not of the result: I_TO_F belongs here, while F_TO_I is among
  // the floats.
  give(1, 1, I, {I_NEGATE, I_TO_F});
  give(1, 2, I, {I_ADD, I_MAX, I_MIN, COMPARE_MASK_I});
  give(2, 2, I, {I_DIVIDE, I_MUL});
  give(1, 3, I, {I_MUL_ADD});
  give(1, 4, I, {COMPARE_SELECT_I});

  give(1, 1, U, {U_TO_F, NOT});
  give(1, 2, U, {U_MAX, U_MIN, AND, OR, XOR, SHIFT_RIGHT_SIGNED, SHIFT_LEFT, SHIFT_RIGHT, COMPARE_MASK_U});
  give(2, 2, U, {U_DIVIDE, U_MUL});
  give(1, 3, U, {U_MUL_ADD});
  give(1, 4, U, {COMPARE_SELECT_U});

  give(0, 2, F, {IF_COMPARE_F, BREAK_COMPARE, DISCARD_COMPARE_F});
  give(0, 2, I, {IF_COMPARE_I, DISCARD_COMPARE_I});
  give(0, 2, U, {IF_COMPARE_U, DISCARD_COMPARE_U});
  give(0, 1, U, {IF_TEST, CONTINUE_TEST, BREAK_TEST, CALL_TEST, RETURN_TEST, SWITCH, CASE, WHILE, UNTIL, DISCARD_TEST});
  // Unlike the flow control opcodes above, FOR writes a destination.
  give(1, 3, I, {FOR});

  give(1, 2, I, {LOAD});
  give(1, 3, F, {SAMPLE, SAMPLE_BIAS, SAMPLE_LEVEL, SAMPLE_PROJ, LOAD_MULTISAMPLE, RESERVED_128, RESERVED_129});
  give(1, 4, F, {SAMPLE_COMPARE, SAMPLE_COMPARE_LEVEL0, SAMPLE_COMPARE_BIAS, SAMPLE_COMPARE_LEVEL});
  give(1, 4, F, {SAMPLE_PROJ_COMPARE, SAMPLE_PROJ_BIAS, SAMPLE_PROJ_LEVEL});
  give(1, 5, F, {SAMPLE_GRADIENT, SAMPLE_PROJ_COMPARE_BIAS, SAMPLE_PROJ_COMPARE_LEVEL});
  // Unsigned even for RESOURCE_SIZE_FLOAT, since its name tells of the result and the type only of
  // the sources.
  give(1, 2, U, {RESOURCE_SIZE_FLOAT, RESOURCE_SIZE_UINT, RESOURCE_SIZE_RCP});
  give(1, 1, F, {SAMPLE_COUNT_FLOAT});
  give(1, 1, U, {SAMPLE_COUNT_UINT});
  give(1, 2, F, {SAMPLE_POSITION});

  // Flags come after every call of give, which would clear them again. IF_COMPARE_F thus ends up
  // with no destination, two float sources and a needed condition.
  for (TokenOpcode opcode : {COMPARE_SELECT_F, COMPARE_SELECT_I, COMPARE_SELECT_U, COMPARE_MASK_F, COMPARE_MASK_I,
                             COMPARE_MASK_U, IF_COMPARE_F, IF_COMPARE_I, IF_COMPARE_U, BREAK_COMPARE, DISCARD_COMPARE_F,
                             DISCARD_COMPARE_I, DISCARD_COMPARE_U}) {
    shapes[static_cast<u8>(opcode)].needsCondition = true;
  }
  // WHILE is not among these: without a mode it runs while its source is not zero.
  for (TokenOpcode opcode :
       {SELECT_ON_ZERO, IF_TEST, CONTINUE_TEST, BREAK_TEST, CALL_TEST, RETURN_TEST, UNTIL, DISCARD_TEST}) {
    shapes[static_cast<u8>(opcode)].needsMode = true;
  }
  return shapes;
}

}  // namespace

// constinit makes the compiler reject a table that it cannot compute itself, so initializers of
// other static objects can read it whatever order they run in.
constinit const std::array<TokenOpcodeShape, 256> TOKEN_OPCODE_SHAPE = makeShapes();

}  // namespace norl3d
