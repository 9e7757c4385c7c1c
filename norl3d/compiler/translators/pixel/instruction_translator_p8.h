#pragma once

#include "norl3d/compiler/translators/labelled_flow.h"
#include "norl3d/compiler/translators/pixel/platform_translators.h"

namespace norl3d {

// Platform 8 has instructions for rounding, minimum and maximum, flow that names its targets, switches, and
// multisampled surfaces. The builder sees to its math instructions.
class InstructionTranslatorP8 final : public InstructionTranslatorP7 {
 public:
  InstructionTranslatorP8(StageTranslator& stage, const PixelBuilder& builder)
      : InstructionTranslatorP7(stage, builder), owner_(stage) {}

 private:
  // instruction_translator_p8.cpp
  void translateRounding(Token token, AluOpcode opcode) override;
  void translateMinMax(Token token, CompareCondition keepsFirst) override;
  PixelValue pixelMask() const override { return b_.ofPayload(b_.layout().coordinateRegisters); }

  PixelInstructions addSampleMessage(const PixelBuilder& b, const SampleParameters& parameters) const override;
  bool takesSample(Token token, const SampleParameters& parameters) const override;
  void translateResourceLoad(Token token) override;
  void translateMultisampleQuery(Token token) override;
  void findSamplePosition(Token token, std::span<const PixelValue, 2> position) const;

  // flow_handlers_p8.cpp
  void translateFlow(Token token) override;
  void translateFlagFlow(Token token) override;
  void translateCompareFlow(Token token) override;
  void translateCountedLoopBegin(Token token) override;
  void translateCountedLoopEnd(Token opener) override;
  void translateTestLoopBegin(Token token) override;
  void translateTestLoopEnd(Token) override { labelled().closeLoop(); }
  void translateSwitch(Token token) override;
  void emitFlagIf(const PixelFlag& condition) override;
  void emitEndIf() override { labelled().endIf(); }

  LabelledFlow<PixelBuilder> labelled() const { return {owner_, flow()}; }
  // The one of the two forms that goes with the token's source 0. Pixels stay where that passes the test of `staysOn`.
  void branchOnTest(Token token, TestMode staysOn, CompareFlowOpcode onFlag, CompareFlowOpcode onValue,
                    u32 label) const;
  PixelValue matchesAny(const PixelValue& selector, std::span<const u32> numbers) const;

  StageTranslator& owner_;
};

}  // namespace norl3d
