#pragma once

#include "norl3d/compiler/translators/pixel/pixel_translator.h"

namespace norl3d {

// The two halves of a 32-pixel thread share one channel mask. Platform 8 can give it to either, so a program that
// branches is written out twice, and each half runs its copy to the end.
class PixelTranslatorP8 final : public PixelTranslator {
 public:
  // May put the layout into its single-half mode.
  PixelTranslatorP8(const FeatureWords& features, PixelCompileLayout& layout, const FragmentTokenProgram& program,
                    const PixelStateKeyP8& key);

  Status translateFunction(const ProgramFunction& function, IlInstructionList& list) override;
  // The key does not tell how the colours are blended, so any two may be the two sources.
  bool writesDualSource() const override { return program().getColorOutputCount() == 2; }

 private:
  Status translateMainPerHalf(const ProgramFunction& main, IlInstructionList& list);
  Status buildMainPrologue(IlInstructionList& list) override;
  Status buildMainEpilogue(IlInstructionList& list) override;
  Status runInstructionTranslator(const TokenInstruction& token, const TokenInstruction& opener,
                                  const PixelBuilder& builder) override;
};

}  // namespace norl3d
