/*
 * Keeps the values of channels that are not running from being overwritten. Two predicates tell
 * which instructions may write beyond the running channels, and heldAcrossCalls() collects what
 * waiting channels need while a subroutine runs. The other two passes reroute flag values through
 * a fresh register in divergent blocks. All of this rests on resume blocks and liveness, which
 * must be up to date beforehand.
 */
#include "norl3d/compiler/passes/divergence.h"

#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/number_set.h"

namespace norl3d {
namespace {

bool isMaskedMove(MoveOpcode opcode) {
  using enum MoveOpcode;
  return opcode == COPYREG || opcode == FLAGTOREG || opcode == REGTOFLAG || opcode == REPLICATECOMPONENT ||
         opcode == REPLICATEVECTOR;
}

// Whether a waiting channel, or one that sits out a call of the block, may still need what the block writes into
// `flag`.
bool waitingChannelsMayNeed(const IlBlock& block, u32 flag) {
  // Errs towards yes: a call anywhere in the block counts, even one ahead of the write.
  return std::ranges::find(block.liveOut, flag) != block.liveOut.end() ||
         std::ranges::any_of(block.instructions, &IlInstruction::isCall);
}

}  // namespace

// Only what is known to write lane by lane is trusted. Responses to messages and the scratch registers of the longer
// expansions are not.
bool mayWriteInactiveChannels(const IlInstruction& instruction, const IlProgram& program) {
  // Tested first, so that an initialisation passes whatever its mask or width.
  if (instruction.isInitRegister()) return false;
  if (instruction.isNoMask() || instruction.isNoCMask() || instruction.executionWidth() != program.executionWidth) {
    return true;
  }
  // Flag destinations come first in the list and are skipped, as their span is not that of a
  // full-width register value.
  for (const DestinationOperand& operand :
       instruction.destinationOperands().subspan(instruction.flagDestinationCount())) {
    if (operand.span != program.span) return true;
  }
  switch (instruction.kind()) {
    case IlKind::MOVE: return !isMaskedMove(instruction.as<IlMoveInstruction>()->opcode());
    case IlKind::COMPARE: return instruction.hasSideEffect();  // a discard works on whole flags and words
    case IlKind::SPLIT_REG:
    case IlKind::ALU:
    case IlKind::ALU_NODE:
    case IlKind::COMPARE_NODE: return false;
    // A kind not listed here counts as writing everywhere, so a new one must be added above to be
    // treated as masked.
    default: return true;
  }
}

bool writesWholeRegisters(const IlInstruction& instruction) {
  const auto* move = instruction.as<IlMoveInstruction>();
  if (!move) return instruction.kind() == IlKind::PIXEL_SETUP;
  return move->opcode() == MoveOpcode::LOADBLOCKCONSTANT_I || move->opcode() == MoveOpcode::LOADBLOCKCONSTANT ||
         move->isTwoOffsetLoad() || move->isInputLookupTable();
}

// Channels waiting at a resume block sit out the call, so whatever is live into that block must
// survive the callee. The union stays sorted, and is empty without subroutines.
NumberList heldAcrossCalls(const IlProgram& program) {
  NumberList held;
  if (!program.hasSubroutines()) return held;
  for (const IlFunction& function : program.functions) {
    for (const IlBlock& block : function.blocks) {
      if (std::ranges::none_of(block.instructions, &IlInstruction::isCall)) continue;
      for (const u32 resume : block.resumeBlocks) uniteSorted(held, function.blocks[resume].liveIn);
    }
  }
  return held;
}

void maskFlagCopies(IlProgram& program) {
  for (IlFunction& function : program.functions) {
    for (IlBlock& block : function.blocks) {
      if (!function.isDivergent(block)) continue;
      std::vector<IlInstruction*>& code = block.instructions;
      for (std::size_t at = 0; at < code.size(); ++at) {
        // Refers to the instruction, not to its slot, so it can still be read after the slot is
        // overwritten and the vector grows.
        const IlInstruction& copy = *code[at];
        if (!hasOpcode(copy, MoveOpcode::COPYFLAG)) continue;
        const u32 flag = copy.getDestFlag(0);
        if (!waitingChannelsMayNeed(block, flag)) continue;
        const u32 home = program.takeNumbers(program.span);
        code[at] = &createFlagRestore(program, function, flag, home);
        // A copy at 4 becomes a save at 4 and a restore at 5. `at` ends on the restore, and the
        // loop goes on at 6.
        code.insert(code.begin() + at++, &createFlagSave(program, function, home, copy.getSourceFlag(0)));
      }
    }
  }
}

// A writer that merges an old value from another flag would replace the bits of waiting channels
// in its own flag. The old value is therefore brought into that flag first, and the writer then
// merges with the flag itself. This gives the flag a second writer, so it no longer has a single
// definition. The result tells whether code was added.
bool maskOldFlagValues(IlProgram& program) {
  bool changed = false;
  for (IlFunction& function : program.functions) {
    for (IlBlock& block : function.blocks) {
      if (!function.isDivergent(block)) continue;
      std::vector<IlInstruction*>& code = block.instructions;
      for (std::size_t at = 0; at < code.size(); ++at) {
        IlInstruction& writer = *code[at];
        for (u32 d = 0; d < writer.trailingFlagSourceCount(); ++d) {
          const u32 i = writer.getTrailingFlagSourceIndex(d);
          const u32 flag = writer.getDestFlag(d);
          if (writer.isEmptyTrailingFlagSource(i) || writer.getSourceFlag(i) == flag) continue;
          if (!waitingChannelsMayNeed(block, flag)) continue;
          const u32 home = program.takeNumbers(program.span);
          // Both insertions advance `at`, so it still points at the writer: from 4 it moves to 6,
          // with the save at 4 and the restore at 5.
          code.insert(code.begin() + at++, &createFlagSave(program, function, home, writer.getSourceFlag(i)));
          code.insert(code.begin() + at++, &createFlagRestore(program, function, flag, home));
          // Source and destination now agree, so another run would leave this operand alone.
          writer.setSourceFlag(i, flag);
          changed = true;
        }
      }
    }
  }
  return changed;
}

}  // namespace norl3d
