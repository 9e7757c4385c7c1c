#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/optimisations.h"
#include "norl3d/compiler/passes/regalloc/operand_runs.h"
#include "norl3d/compiler/passes/ssa.h"

namespace norl3d {
namespace {

bool isReplicate(const IlInstruction& instruction) {
  return instruction.isReplicateComponent() || instruction.isReplicateVector();
}

// Moves must take whole registers, and the indirect inputs are found by their addresses.
bool canReadCollapsed(const IlInstruction& instruction) {
  return instruction.acceptsCollapse() && !isMove(instruction) && !instruction.isInputLookupTable() &&
         !instruction.isIndirectInputLoad();
}

}  // namespace

void foldReplicates(IlProgram& program, const PinnedNumbers& pinned) {
  std::vector<const IlInstruction*> replicates(program.numberCount);
  forEachInstruction(program, [&](IlInstruction& instruction) {
    if (isReplicate(instruction)) {
      if (pinned.containsAny(instruction.sourceList())) return;
      for (const u32 result : instruction.destinationList()) replicates[result] = &instruction;
      return;
    }
    if (!canReadCollapsed(instruction)) return;
    for (u32 i = 0; i < instruction.ownRegisterSourceCount(); ++i) {
      const IlInstruction* replicate =
          instruction.source(i).span != 0 ? replicates[instruction.getSourceComponent(i)] : nullptr;
      if (!replicate) continue;
      if (replicate->isReplicateComponent()) {
        instruction.collapseSource(i, replicate->getSourceComponent(0), replicate->source(0).element);
      } else {
        instruction.collapseSourceVector(i, replicate->getSourceComponent(0), replicate->source(0).element);
      }
    }
  });
}

}  // namespace norl3d
