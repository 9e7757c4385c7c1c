#pragma once

#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/native/isa.h"

namespace norl3d {

// The native sequence that an ALU operation becomes.
enum class AluSequence : u8 {
  NONE,  // no such operation
  MOVE_IMMEDIATE,
  SINGLE,  // one instruction
  ROUND_WITH_FLAG,
  SELECT,
  MIN_MAX,
  MATH,
  WIDE_MULTIPLY,
  MULTIPLY_ADD,
  GRADIENT,
  ARC,
  NOT_EMITTED,  // has operands, but the chip cannot do it
};

// One row of the table that sets up, emits and folds the ALU operations.
struct AluOperation {
  AluSequence sequence = AluSequence::NONE;
  NativeDataType type = NativeDataType::F;  // of the sources
  NativeDataType resultType = NativeDataType::F;
  u8 registerSources = 0;
  u8 immediates = 0;
  NativeOpcode native = NativeOpcode::NOP;
  MathFunction function{};
};

AluOperation aluOperation(AluOpcode opcode, bool platform8Form);

}  // namespace norl3d
