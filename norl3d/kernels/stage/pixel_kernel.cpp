#include "norl3d/kernels/stage/pixel_kernel.h"

#include <algorithm>

#include "norl3d/compiler/translators/pixel/pixel_translator.h"
#include "norl3d/kernels/stage/payload_numbering.h"
#include "norl3d/kernels/stage/pixel_payload.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

// The pixel kernel of platforms 3 to 7: one program, compiled for each dispatch width that suits it.
class PsKernelP3467 final : public PsKernel {
 public:
  PsKernelP3467(const KernelTarget& target, const FragmentTokenProgram& program, const PsKernelKey& key,
                const PixelCompileSettings& settings)
      : PsKernel(target), program_(program), key_(key), settings_(settings) {}

  ProgramExcess excess() const { return excess_; }

 private:
  Status build() override {
    facts_.bindings = programBindings(program_, facts_.bindings.base);
    computeFlags();
    PixelCodes codes;
    RETURN_IF_FAILED(buildWidths(codes));
    facts_.bindingTableEntryCount = pixelBindingTableEntryCount(facts_.bindings, program_);
    RETURN_IF_FAILED(takePixelScratch(target(), codes, facts_, excess_));
    inputReadOffset_ = facts_.urbReadOffset;  // z and w are the first planes that are read
    return assemble(codes);
  }

  void computeFlags() {
    const bool unitAllowsBoth = !target().features.has(Feature::NO_PIXEL_KILL_OR_DEPTH);
    pixelFacts_.writesDepth = unitAllowsBoth && program_.writesDepth();
    pixelFacts_.usesDiscard = unitAllowsBoth && program_.usesDiscard();
    const bool fogsByDepth = key_.fog.enabled && key_.fog.mode != FogMode::NONE && key_.fog.source == FogSource::DEPTH;
    pixelFacts_.usesSourceDepth = program_.hasPositionInput() || (fogsByDepth && !pixelFacts_.writesDepth);
  }

  // The two halves of 32-wide code share one channel mask, so they cannot branch apart.
  Status buildWidths(PixelCodes& codes) {
    AllowedWidths allowed;
    RETURN_IF_FAILED(findAllowedWidths(program_, key_.samplers, allowed));
    allowed.simd32 = allowed.simd32 && !program_.hasFlowControl();
    StageCompiler compiler(target(), &program_, facts_.bindings, settings_);
    const auto compileWidth = [&](const PixelWidth& width, Spilling spilling, PixelCode& code) {
      return compile(compiler, width, spilling, code);
    };
    // With more registers than its share, a thread of 32 pixels would keep other threads from running.
    const KernelLimits& limits = target().limits;
    const u32 registers = limits.registersPerThread() - limits.registersPerThread() % limits.grfBlockSize;
    return compilePixelWidths(allowed, {registers, pixelScratchRowLimit(target())}, settings_, compileWidth, codes);
  }

  Status compile(StageCompiler& compiler, const PixelWidth& width, Spilling spilling, PixelCode& code) {
    PixelCompileLayout layout(width.halves, width.span, layoutCountsOf(program_));
    takePixelPayload(layout, program_, key_, pixelFacts_.usesSourceDepth, target().limits, facts_);
    if (!unitCanDispatch(width)) return STATUS_OK;
    numberPixelRegisters(layout, program_);
    PixelTranslatorP3467 translator(target().features, target().platform, layout, program_, key_);
    RETURN_IF_FAILED(compiler.compile(width.kind, translator, spilling, code.buffer, code.compiled));
    facts_.surfaceFlag |= code.compiled.callsAuxKernel;
    return code.exists() ? compiler.finish(width.kind, code.buffer) : STATUS_OK;
  }

  bool unitCanDispatch(const PixelWidth& width) const {
    constexpr u32 LIMITED_FIXED_REGISTERS = 15;
    return width.halves == 1 || !target().features.has(Feature::LIMIT_SIMD32_PAYLOAD) ||
           facts_.dispatchGrfStart * width.halves <= LIMITED_FIXED_REGISTERS;
  }

