/*
 * Moves the clamp of a plain saturating FMOV into the ALU instruction that computes its input,
 * then lets later readers use that result directly. One walk notes possible producers, matches
 * moves against them and renames sources, so it relies on meeting definitions before their uses.
 */
#include <numeric>

#include "norl3d/compiler/il/kinds/alu_instruction.h"
#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/liveness.h"
#include "norl3d/compiler/passes/optimisations.h"

namespace norl3d {
namespace {

bool isFloatMove(const IlInstruction& instruction) {
  return instruction.kind() == IlKind::ALU && instruction.as<IlAluInstruction>()->opcode() == AluOpcode::FMOV;
}

// Modifiers rule a move out because the clamp would come before them: -0.5 clamps to 0, but
// clamping 0.5 first and then negating leaves -0.5.
bool onlySaturates(const IlInstruction& instruction) {
  if (!isFloatMove(instruction) || instruction.isPredicated() || !instruction.getSaturate(0)) return false;
  const SourceOperand& source = instruction.source(0);
  return !source.negate && !source.abs && !source.collapsed && !source.scalar;
}

// A predicated write may leave old channels in the register, which a clamp on the instruction
// would miss.
bool canSaturate(const IlInstruction& instruction) {
  return instruction.kind() == IlKind::ALU && instruction.hasFloatResult() && !isFloatMove(instruction) &&
         !instruction.isPredicated() && instruction.destinationOperands().size() == 1;
}

}  // namespace

// A phi keeps its inputs. The FMOV that then stays clamps what is clamped already.
void propagateCopies(IlProgram& program) {
  bool hasCandidates = false;
  forEachInstruction(program, [&](const IlInstruction& instruction) { hasCandidates |= onlySaturates(instruction); });
  if (!hasCandidates) return;

  // Must precede the count, or a dead reader would make a result look shared.
  removeUnreadInstructions(program);
  const std::vector<u32> readCounts = countReads(program);
  const auto isReadOnce = [&](u32 number) { return readCounts[number] == 1; };
  std::vector<IlInstruction*> producers(program.numberCount);
  std::vector<u32> replacements(program.numberCount);
  std::iota(replacements.begin(), replacements.end(), 0u);

  forEachInstruction(program, [&](IlInstruction& instruction) {
    if (canSaturate(instruction)) {
      producers[instruction.getDestComponent(0)] = &instruction;
    } else if (onlySaturates(instruction)) {
      const std::span<const u32> source = instruction.sourceRegisters(0);
      IlInstruction* producer = producers[source[0]];
      // Any second reader would wrongly see the clamped value, so every register of the source
      // must be read just once.
      if (producer && instruction.sourceMatchesDestination(0, *producer, 0) &&
          std::ranges::all_of(source, isReadOnce)) {
        producer->setSaturate(0, true);
        for (u32 i = 0; i < source.size(); ++i) replacements[instruction.getDestComponent(0, i)] = source[i];
      }
    }
    // Comes after the match, which needs the original numbers that the counts refer to.
    for (u32& number : instruction.sourceList()) number = replacements[number];
  });
}

}  // namespace norl3d
