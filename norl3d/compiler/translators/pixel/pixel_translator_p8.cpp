/*
 * Translates pixel programs for platform 8, writing the main function twice when a 32-pixel thread
 * has to branch. The constructor decides that by switching the layout to single-half mode, and
 * translateFunction later reads the decision back from the layout. Prologue, instructions and
 * epilogue go to the platform 8 classes.
 */
#include "norl3d/compiler/translators/pixel/pixel_translator_p8.h"

#include "norl3d/compiler/translators/pixel/instruction_translator_p8.h"
#include "norl3d/compiler/translators/pixel/pixel_frame_p8.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

PixelTranslatorP8::PixelTranslatorP8(const FeatureWords& features, PixelCompileLayout& layout,
                                     const FragmentTokenProgram& program, const PixelStateKeyP8& key)
    : PixelTranslator(features, PlatformId::P8, layout, program, key) {
  // This changes the caller's layout, so code that reads the layout afterwards sees the
  // single-half mode.
  if (layout.halfCount > 1 && program.hasFlowControl()) layout.enterSingleHalfMode();
}

Status PixelTranslatorP8::translateFunction(const ProgramFunction& function, IlInstructionList& list) {
  // Functions other than main take the usual path and are written once.
  if (pixelLayout().fixedHalf && &function == program().getMainFunction()) return translateMainPerHalf(function, list);
  return PixelTranslator::translateFunction(function, list);
}

Status PixelTranslatorP8::translateMainPerHalf(const ProgramFunction& main, IlInstructionList& list) {
  constexpr ForkMask HALF_MASKS[] = {ForkMask::DISPATCH_LOW, ForkMask::DISPATCH_HIGH};
  const PixelBuilder b = builderOf(list);
  const LabelledFlow flow(*this, b);
  for (u32 half = 0; half < std::size(HALF_MASKS); ++half) {
    // The index must be set before translateFramed, as the builders made during that call share
    // this layout. Pass 0 goes with DISPATCH_LOW, pass 1 with DISPATCH_HIGH.
    pixelLayout().fixedHalfIndex = half;
    flow.openIf(CompareFlowOpcode::FORK, CompareCondition::NONE, valueOf(HALF_MASKS[half]));
    RETURN_IF_FAILED(translateFramed(main, list));
    flow.placeJoinLabel();
    b.branch(CompareFlowOpcode::ENDFORK);
  }
  // The list is finished once, after both copies are in it.
  return finishList(list);
}

Status PixelTranslatorP8::buildMainPrologue(IlInstructionList& list) {
  PixelFrameP8(*this, builderOf(list)).buildPrologue();
  initReturnStack(list);
  return list.status();
}

Status PixelTranslatorP8::buildMainEpilogue(IlInstructionList& list) {
  PixelFrameP8(*this, builderOf(list)).buildOutputWrites();
  return list.status();
}

Status PixelTranslatorP8::runInstructionTranslator(const TokenInstruction& token, const TokenInstruction& opener,
                                                   const PixelBuilder& builder) {
  return InstructionTranslatorP8(*this, builder).translateInstruction(token, opener);
}

}  // namespace norl3d