  // A register count in the common facts is what tells the unit that there is only one entry point.
  Status assemble(const PixelCodes& codes) {
    if (target().platform == PlatformId::P7) return assembleAligned(target(), codes, getKernelBuffer(), pixelFacts_);
    RETURN_IF_FAILED(assembleBehindDispatchPrologue(target(), codes, getKernelBuffer(), pixelFacts_));
    facts_.grfRegisterCount =
        std::max({pixelFacts_.simd8.grfCount, pixelFacts_.simd16.grfCount, pixelFacts_.simd32.grfCount});
    return STATUS_OK;
  }

  // Valid only while the kernel is built.
  const FragmentTokenProgram& program_;
  const PsKernelKey& key_;
  const PixelCompileSettings& settings_;
  ProgramExcess excess_ = ProgramExcess::NONE;
};

bool hasPsKernelP3467(PlatformId platform) { return hasNativeInstructionSet(platform) && platform != PlatformId::P8; }

}  // namespace

Status createPsKernel(const KernelTarget& target, const FragmentTokenProgram* program, const PsKernelKey& key,
                      const PixelCompileSettings& settings, RefPtr<PsKernel>& out, ProgramExcess& excess) {
  out.reset();
  excess = ProgramExcess::NONE;
  if (!hasPsKernelP3467(target.platform)) return STATUS_UNSUPPORTED_PLATFORM;
  if (!program || !program->getMainFunction()) return STATUS_INVALID;
  return buildPixelKernel<PsKernelP3467>(out, excess, target, *program, key, settings);
}

Status createPsKernel(const KernelTarget& target, const FragmentTokenProgram* program, const PsKernelKey& key,
                      RefPtr<PsKernel>& out, ProgramExcess& excess) {
  return createPsKernel(target, program, key, {}, out, excess);
}

Status createPsKernel(const KernelTarget& target, const FragmentTokenProgram* program, const PsKernelKey& key,
                      RefPtr<PsKernel>& out) {
  return createPsKernel(target, program, key, {}, out);
}

u32 pixelBindingTableEntryCount(const BindingTableLayout& bindings, const FragmentTokenProgram& program) {
  u32 colors = 0;
  for (const u32 output : program.getOutputSet()) colors += program.getOutputSet()[output].has(DeclarationKind::COLOR);
  return bindings.programEnd() + std::max(colors, 1u);
}

namespace {

constexpr u32 LINEAR_STEP = 1024;
constexpr u32 LINEAR_STEPS = 16;

bool countsScratchInSteps(const KernelTarget& target) { return target.features.has(Feature::LINEAR_SCRATCH_SIZE); }

}  // namespace

// No unit takes more than the chip's largest size, and one that counts in steps has four bits for the count. A size
// beyond what the unit can be told would reach it as a smaller one, and its threads would share their scratch.
u32 pixelScratchRowLimit(const KernelTarget& target) {
  return (countsScratchInSteps(target) ? LINEAR_STEPS * LINEAR_STEP : target.limits.scratchSizeMax) /
         target.limits.registerBytes;
}

std::optional<u32> pixelScratchSize(const KernelTarget& target, u32 rows) {
  if (rows > pixelScratchRowLimit(target)) return std::nullopt;
  const u32 needed = rows * target.limits.registerBytes;
  return countsScratchInSteps(target) ? alignUp(needed, LINEAR_STEP) : target.roundScratchSize(needed);
}

Status takePixelScratch(const KernelTarget& target, const PixelCodes& codes, KernelFacts& facts,
                        ProgramExcess& excess) {
  const std::optional<u32> size = pixelScratchSize(target, codes.scratchRows());
  if (!size) {
    excess = ProgramExcess::SCRATCH_SPACE;
    return STATUS_INVALID;
  }
  facts.scratchSize = *size;
  return STATUS_OK;
}

}  // namespace norl3d
