#pragma once

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

enum class InitRegOpcode : u8 { INITREG = 0, INITFLAG = 1 };

// Declares that a run of registers, or a flag, is defined from here on, whatever it holds. Emits nothing.
class IlInitRegInstruction final : public IlInstruction {
 public:
  IlInitRegInstruction(IlArena& arena, InitRegOpcode opcode, u32 span = 1)
      : IlInstruction(IlKind::INIT_REG, opcode, 0, il_trait::MESSAGE_RESULT) {
    if (opcode == InitRegOpcode::INITREG) setupOperands(arena, OperandShape().destination(span));
    if (opcode == InitRegOpcode::INITFLAG) setupOperands(arena, OperandShape().flagDestinations(1));
  }

  static bool isKind(IlKind kind) { return kind == IlKind::INIT_REG; }
  InitRegOpcode opcode() const { return static_cast<InitRegOpcode>(subOpcode()); }

 private:
  Status emit(KernelCodeEmitter&) const override { return STATUS_OK; }
};

// Marks the next native instruction as the target of the jumps that name this label.
class IlLabelInstruction final : public IlInstruction {
 public:
  IlLabelInstruction(IlArena& arena, u32 label) : IlInstruction(IlKind::LABEL, 0, 0) {
    setupOperands(arena, OperandShape().immediates(1));
    setImmediate(0, label);
  }

  static bool isKind(IlKind kind) { return kind == IlKind::LABEL; }
  u32 label() const { return getImmediate(0); }

 private:
  Status emit(KernelCodeEmitter& emitter) const override;
};

}  // namespace norl3d
