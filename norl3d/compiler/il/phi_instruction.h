#pragma once

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

enum class PhiOpcode : u8 { PHI_REG = 0, PHI_FLAG = 1 };

// Joins the values that one register, or one flag, has on several control-flow edges. Destination and sources all
// start as the joined number. No phi is left when code is emitted.
class PhiInstruction final : public IlInstruction {
 public:
  PhiInstruction(IlArena& arena, PhiOpcode opcode, u32 inputCount, u32 number)
      : IlInstruction(IlKind::PHI, opcode, 0), number_(number) {
    if (opcode == PhiOpcode::PHI_REG) setupOperands(arena, OperandShape().sources(inputCount, 1).destination(1));
    if (opcode == PhiOpcode::PHI_FLAG) setupOperands(arena, OperandShape().flagSources(inputCount).flagDestinations(1));
    for (u32& entry : sourceList()) entry = number;
    for (u32& entry : destinationList()) entry = number;
  }

  static bool isKind(IlKind kind) { return kind == IlKind::PHI; }
  PhiOpcode opcode() const { return static_cast<PhiOpcode>(subOpcode()); }
  // The number that was joined, before any renaming.
  u32 getRegister() const { return number_; }

 private:
  Status emit(KernelCodeEmitter&) const override { return STATUS_INVALID; }

  u32 number_;
};

}  // namespace norl3d
