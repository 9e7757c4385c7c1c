#pragma once

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

// Register source 0 is the stack pointer; the further sources of CALL and RET keep the stack's registers alive.
enum class CallOpcode : u8 {
  SETIPSTACK = 41,  // immediate 0: the first register of the stack
  CALL,             // immediate 0: the callee's label
  FUNC,
  RET,
};

// What the middle end sees of the subroutine instructions of every platform.
class SubroutineInstructionBase : public IlInstruction {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::CALL || kind == IlKind::CALL_P8; }

  CallOpcode opcode() const { return static_cast<CallOpcode>(subOpcode()); }
  // The number of the function that is called, entered or left.
  u32 getCallTarget() const { return target_; }
  bool isFunc() const { return opcode() == CallOpcode::FUNC; }
  bool isRet() const { return opcode() == CallOpcode::RET; }

 protected:
  SubroutineInstructionBase(IlArena& arena, IlKind kind, CallOpcode opcode, u32 executionWidth, u32 target,
                            u32 stackSources, u32 callImmediates);

 private:
  u32 target_;
};

// Subroutines on platforms 3 to 7, whose return addresses are kept on a stack in the general registers.
class IlCallInstruction final : public SubroutineInstructionBase {
 public:
  IlCallInstruction(IlArena& arena, CallOpcode opcode, u32 executionWidth, u32 target = 0);

  static bool isKind(IlKind kind) { return kind == IlKind::CALL; }

 private:
  Status emit(KernelCodeEmitter& emitter) const override;
};

// Subroutines on platform 8. The last immediate of CALL and RET is the element of register source 0 that holds the
// return address, or RETURN_ON_STACK for a function that may recurse.
class IlCallInstructionP8 final : public SubroutineInstructionBase {
 public:
  static constexpr u32 RETURN_ON_STACK = 0xFFFFFFFF;

  IlCallInstructionP8(IlArena& arena, CallOpcode opcode, u32 executionWidth, u32 target = 0);

  static bool isKind(IlKind kind) { return kind == IlKind::CALL_P8; }

 private:
  Status emit(KernelCodeEmitter& emitter) const override;
};

}  // namespace norl3d
