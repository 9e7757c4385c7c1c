/*
 * Describes, for one opcode, the operands that a node takes and the expansion that its emitter
 * chooses by family; the defaults let an entry leave out what its family doesn't use.
 */
#pragma once

#include "norl3d/compiler/il/nodes/node_opcode.h"
#include "norl3d/compiler/native/isa.h"

namespace norl3d {

// What fixes the operands of an ALU node and the code that it expands to.
struct AluNodeForm {
  enum class Family : u8 {
    PLAIN,  // one instruction
    SELECT,
    ROUND,
    WIDE_MULTIPLY,
    MULTIPLY_ADD,
    MATH_MESSAGE,
    ARC,
    MIN_MAX_P8,
    MATH_P8,
    MULTIPLY_ADD_P8,
  };
  enum class Sources : u8 { IMMEDIATE, ONE, ONE_AND_IMMEDIATE, TWO, TWO_AND_IMMEDIATE, THREE };

  NodeOpcode opcode;
  Family family;
  Sources sources;
  NativeDataType type;
  NativeOpcode instruction = NativeOpcode::NOP;
  // Defaults to type, which must therefore be declared before it.
  NativeDataType sourceType = type;
  MathFunction function = {};
  ConditionModifier condition = ConditionModifier::NONE;

  constexpr bool hasImmediate() const {
    return sources == Sources::IMMEDIATE || sources == Sources::ONE_AND_IMMEDIATE ||
           sources == Sources::TWO_AND_IMMEDIATE;
  }
  constexpr u32 registerSourceCount() const {
    // Indexed by Sources, so its order must follow the enum: TWO_AND_IMMEDIATE is 4 and gives 2.
    constexpr u8 COUNTS[] = {0, 1, 1, 2, 2, 3};
    return COUNTS[static_cast<u32>(sources)];
  }
};

}  // namespace norl3d
