/*
 * Compiles a fragment program into platform 8's pixel kernel, with separate code for each dispatch
 * width that is kept. The kernel first gathers from the program and the state key what the chip
 * must deliver, in pixelFacts_. Each width then numbers its own payload from those facts and is
 * translated and compiled, and at the end the codes are assembled into one buffer. facts_ and
 * pixelFacts_ are shared by all widths, so what a width writes there must either come out the same
 * for each or accumulate.
 */
#include "norl3d/kernels/p8/ps_kernel_p8.h"

#include "norl3d/compiler/translators/pixel/pixel_translator_p8.h"
#include "norl3d/core/device_limits.h"
#include "norl3d/kernels/p8/payload_p8.h"
#include "norl3d/kernels/stage/payload_numbering.h"
#include "norl3d/kernels/stage/pixel_kernel.h"
#include "norl3d/kernels/stage/pixel_payload.h"
#include "norl3d/mlib/set_bits.h"

namespace norl3d {
namespace {

using Layout = PixelCompileLayout;
using Mode = InterpolationMode;

// One program, compiled for each dispatch width that suits it. The chip enters each at its own address.
class CompiledPsKernelP8 final : public PsKernelP8 {
 public:
  CompiledPsKernelP8(const KernelTarget& target, const FragmentTokenProgram& program, const PixelStateKeyP8& key,
                     const PixelCompileSettings& settings)
      : PsKernelP8(target), program_(program), key_(key), settings_(settings) {}

  // Set by build() when it takes the scratch memory, so it has no news before that; a build that
  // fails earlier leaves it at NONE.
  ProgramExcess excess() const { return excess_; }

 private:
  Status build() override {
    facts_.bindings = programBindings(program_, facts_.bindings.base);
    // Both analyses must finish before a width is compiled, because takeFixedRegisters() reserves
    // payload registers by the facts they set.
    RETURN_IF_FAILED(analyzeInputs());
    analyzeDepthAndFog();
    PixelCodes codes;
    RETURN_IF_FAILED(buildWidths(codes));
    facts_.bindingTableEntryCount = pixelBindingTableEntryCount(facts_.bindings, program_);
    RETURN_IF_FAILED(takePixelScratch(target(), codes, facts_, excess_));
    return assembleAligned(target(), codes, getKernelBuffer(), pixelFacts_);
  }

  Status analyzeInputs() {
    for (const u32 index : program_.getInputSet()) {
      const Declaration input = program_.getInputSet()[index];
      // The check relies on the order of the enumerators: a mode outside this range makes the
      // whole build fail.
      if (input.mode < Mode::SHADE_MODE || input.mode > Mode::LINEAR_CENTROID) return STATUS_INVALID;
      requestBarycentrics(input.mode);
      const ChannelMask position = input.channelsOf(DeclarationKind::POSITION);
      // Accumulates, since several inputs may each carry some channels of the position.
      pixelFacts_.usesSourceDepth |= hasChannel(position, CHANNEL_Z);
      pixelFacts_.usesSourceW |= hasChannel(position, CHANNEL_W);
    }
    return STATUS_OK;
  }

  // Where the shade modes decide, both plain sets come, and a centroid set that one of them names.
  void requestBarycentrics(Mode mode) {
    // A mode outside the barycentric range is valid here but needs no set, so it adds nothing.
    // Asking twice for the same mode sets the same bit again and does no harm.
    const auto request = [&](Mode resolved) {
      if (resolved < Mode::PERSPECTIVE || resolved > Mode::LINEAR_CENTROID) return;
      pixelFacts_.barycentricModes |= 1u << Layout::barycentricModeOf(resolved);
    };
    if (mode != Mode::SHADE_MODE) return request(mode);
    const auto& [color, fog, texCoord] = key_.shadeModes;
    for (const Mode resolved : {Mode::PERSPECTIVE, Mode::LINEAR, color, fog, texCoord}) request(resolved);
  }

  // The chip's own depth is requested when it is needed and the program does not compute one. So a
  // program that writes depth requests it just where the target has NO_PIXEL_KILL_OR_DEPTH, and
  // one that does not write depth requests it when fog is computed from depth. The |= keeps what
  // analyzeInputs() already asked for.
  void analyzeDepthAndFog() {
    const FogKey& fog = key_.fog;
    const bool computesFog = fog.enabled && fog.mode != FogMode::NONE;
    const bool needsDepth = program_.writesDepth() || (computesFog && fog.source == FogSource::DEPTH);
    const bool computesDepth = program_.writesDepth() && !target().features.has(Feature::NO_PIXEL_KILL_OR_DEPTH);
    pixelFacts_.writesDepth = program_.writesDepth();
    pixelFacts_.usesDiscard = program_.usesDiscard();
    pixelFacts_.usesSourceDepth |= needsDepth && !computesDepth;
    pixelFacts_.usesSourceW |= computesFog && fog.source == FogSource::W;
    // Tests fog.enabled alone, so the sets are requested even when the fog mode is NONE.
    if (fog.enabled) requestBarycentrics(Mode::SHADE_MODE);
  }

  Status buildWidths(PixelCodes& codes) {
    AllowedWidths allowed;
    RETURN_IF_FAILED(findAllowedWidths(program_, key_.samplers, allowed));
    StageCompiler compiler(target(), &program_, facts_.bindings, settings_);
    const auto compileWidth = [&](const PixelWidth& width, Spilling spilling, PixelCode& code) {
      return compile(compiler, width, spilling, code);
    };
    const PixelThreadShare share{target().limits.maxGrfRegisters, pixelScratchRowLimit(target())};
    RETURN_IF_FAILED(compilePixelWidths(allowed, share, settings_, compileWidth, codes));
    // The unit has one such switch for all widths.
    const auto branches = [](const PixelCode& code) { return code.exists() && !code.compiled.singleBlock; };
    // True when no width that exists has branches: a single-block SIMD8 beside a branching SIMD16
    // gives false, while a width that was not kept does not count.
    pixelFacts_.singleBlock = !branches(codes.simd8) && !branches(codes.simd16) && !branches(codes.simd32);
    return STATUS_OK;
  }

