/*
 * Translates flow and subroutine tokens into IL, and builds the moves that spill and fill
 * registers. Flow tokens are tried first and whatever is left goes on to the subroutine
 * translation, which ignores opcodes it does not know. Loop and function labels come from virtual
 * queries that fail or give 0 in this base, so a stage with loops or functions has to supply them.
 * Spills and fills share one scratch generation counter.
 */
#include "norl3d/compiler/il/translator.h"

#include <algorithm>

#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/call_instruction.h"
#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/tokens/token_instruction.h"

namespace norl3d {
namespace {

bool hasSignedOperands(TokenOpcode opcode) {
  using enum TokenOpcode;
  constexpr TokenOpcode SIGNED_OPCODES[] = {
      COMPARE_SELECT_I, I_ADD,          I_DIVIDE,     I_MUL_ADD,        I_MAX, I_MIN, I_MUL,
      I_TO_F,           COMPARE_MASK_I, IF_COMPARE_I, DISCARD_COMPARE_I};
  return std::ranges::find(SIGNED_OPCODES, opcode) != std::end(SIGNED_OPCODES);
}

}  // namespace

// On platform 8 a step is 16 bytes for a block and 4 for a dword; on the others it is 1 for both.
u32 Translator::platformUnitSize(AccessUnit unit) const {
  constexpr u32 BLOCK_BYTES = 16;
  if (platform_ != PlatformId::P8) return 1;
  return unit == AccessUnit::BLOCK ? BLOCK_BYTES : sizeof(u32);
}

// The flags must differ: a source with both negate and absolute, or with neither, needs no fixup.
bool Translator::tokenNeedsFixup(const TokenInstruction& token, u32 source) const {
  return token.sources[source].negate != token.sources[source].absolute &&
         features_.has(Feature::FIX_INTEGER_SOURCE_MODIFIERS) && hasSignedOperands(token.opcode);
}

Status Translator::translateFlowInstruction(const TokenInstruction& token, IlInstructionList& list) {
  const auto flow = [&](FlowOpcode opcode) -> IlInstruction& {
    return list.add<IlFlowInstruction>(opcode, executionWidth_);
  };
  switch (token.opcode) {
    case TokenOpcode::ELSE: flow(FlowOpcode::ELSE); return STATUS_OK;
    case TokenOpcode::END_IF: flow(FlowOpcode::ENDIF); return STATUS_OK;
    case TokenOpcode::LOOP:
    case TokenOpcode::REPEAT:
      // The labels must be pushed before the start label is read. That label follows the LOOP
      // instruction, so the jump back from ENDLOOP does not run LOOP again.
      RETURN_IF_FAILED(pushLoopLabels());
      flow(FlowOpcode::LOOP);
      list.add<IlLabelInstruction>(loopStartLabel());
      return STATUS_OK;
    case TokenOpcode::END_LOOP:
      // The continue label stands before ENDLOOP, so that CONTINUE still reaches the jump back,
      // and the exit label stands after it, so that BREAK leaves the loop. The labels are popped
      // last because all three are read here.
      list.add<IlLabelInstruction>(loopContinueLabel());
      flow(FlowOpcode::ENDLOOP).setImmediate(0, loopStartLabel());
      list.add<IlLabelInstruction>(loopExitLabel());
      return popLoopLabels();
    case TokenOpcode::CONTINUE: flow(FlowOpcode::CONTINUE).setImmediate(0, loopContinueLabel()); return STATUS_OK;
    case TokenOpcode::BREAK: flow(FlowOpcode::BREAK).setImmediate(0, loopExitLabel()); return STATUS_OK;
    default: return translateSubroutineInstruction(token, list);
  }
}

Status Translator::translateSubroutineInstruction(const TokenInstruction& token, IlInstructionList& list) {
  const auto add = [&](CallOpcode opcode) -> IlInstruction& {
    if (usesLabelledFlow()) return list.add<IlCallInstructionP8>(opcode, executionWidth_, token.label);
    return list.add<IlCallInstruction>(opcode, executionWidth_, token.label);
  };
  u32 label = 0;
  if (token.opcode == TokenOpcode::CALL) {
    // The label is looked up before anything is added, so a failure leaves the list as it was.
    RETURN_IF_FAILED(getFunctionLabel(token.label, label));
    IlInstruction& call = add(CallOpcode::CALL);
    call.setImmediate(0, label);
    setReturnAddress(call, token.label);
  } else if (token.opcode == TokenOpcode::FUNCTION && !isMainFunction()) {
    RETURN_IF_FAILED(getFunctionLabel(token.label, label));
    list.add<IlLabelInstruction>(label);
    add(CallOpcode::FUNC);
  } else if (token.opcode == TokenOpcode::RETURN && !isMainFunction()) {
    // A call looks up the return slot by the callee's number and a return by its own function's
    // number, so both arrive at the same slot.
    setReturnAddress(add(CallOpcode::RET), currentFunctionNumber());
  }
  return STATUS_OK;
}

// A call or a return reads the whole stack, which keeps it alive; spare sources repeat the last register. On platform 8
// a function that cannot recurse has a slot of its own instead.
void Translator::setReturnAddress(IlInstruction& instruction, u32 function) const {
  const RegisterSlot slot = layout_.findAttribute(function);
  // With a stack of 3 registers from 40 on, five sources read 40, 41, 42, 42 and 42. The lower
  // bound of 1 keeps the subtraction from wrapping when there is no stack.
  const u32 last = std::max(layout_.ipStackRegisterCount, 1u) - 1;
  for (u32 k = 0; k < instruction.registerSourceCount(); ++k) {
    instruction.setSource(k, slot.reg != 0 ? slot.reg : layout_.ipStackRegister + std::min(k, last));
  }
  if (!usesLabelledFlow()) return;
  // The last immediate tells where the return address is: a component of the function's own slot,
  // or the marker for the stack.
  const u32 lastImmediate = static_cast<u32>(instruction.immediates().size()) - 1;
  instruction.setImmediate(lastImmediate, slot.reg != 0 ? slot.component : IlCallInstructionP8::RETURN_ON_STACK);
}

// The base cannot spill; a stage that can overrides these two and builds on addSpill and addFill.
Status Translator::buildSpill(IlInstructionList&, IlFlags, u32, u32, u32, IlInstruction*&) { return STATUS_INVALID; }

Status Translator::buildFill(IlInstructionList&, IlFlags, u32, u32, u32, IlInstruction*&) { return STATUS_INVALID; }

// The generation is bumped for fills as well as spills, before the move is added. Source 0 is the
// thread's header and immediate 0 the scratch row; the caller adds the register that is saved or
// restored.
IlMoveInstruction& Translator::addSpillAccess(IlInstructionList& list, MoveOpcode opcode, IlFlags flags, u32 count,
                                              u32 row) {
  bumpScratchGeneration(ScratchArea::SPILLS);
  auto& move = list.add<IlMoveInstruction>(opcode, executionWidth_, count);
  move.setSource(0, layout_.headerRegister);
  move.setImmediate(0, row);
  move.setFlags(flags);
  return move;
}

IlInstruction& Translator::addSpill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row) {
  IlMoveInstruction& spill = addSpillAccess(list, MoveOpcode::WRITEBLOCKSCRATCHREG_SPILL_I, flags, count, row);
  spill.setSource(1, firstRegister);
  return spill;
}

IlInstruction& Translator::addFill(IlInstructionList& list, IlFlags flags, u32 firstRegister, u32 count, u32 row) {
  IlMoveInstruction& fill = addSpillAccess(list, MoveOpcode::READBLOCKSCRATCHREG_FILL_I, flags, count, row);
  fill.setDestination(0, firstRegister);
  // The fill records the generation just bumped for it. If the counter stood at 4, a spill makes
  // it 5 and the next fill carries 6, so two fills of the same row never look alike.
  fill.setGeneration(ScratchArea::SPILLS, scratchGeneration(ScratchArea::SPILLS));
  return fill;
}

}  // namespace norl3d
