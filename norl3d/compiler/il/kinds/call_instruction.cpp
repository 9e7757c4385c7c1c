#include "norl3d/compiler/il/kinds/call_instruction.h"

#include "norl3d/compiler/il/kinds/kind_emitter.h"

namespace norl3d {

using namespace isa;

namespace {

// The return stack takes five registers, or nine on platform 8, twice that at the geometry width. Its pointer is a byte
// address in the register file.
constexpr u32 STACK_REGISTERS = 5;
constexpr u32 STACK_REGISTERS_P8 = 9;
constexpr i32 STACK_ENTRY_BYTES = 4;
// Platform 8's `call` writes two dwords, the return address and the channels that called, and `ret` reads both back.
constexpr i32 STACK_ENTRY_BYTES_P8 = 8;
constexpr u32 STACK_ADDRESS = 7;  // the element of a0 that the stack is reached through

class CallEmitter : KindEmitter {
 public:
  CallEmitter(const SubroutineInstructionBase& call, KernelCodeEmitter& code)
      : KindEmitter(call, code), opcode_(call.opcode()), word_(unmasked(1)) {}

  Status emit() const {
    switch (opcode_) {
      case CallOpcode::SETIPSTACK: word_.mov(stackPointer().uw(), firstStackEntry(STACK_ENTRY_BYTES)); break;
      case CallOpcode::CALL:
        push(STACK_ENTRY_BYTES);
        word_.add(indirect(STACK_ADDRESS).ud(), ip().ud(), immUD(2 * INSTRUCTION_BYTES));
        word_.jmpi(Label{il_.getImmediate(0)});
        break;
      case CallOpcode::FUNC: return switchMaskStacks(true);
      case CallOpcode::RET:
        RETURN_IF_FAILED(switchMaskStacks(false));
        word_.add(a0(STACK_ADDRESS).w(), stackPointer().w(), immW(-STACK_ENTRY_BYTES));
        moveStackPointer(-STACK_ENTRY_BYTES);
        word_.mov(ip(), indirect(STACK_ADDRESS).ud().scalar());
        break;
    }
    return status();
  }

  Status emitP8() const {
    switch (opcode_) {
      case CallOpcode::SETIPSTACK:
        plain(1).mov(stackPointer().uw().at(0), firstStackEntry(STACK_ENTRY_BYTES_P8));
        break;
      case CallOpcode::CALL:
        if (returnsOnStack()) push(STACK_ENTRY_BYTES_P8);
        plain(1).call(returnAddress(), Label{il_.getImmediate(0)});
        break;
      case CallOpcode::FUNC: break;
      case CallOpcode::RET: emitReturnP8(); break;
    }
    return status();
  }

 private:
  NativeOperand stackPointer() const { return general(il_.getSourceComponent(0)); }

  // The first entry lies one entry above the dword of the pointer; on platform 8 that keeps each inside one register.
  NativeOperand firstStackEntry(i32 entryBytes) const {
    return immUD(addressOf(il_.getImmediate(0)) + static_cast<u32>(entryBytes));
  }

  void moveStackPointer(i32 bytes) const { word_.add(stackPointer().w(), stackPointer().w(), immW(bytes)); }

  // Leaves the address of the new entry in a0.
  void push(i32 entryBytes) const {
    word_.mov(a0(STACK_ADDRESS), stackPointer().uw());
    moveStackPointer(entryBytes);
  }

  // A function whose nesting might overflow the mask stacks has them saved on entry and restored on return.
  Status switchMaskStacks(bool entering) const {
    const bool conditionals = code_.depthLimitExceeded();
    const bool loops = code_.doubleDepthLimitExceeded();
    if (!conditionals && !loops) return STATUS_OK;
    return code_.emitModeSetup({.ifStack = conditionals, .loopStack = loops, .restore = !entering, .oneLevel = true});
  }

  bool returnsOnStack() const { return il_.immediates().back() == IlCallInstructionP8::RETURN_ON_STACK; }

  NativeOperand returnAddress() const {
    return returnsOnStack() ? indirect(STACK_ADDRESS).d()
                            : general(il_.getSourceComponent(0), il_.immediates().back()).d();
  }

  // Channels that have not reached this return run on behind it, and need their stack entry back.
  void emitReturnP8() const {
    if (returnsOnStack()) {
      moveStackPointer(-STACK_ENTRY_BYTES_P8);
      word_.mov(a0(STACK_ADDRESS), stackPointer().uw());
    }
    plain(1).ret(returnAddress().region(2, 2, 1));
    if (returnsOnStack()) moveStackPointer(STACK_ENTRY_BYTES_P8);
  }

  CallOpcode opcode_;
  Assembler word_;
};

}  // namespace

SubroutineInstructionBase::SubroutineInstructionBase(IlArena& arena, IlKind kind, CallOpcode opcode, u32 executionWidth,
                                                     u32 target, u32 stackSources, u32 callImmediates)
    : IlInstruction(kind, opcode, executionWidth, il_trait::SIDE_EFFECT | il_trait::NO_COLLAPSE), target_(target) {
  switch (opcode) {
    case CallOpcode::SETIPSTACK: setupOperands(arena, OperandShape().source(1).immediates(1)); break;
    case CallOpcode::CALL:
      addTraits(il_trait::CALL);
      setupOperands(arena, OperandShape().sources(stackSources, 1).immediates(callImmediates));
      break;
    case CallOpcode::FUNC: setupOperands(arena, OperandShape()); break;
    case CallOpcode::RET: setupOperands(arena, OperandShape().sources(stackSources, 1).immediates(1)); break;
  }
}

IlCallInstruction::IlCallInstruction(IlArena& arena, CallOpcode opcode, u32 executionWidth, u32 target)
    : SubroutineInstructionBase(arena, IlKind::CALL, opcode, executionWidth, target,
                                STACK_REGISTERS * unitsPerRegister(executionWidth), 1) {}

Status IlCallInstruction::emit(KernelCodeEmitter& emitter) const { return CallEmitter(*this, emitter).emit(); }

IlCallInstructionP8::IlCallInstructionP8(IlArena& arena, CallOpcode opcode, u32 executionWidth, u32 target)
    : SubroutineInstructionBase(arena, IlKind::CALL_P8, opcode, executionWidth, target,
                                STACK_REGISTERS_P8 * unitsPerRegister(executionWidth), 2) {}

Status IlCallInstructionP8::emit(KernelCodeEmitter& emitter) const { return CallEmitter(*this, emitter).emitP8(); }

}  // namespace norl3d
