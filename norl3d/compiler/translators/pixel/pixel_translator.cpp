/*
 * Sits between the token walk and the platform code of a pixel kernel. The outputs are sorted
 * once, at construction, into the colours and the depth that the render-target write needs. Each
 * token then passes through translateInstruction, which may drop a saturation that the write will
 * do, and on to the platform's translator. For platforms 3 to 7, a PixelFrameP3467 made on the
 * spot builds the prologue and epilogue around that.
 */
#include "norl3d/compiler/translators/pixel/pixel_translator.h"

#include "norl3d/compiler/translators/pixel/pixel_frame_p3467.h"
#include "norl3d/compiler/translators/pixel/platform_translators.h"

namespace norl3d {

// Target 0 takes firstColor even if another colour came before it; without a target 0, the first
// colour met stays. Both colours remain empty if the program writes none.
PixelOutputs::PixelOutputs(const FragmentTokenProgram& program) {
  for (const u32 output : program.getOutputSet()) {
    if (const ChannelMask channels = program.getOutputSet()[output].channelsOf(DeclarationKind::DEPTH)) {
      depth = output;
      // Picks the highest channel declared as depth: a mask of 0b0100 has a bit width of 3, which
      // gives channel 2.
      depthChannel = std::bit_width(channels) - 1u;
    }
    if (!program.isColorOutput(output)) continue;
    if (program.getOutputTarget(output) == 0 || !firstColor) firstColor = output;
    if (program.getOutputTarget(output) == 1) secondColor = output;
  }
  if (!secondColor) secondColor = firstColor;
}

PixelTranslator::PixelTranslator(const FeatureWords& features, PlatformId platform, PixelCompileLayout& layout,
                                 const FragmentTokenProgram& program, const PixelStateKeyP8& key)
    : StageTranslator(features, platform, layout.span * PixelBuilder::GROUP_WIDTH, layout, &program),
      layout_(layout),
      program_(program),
      key_(key),
      outputs_(program) {}

Status PixelTranslator::translateInstruction(const TokenInstruction& token, const TokenInstruction& opener,
                                             IlInstructionList& list) {
  const TokenOperand& destination = token.destinations[0];
  const bool movesToOutput = token.opcode == TokenOpcode::MOVE && destination.file == FILE_OUTPUT;
  if (!movesToOutput || destination.address || !leavesSaturationToWrite(destination.addressedIndex())) {
    return runInstructionTranslator(token, opener, builderOf(list));
  }
  // The token is shared and const, so the saturation is cleared on a copy. The copy also serves as
  // opener, lest the flag be read from there.
  TokenInstruction plainMove = token;
  plainMove.destinations[0].saturate = false;
  return runInstructionTranslator(plainMove, plainMove, builderOf(list));
}

// A dual-source write saturates both of its colours or neither.
bool PixelTranslator::leavesSaturationToWrite(u32 output) const {
  if (!program().isOutputPlainCopy(output)) return false;
  if (!writesDualSource() || !program().isColorOutput(output)) return true;
  // Both optionals hold a value here: the output is a colour, and one colour is enough for the
  // constructor to fill both.
  return program().isOutputPlainCopy(*outputs().firstColor) && program().isOutputPlainCopy(*outputs().secondColor);
}

Status PixelTranslatorP3467::buildMainPrologue(IlInstructionList& list) {
  PixelFrameP3467(*this, builderOf(list), key_).buildPrologue();
  initReturnStack(list);
  return list.status();
}

Status PixelTranslatorP3467::buildMainEpilogue(IlInstructionList& list) {
  PixelFrameP3467(*this, builderOf(list), key_).buildOutputWrites();
  return list.status();
}

Status PixelTranslatorP3467::runInstructionTranslator(const TokenInstruction& token, const TokenInstruction& opener,
                                                      const PixelBuilder& builder) {
  switch (platform()) {
    case PlatformId::P3: return InstructionTranslatorP3(*this, builder).translateInstruction(token, opener);
    case PlatformId::P4:
    case PlatformId::P6: return InstructionTranslatorP46(*this, builder).translateInstruction(token, opener);
    case PlatformId::P7: return InstructionTranslatorP7(*this, builder).translateInstruction(token, opener);
    default: return STATUS_INVALID;
  }
}

}  // namespace norl3d
