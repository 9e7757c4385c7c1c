#pragma once

#include <algorithm>

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/compiler/passes/regalloc/value_table.h"

namespace norl3d {

// These call `visit(numbers, kind)` for each stretch of an instruction's operand lists that must lie in consecutive
// registers. The instruction may be const or not.

template <typename Instruction, typename Visit>
void forEachDestinationRun(Instruction& instruction, Visit&& visit) {
  for (u32 d = 0; d < instruction.flagDestinationCount(); ++d) {
    visit(instruction.destinationList().subspan(d, 1), ValueKind::FLAG);
  }
  for (u32 d = 0; d < instruction.registerDestinationCount(); ++d) {
    if (instruction.destination(d).span != 0) visit(instruction.destinationRegisters(d), ValueKind::REGISTER);
  }
}

template <typename Instruction, typename Visit>
void forEachSourceRun(Instruction& instruction, Visit&& visit) {
  // A split reads its source piece by piece, and the pieces that were dropped as dead may leave gaps.
  if (instruction.isSplitRegister()) {
    for (const DestinationOperand& piece : instruction.destinationOperands()) {
      if (piece.span != 0) visit(instruction.sourceList().subspan(piece.offset, piece.span), ValueKind::REGISTER);
    }
    return;
  }
  for (u32 i = 0; i < instruction.flagSourceCount(); ++i) {
    if (!instruction.isEmptyTrailingFlagSource(i)) visit(instruction.sourceList().subspan(i, 1), ValueKind::FLAG);
  }
  for (u32 i = 0; i < instruction.registerSourceCount(); ++i) {
    if (instruction.source(i).span != 0) visit(instruction.sourceRegisters(i), ValueKind::REGISTER);
  }
}

// A copy, split or join: entry k of its source list goes to entry k of its destination list.
inline bool isMove(const IlInstruction& instruction) {
  return instruction.isCopy() || instruction.isSplitRegister() || instruction.isJoinRegister();
}

// A move all of whose data is in place already.
inline bool isCoalescedCopy(const IlInstruction& instruction) {
  return isMove(instruction) && std::ranges::equal(instruction.sourceList(), instruction.destinationList());
}

}  // namespace norl3d
