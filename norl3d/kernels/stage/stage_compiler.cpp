/*
 * Runs one program through the IL, register allocation and native emission, once per dispatch
 * width, with a single emitter that is reset for each compile. compile() leaves code with resolved
 * jumps and remembers its register count by kind; finish() needs that count for the scheduler, so
 * it must come after compile() of the same kind. Dependency hints come before scheduling, and
 * compaction is last.
 */
#include "norl3d/kernels/stage/stage_compiler.h"

#include <algorithm>

#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/compiler/il/translator.h"
#include "norl3d/compiler/passes/pass_driver.h"
#include "norl3d/kernels/stage/payload_numbering.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {
namespace {

constexpr u32 dispatchWidthOf(KernelKind kind) {
  switch (kind) {
    case KernelKind::GS: return GEOMETRY_WIDTH;
    case KernelKind::PS16: return 16;
    case KernelKind::PS32: return 32;
    default: return 8;
  }
}

}  // namespace

// The emitter starts without a kernel buffer; each public method points it at the one it was given
// before using it.
StageCompiler::StageCompiler(const KernelTarget& target, const TokenProgram* program,
                             const BindingTableLayout& bindings, const CompileSettings& settings)
    : target_(target),
      program_(program),
      settings_(settings),
      emitter_(target.features, target.platform, target.limits, nullptr, program, bindings) {}

Status StageCompiler::compile(KernelKind kind, Translator& translator, Spilling spilling, KernelBuffer& code,
                              CompiledCode& out) {
  // Cleared first, so that every early return leaves `fits` false.
  out = {};
  if (program_ && !program_->getMainFunction()) return STATUS_INVALID;
  const KernelLimits& limits = target_.limits;
  const u32 units = unitsPerRegister(dispatchWidthOf(kind));
  // The budget is in the allocator's units, not in registers. The minimum is taken before the
  // multiplication, as the default setting of ~0u would overflow. With 2 units per register and a
  // limit of 128, the budget is 256.
  const RegisterBudget budget{.maxRegisters = std::min(settings_.maxRegisters, limits.maxGrfRegisters) * units,
                              .registerStep = limits.grfBlockSize * units,
                              .flagRegisters = settings_.flagRegisters,
                              .spillAllowed = spilling == Spilling::ALLOWED};
  std::unique_ptr<IlProgram> il;
  RegisterUsage usage;
  RETURN_IF_FAILED(buildIlProgram(program_, settings_.options, translator, il));
  RETURN_IF_FAILED(compileIlProgram(*il, translator, translator.layout(), limits, budget, usage));
  // Not fitting without spills is a success with no code: the caller sees `fits` false and turns
  // to another width.
  if (usage.noCode && !budget.spillAllowed) return STATUS_OK;

  // Drops the state of the width compiled before.
  emitter_.reset();
  emitter_.setKernelBuffer(&code);
  emitter_.setDispatchWidth(dispatchWidthOf(kind));
  if (program_ && kind != KernelKind::GS) setDepthFlags(translator);
  RETURN_IF_FAILED(emitProgramCode(*il, emitter_));
  RETURN_IF_FAILED(emitter_.resolveJumpTargets());

  // Back from units to registers, the measure that the facts and the scheduler take.
  registerCounts_[valueOf(kind)] = usage.registersUsed / units;
  out = {.fits = true,
         .registerCount = registerCounts_[valueOf(kind)],
         .scratchRows = translator.layout().getScratchRowTotal(),
         .callsAuxKernel = emitter_.isModeSetupEmitted(),
         .singleBlock = !il->hasSubroutines() && il->mainFunction().blocks.size() == 1};
  return STATUS_OK;
}

// In the worst case every function on the deepest chain of calls nests as deep as the deepest does.
void StageCompiler::setDepthFlags(const Translator& translator) {
  // A loop counts double against the limit. If that were 32, four nested loops at a call depth of
  // 4 would give 4 * 4 * 2 = 32 and still pass, while a call depth of 5 gives 40 and sets the
  // flag.
  constexpr u32 STACK_LEVELS_PER_LOOP = 2;
  const u32 calls = callDepthOf(*program_);
  const u32 limit = target_.limits.nestingUnit;
  emitter_.setDepthLimitExceeded(translator.maxConditionalDepth() * calls > limit);
  emitter_.setDoubleDepthLimitExceeded(translator.maxLoopDepth() * calls * STACK_LEVELS_PER_LOOP > limit);
}

// Sets the buffer again, since the emitter may have been pointed at another one since compile().
Status StageCompiler::finish(KernelKind kind, KernelBuffer& code) {
  emitter_.setKernelBuffer(&code);
  RETURN_IF_FAILED(emitter_.setDependencyControl());
  const u32 sourceInstructions = program_ ? program_->getTokenStream().getInstructionCount() : 0;
  RETURN_IF_FAILED(scheduleKernel({.platform = target_.platform,
                                   .kind = kind,
                                   .code = code.instructions(),
                                   .blockEnds = emitter_.blockEnds(dispatchWidthOf(kind)),
                                   .sourceInstructionCount = sourceInstructions,
                                   .registerCount = registerCounts_[valueOf(kind)]},
                                  settings_.options));
  return compact(code);
}

// Needs no kind, because only the scheduler asks for the width and the register count.
Status StageCompiler::finishInOrder(KernelBuffer& code) {
  emitter_.setKernelBuffer(&code);
  RETURN_IF_FAILED(emitter_.setDependencyControl());
  return compact(code);
}

// Usable by itself on a buffer, which is why it sets the buffer even though both finish functions
// already have.
Status StageCompiler::compact(KernelBuffer& code) {
  emitter_.setKernelBuffer(&code);
  return emitter_.finishCode();
}

}  // namespace norl3d
