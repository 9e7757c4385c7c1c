#pragma once

#include "norl3d/compiler/il/kinds/move_instruction.h"
#include "norl3d/compiler/passes/il_program.h"

namespace norl3d {

// The moves that passes add. The function owns them; the caller puts them into a block.

inline IlInstruction& createMove(IlFunction& function, MoveOpcode opcode, u32 width, u32 span, u32 to, u32 from) {
  IlInstruction& move = function.instructions.add<IlMoveInstruction>(opcode, width, span);
  for (u32& number : move.destinationList()) number = to++;
  for (u32& number : move.sourceList()) number = from++;
  return move;
}

inline IlInstruction& createCopy(IlFunction& function, u32 width, u32 span, u32 to, u32 from) {
  return createMove(function, MoveOpcode::COPYREG, width, span, to, from);
}

inline IlInstruction& createFlagCopy(IlFunction& function, u32 width, u32 to, u32 from) {
  return createMove(function, MoveOpcode::COPYFLAG, width, 1, to, from);
}

// A flag is saved in as many registers as a value takes.
inline IlInstruction& createFlagSave(const IlProgram& program, IlFunction& function, u32 firstRegister, u32 flag) {
  return createMove(function, MoveOpcode::FLAGTOREG, program.executionWidth, program.span, firstRegister, flag);
}

inline IlInstruction& createFlagRestore(const IlProgram& program, IlFunction& function, u32 flag, u32 firstRegister) {
  return createMove(function, MoveOpcode::REGTOFLAG, program.executionWidth, program.span, flag, firstRegister);
}

inline bool hasOpcode(const IlInstruction& instruction, MoveOpcode opcode) {
  const auto* move = instruction.as<IlMoveInstruction>();
  return move && move->opcode() == opcode;
}

}  // namespace norl3d