  // Called through compileWidth. The order of the take steps is the order of the registers in the
  // payload, so they cannot be swapped freely, and the program's own registers are numbered after
  // all of them. Success does not mean that there is code: a width may be given up with STATUS_OK,
  // and the others still stand.
  Status compile(StageCompiler& compiler, const PixelWidth& width, Spilling spilling, PixelCode& code) {
    Layout layout(width.halves, width.span, layoutCountsOf(program_));
    takeFixedRegisters(layout);
    // The unit cannot be told of a later start, so such a width is not kept.
    if (layout.payloadRegisterCount > DEVICE_LIMITS_P8.maxDispatchStartRegister) return STATUS_OK;
    // The count so far is the number of the first register after the fixed ones, where the pushed
    // registers begin, so it must be taken before takePushedRegisters() raises it.
    code.grfStart = layout.payloadRegisterCount;
    takePushedRegisters(layout);
    takePlaneRegisters(layout);
    takeReturnSlots(layout, program_, target().limits);
    numberPixelRegisters(layout, program_);

    PixelTranslatorP8 translator(target().features, layout, program_, key_);
    RETURN_IF_FAILED(compiler.compile(width.kind, translator, spilling, code.buffer, code.compiled));
    // One width that calls the auxiliary kernel is enough to set the flag for the whole kernel.
    facts_.surfaceFlag |= code.compiled.callsAuxKernel;
    return code.exists() ? compiler.compact(code.buffer) : STATUS_OK;
  }

  void takeFixedRegisters(Layout& layout) const {
    layout.headerRegister = layout.takePayloadRegister();
    for (u32 half = 0; half < layout.halfCount; ++half)
      layout.coordinateRegisters.set(half, layout.takePayloadRegister());
    // A second loop, because the coordinates of all halves come before the other values. With two
    // halves the order is header, coordinates 0, coordinates 1, then barycentrics, depth and W of
    // half 0, then the same for half 1.
    for (u32 half = 0; half < layout.halfCount; ++half) {
      for (const u32 mode : SetBits(pixelFacts_.barycentricModes)) layout.takeBarycentricRegisters(mode, half);
      if (pixelFacts_.usesSourceDepth) layout.sourceDepthRegisters.set(half, layout.takePayloadBlock(layout.span));
      if (pixelFacts_.usesSourceW) layout.sourceWRegisters.set(half, layout.takePayloadBlock(layout.span));
    }
  }

  void takePushedRegisters(Layout& layout) {
    // This runs once for each width that gets this far, so the count must restart: with fog and a
    // position input it is 2 after each width, where without the reset a second width would make
    // it 4.
    facts_.pushRegisterFlags = facts_.pushRegisterCount = 0;
    const auto push = [&](u32 flag) {
      facts_.pushRegisterFlags |= flag;
      ++facts_.pushRegisterCount;
      return layout.takePayloadRegister();
    };
    if (key_.fog.enabled) layout.stateConstantRegister = push(KernelFactsP8::PUSH_STATE_CONSTANTS);
    if (program_.hasPositionInput()) layout.yFlipRegister = push(KernelFactsP8::PUSH_Y_FLIP);
    takeConstantPairs(layout, program_, facts_);
  }

  // The chip delivers planes for the declared inputs, and then for the value that fog reads. The position needs none.
  void takePlaneRegisters(Layout& layout) const {
    const InputUsageSet& inputs = program_.getInputSet();
    for (const u32 input : inputs) {
      if (!inputs[input].has(DeclarationKind::POSITION)) layout.inputPlanes.set(input, layout.takePlanes());
    }
    // A declared input got its planes in the loop above; taking them again would shift every
    // register behind them.
    if (key_.fog.readsInput() && !inputs.isUsed(key_.fog.inputIndex))
      layout.inputPlanes.set(key_.fog.inputIndex, layout.takePlanes());
  }

  // Valid only while the kernel is built.
  const FragmentTokenProgram& program_;
  const PixelStateKeyP8& key_;
  const PixelCompileSettings& settings_;
  ProgramExcess excess_ = ProgramExcess::NONE;
};

}  // namespace

Status createPsKernelP8(const KernelTarget& target, const FragmentTokenProgram* program, const PixelStateKeyP8& key,
                        const PixelCompileSettings& settings, RefPtr<PsKernelP8>& out, ProgramExcess& excess) {
  // Cleared first, so that a refused program leaves neither an old kernel nor an old excess with
  // the caller.
  out.reset();
  excess = ProgramExcess::NONE;
  if (!program || !program->getMainFunction()) return STATUS_INVALID;
  return buildPixelKernel<CompiledPsKernelP8>(out, excess, target, *program, key, settings);
}

Status createPsKernelP8(const KernelTarget& target, const FragmentTokenProgram* program, const PixelStateKeyP8& key,
                        RefPtr<PsKernelP8>& out) {
  return createPsKernelP8(target, program, key, {}, out);
}

Status createPsKernelP8(const KernelTarget& target, const FragmentTokenProgram* program, const PixelStateKeyP8& key,
                        RefPtr<PsKernelP8>& out, ProgramExcess& excess) {
  // The empty settings are a temporary that ends with this call, while the kernel holds a
  // reference to them, so nothing may read settings_ once the kernel is built.
  return createPsKernelP8(target, program, key, {}, out, excess);
}

}  // namespace norl3d
