/*
 * Drives allocation from value numbers to final registers. Phi webs and copies are merged into
 * shared values first; then a loop colours the program, and on failure inserts spill code,
 * recomputes liveness and numbering, and tries again. On success the colouring's map is applied to
 * all operands, after which they name registers and no longer values.
 */
#include "norl3d/compiler/passes/regalloc/register_allocator.h"

#include "norl3d/compiler/passes/divergence.h"
#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/liveness.h"
#include "norl3d/compiler/passes/regalloc/coalescing.h"
#include "norl3d/compiler/passes/regalloc/colouring.h"
#include "norl3d/compiler/passes/regalloc/interference_builder.h"
#include "norl3d/compiler/passes/regalloc/spill_code.h"
#include "norl3d/compiler/passes/regalloc/value_numbering.h"
#include "norl3d/compiler/passes/verifier.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

// Far more than any compile that converges takes.
constexpr u32 MAX_ALLOCATION_CYCLES = 64;

// Solves liveness anew because the preceding rewrite left the live sets stale. The classes start
// with each number alone, so nothing is merged here beyond what `numberValues` does itself.
Status refreshValues(IlProgram& program, ValueTable& values) {
  solveLiveRegisters(program, ChannelNarrowing::ON);
  removeDeadInstructions(program);
  RegisterClasses classes(program.numberCount);
  return numberValues(program, classes, values);
}

// Raises the budget step by step until the registers suffice or the maximum is reached.
Colouring colourWithinBudget(const IlProgram& program, const ValueTable& values, const RegisterBudget& budget,
                             RegisterUsage& usage) {
  const InterferenceGraph graph = buildInterferenceGraph(program, values);
  const SpillRanks ranks = rankSpillCandidates(program);
  // A step of 0, the default, would divide by zero below and never raise the budget.
  const u32 step = std::max(budget.registerStep, 1u);
  const u32 leastNeeded = std::max({program.baseRegister, graph.registerPressure(), 1u});
  // With 37 registers needed, a step of 16 and a maximum of 100, the tries are 48, 64, 80, 96 and
  // 100.
  for (u32 registers = divideRoundingUp(leastNeeded, step) * step;; registers += step) {
    usage.registersUsed = std::min(registers, budget.maxRegisters);
    Colouring colouring = colourValues(graph, ranks, usage.registersUsed, budget.flagRegisters);
    // Flag overflow does not prolong the search, since more general registers add no flag
    // registers.
    if (!colouring.needMoreRegisters || usage.registersUsed == budget.maxRegisters) return colouring;
  }
}

void renameRegisters(IlProgram& program, const std::vector<u32>& registerMap) {
  forEachInstruction(program, [&](IlInstruction& instruction) {
    for (u32& number : instruction.sourceList()) number = registerMap[number];
    for (u32& number : instruction.destinationList()) number = registerMap[number];
  });
}

}  // namespace

Status allocateRegisters(IlProgram& program, Translator& translator, PayloadLayout& layout,
                         const RegisterBudget& budget, RegisterUsage& usage) {
  ValueTable values;
  RegisterClasses phiWebs(program.numberCount);
  joinPhiWebs(program, phiWebs);
  RETURN_IF_FAILED(numberValues(program, phiWebs, values));
  RETURN_IF_FAILED(coalesceValues(program, values));
  const bool oldFlagsMoved = maskOldFlagValues(program);
  // A copy reads all four channels; with the copies gone, more of them may be dead.
  if (oldFlagsMoved || program.narrowsChannels) RETURN_IF_FAILED(refreshValues(program, values));

  usage.flagRegistersUsed = budget.flagRegisters;
  for (u32 cycle = 0; cycle < MAX_ALLOCATION_CYCLES; ++cycle) {
    const Colouring colouring = colourWithinBudget(program, values, budget, usage);
    if (!colouring.needMoreRegisters && !colouring.flagOverflow) {
      // The check needs operands that still name values, so it precedes the renaming.
      assert(isSound(verifyAllocation(program, colouring.registerMap)));
      renameRegisters(program, colouring.registerMap);
      // Reloads exist only after a spilling cycle, and the elimination compares final register
      // numbers.
      if (cycle != 0) eliminateRedundantReloads(program, usage.registersUsed, budget.flagRegisters);
      return STATUS_OK;
    }
    usage.noCode |= colouring.needMoreRegisters;
    // This success leaves the operands unrenamed, so the caller has to look at `noCode`. Flag
    // overflow alone does not end here and goes on to spill.
    if (usage.noCode && !budget.spillAllowed) return STATUS_OK;
    // With nothing to spill, another cycle would meet the same program and fail again.
    if (colouring.spillSet.empty()) break;
    RETURN_IF_FAILED(insertSpillCode(program, translator, layout, values, colouring.spillSet));
    RETURN_IF_FAILED(refreshValues(program, values));
  }
  return STATUS_INVALID;
}

}  // namespace norl3d
