#pragma once

#include "norl3d/compiler/translators/pixel/pixel_builder.h"
#include "norl3d/compiler/translators/stage_translator.h"
#include "norl3d/core/kernel_keys.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {

// The outputs of a fragment program by what the render-target write does with them.
struct PixelOutputs {
  explicit PixelOutputs(const FragmentTokenProgram& program);

  // The two colours of a dual-source blend. A program that lacks one has another of its colours stand in.
  std::optional<u32> firstColor;
  std::optional<u32> secondColor;
  std::optional<u32> depth;
  u32 depthChannel = 0;
};

// The stage translator of pixel kernels. It knows the program and the key; the IL is written by an
// InstructionTranslator and a PixelFrame, which keep no state and are made where they are needed.
class PixelTranslator : public StageTranslator {
 public:
  // The layout must be numbered. It, the program and the key must outlive the translator.
  PixelTranslator(const FeatureWords& features, PlatformId platform, PixelCompileLayout& layout,
                  const FragmentTokenProgram& program, const PixelStateKeyP8& key);

  const FragmentTokenProgram& program() const { return program_; }
  const PixelStateKeyP8& key() const { return key_; }
  const PixelOutputs& outputs() const { return outputs_; }
  bool writesDepth() const { return program_.writesDepth() && !features().has(Feature::NO_PIXEL_KILL_OR_DEPTH); }

  // The moves into the render-target message saturate for free, so the last move to this output need not.
  bool leavesSaturationToWrite(u32 output) const;
  // The first two colours go out in one message.
  virtual bool writesDualSource() const = 0;

  bool isYuvSampler(u32 sampler) const override { return key_.samplers.isYuvSampler(sampler); }
  u32 getYuvStandard(u32 sampler) const override { return key_.samplers.getYuvStandard(sampler); }
  bool isKillPixelSampler(u32 sampler) const override { return key_.samplers.isKillPixelSampler(sampler); }
  u32 getSamplerMode(u32 sampler) const override { return key_.samplers.invertsKillMask(sampler); }
  u32 highestInput() const override { return program_.getInputSet().getRangeHigh(); }
  u32 declaredInputCount() const override { return program_.getInputSet().getRangeCount(); }
  bool inputsInScratch() const override { return !layout_.indexesInputsInRegisters(highestInput()); }

 protected:
  PixelCompileLayout& pixelLayout() const { return layout_; }
  PixelBuilder builderOf(IlInstructionList& list) const { return {list, layout_, platform(), executionWidth()}; }

  // Runs the platform's InstructionTranslator.
  virtual Status runInstructionTranslator(const TokenInstruction& token, const TokenInstruction& opener,
                                          const PixelBuilder& builder) = 0;

 private:
  Status translateInstruction(const TokenInstruction& token, const TokenInstruction& opener,
                              IlInstructionList& list) final;

  PixelCompileLayout& layout_;
  const FragmentTokenProgram& program_;
  const PixelStateKeyP8& key_;
  const PixelOutputs outputs_;
};

class PixelTranslatorP3467 final : public PixelTranslator {
 public:
  PixelTranslatorP3467(const FeatureWords& features, PlatformId platform, PixelCompileLayout& layout,
                       const FragmentTokenProgram& program, const PsKernelKey& key)
      : PixelTranslator(features, platform, layout, program, key), key_(key) {}

  bool writesDualSource() const override { return key_.dualSourceBlend; }

 private:
  Status buildMainPrologue(IlInstructionList& list) override;
  Status buildMainEpilogue(IlInstructionList& list) override;
  Status runInstructionTranslator(const TokenInstruction& token, const TokenInstruction& opener,
                                  const PixelBuilder& builder) override;

  const PsKernelKey& key_;
};

using PixelTranslatorP3 = PixelTranslatorP3467;
using PixelTranslatorP467 = PixelTranslatorP3467;

}  // namespace norl3d
