#include "norl3d/compiler/passes/pass_driver.h"

#include "norl3d/compiler/il/kernel_code_emitter.h"
#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/compiler/il/translator.h"
#include "norl3d/compiler/passes/divergence.h"
#include "norl3d/compiler/passes/liveness.h"
#include "norl3d/compiler/passes/message_registers.h"
#include "norl3d/compiler/passes/optimisations.h"
#include "norl3d/compiler/passes/regalloc/register_allocator.h"
#include "norl3d/compiler/passes/ssa.h"
#include "norl3d/compiler/passes/verifier.h"
#include "norl3d/core/kernel_limits.h"

namespace norl3d {
namespace {

// Leaves the live sets valid, no dead code, and a definition for everything that is read.
void refresh(IlProgram& program, ChannelNarrowing narrowing) {
  solveLiveRegisters(program, narrowing);
  removeDeadInstructions(program);
  insertInitInstructions(program);
}

void buildSsaForm(IlProgram& program, const PayloadLayout& layout) {
  refresh(program, ChannelNarrowing::OFF);
  constructSsa(program);
  if (program.options.has(CompileOption::LOWER_SCALAR_CONSTANT_LOADS)) lowerScalarConstantLoads(program, layout);
  if (program.hasSubroutines()) {
    // Most of what subroutines were made to hand over is never read.
    refresh(program, ChannelNarrowing::OFF);
    foldMoves(program);
  }
  assert(isSound(verifySsaForm(program)));
}

Status optimise(IlProgram& program, const PinnedNumbers& pinned, const KernelLimits& limits) {
  using enum CompileOption;
  const CompileOptions options = program.options;
  // Translators move every operand through staging registers. Without those copies the program is a third as long.
  forwardCopies(program, pinned);
  removeUnreadInstructions(program);

  if (options.has(MERGE_DIRECT_CONSTANT_LOADS)) mergeConstantLoads(program, pinned, limits, ConstantLoadForm::DIRECT);
  if (options.has(FOLD_REPLICATES)) foldReplicates(program, pinned);
  assert(isSound(verifySsaForm(program)));
  if (options.has(ELIMINATE_COMMON_SUBEXPRESSIONS)) RETURN_IF_FAILED(eliminateCommonSubexpressions(program, pinned));
  if (options.has(PROPAGATE_COPIES)) propagateCopies(program);
  // Only now do equal indices have equal numbers.
  if (options.has(MERGE_INDEXED_CONSTANT_LOADS)) mergeConstantLoads(program, pinned, limits, ConstantLoadForm::INDEXED);
  if (options.has(FOLD_REPLICATES)) foldReplicates(program, pinned);
  assert(isSound(verifySsaForm(program)));
  return STATUS_OK;
}

// From here on instructions stay in their blocks and what crosses blocks stays as it is, so the live sets hold.
void prepareAllocation(IlProgram& program, const PinnedNumbers& pinned, const KernelLimits& limits,
                       const RegisterBudget& budget) {
  refresh(program, ChannelNarrowing::ON);
  maskFlagCopies(program);
  if (program.options.has(CompileOption::REORDER_FOR_LATENCY)) reorderForLatency(program, pinned, budget.maxRegisters);
  assignMessageRegisters(program, pinned, limits.maxMessageRegisters, budget.spillAllowed);
  assert(isSound(verifySsaForm(program)));
}

}  // namespace

Status compileIlProgram(IlProgram& program, Translator& translator, PayloadLayout& layout, const KernelLimits& limits,
                        const RegisterBudget& budget, RegisterUsage& usage) {
  usage = {};
  program.executionWidth = translator.executionWidth();
  program.span = layout.span;
  program.baseRegister = layout.payloadRegisterCount;
  program.numberCount = std::max({program.numberCount, program.baseRegister, 1u});

  return catchOutOfMemory([&] {
    buildSsaForm(program, layout);
    const PinnedNumbers pinned(program);
    RETURN_IF_FAILED(optimise(program, pinned, limits));
    prepareAllocation(program, pinned, limits, budget);
    return allocateRegisters(program, translator, layout, budget, usage);
  });
}

Status emitProgramCode(const IlProgram& program, KernelCodeEmitter& emitter) {
  return catchOutOfMemory([&] {
    emitter.clearBlockEnds();
    for (const IlFunction& function : program.functions) {
      for (const IlBlock& block : function.blocks) {
        for (const IlInstruction* instruction : block.instructions) {
          RETURN_IF_FAILED(instruction->emitNativeCode(emitter));
        }
        emitter.recordBlockEnd();
      }
    }
    return STATUS_OK;
  });
}

}  // namespace norl3d
