/*
 * Writes the frame and the vertex parts common to the translators built on it, and connects them
 * to a lowering. translateFunction() makes a new lowering for each list before the base class
 * runs, because builder() and operands() dereference it. The emit methods return nothing, so the
 * hooks around them report the list's status.
 */
#include "norl3d/compiler/translators/lowering/lowering_translator.h"

#include "norl3d/compiler/native/vector_float.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

using enum NodeOpcode;

// A later output replaces an earlier one, and within an output the highest set bit counts:
// channels 0b0101 have a bit width of 3, which gives channel 2. Empty if no output has the kind.
std::optional<OutputChannel> findLastChannel(const OutputUsageSet& outputs, DeclarationKind kind) {
  std::optional<OutputChannel> found;
  for (const u32 output : outputs) {
    const u32 channels = outputs[output].channelsOf(kind);
    if (channels != 0) found = {output, static_cast<u32>(std::bit_width(channels)) - 1};
  }
  return found;
}

u32 vertexHeaderRowsP8(const TokenProgram& program) {
  return BASIC_HEADER_ROWS + (program.writesClipOrCullDistance() ? DISTANCE_ROWS : 0);
}

Status LoweringTranslator::startList(IlInstructionList& list) {
  // The builder is tied to this list, so a lowering cannot be kept for the next function.
  lowering_ = createIlLowering(*this, VectorBuilder(list, layout_, executionWidth()));
  return lowering_ ? STATUS_OK : STATUS_INVALID;
}

Status LoweringTranslator::translateFunction(const ProgramFunction& function, IlInstructionList& list) {
  RETURN_IF_FAILED(startList(list));
  return StageTranslator::translateFunction(function, list);
}

Status LoweringTranslator::buildMainPrologue(IlInstructionList& list) {
  emitPrologue();
  initReturnStack(list);
  return list.status();
}

Status LoweringTranslator::buildMainEpilogue(IlInstructionList& list) {
  emitEpilogue();
  return list.status();
}

Status LoweringTranslator::translateInstruction(const TokenInstruction& token, const TokenInstruction& opener,
                                                IlInstructionList& list) {
  lowerInstruction(token, opener);
  return list.status();
}

void LoweringTranslator::setDefaults(const LayoutTable<>& registers) const {
  const VectorBuilder& b = builder();
  b.alu(VFMOV_I, b.result(0), PACKED_DEFAULT_VECTOR);
  // Zero marks an index without a register, which is skipped.
  for (u32 index = 0; index < registers.size(); ++index) {
    if (registers[index] != 0) b.move({registers[index]}, b.result(0));
  }
}

// Some clippers mishandle a vertex behind the eye. It is then either flagged for the clip kernel, or put at the origin.
void LoweringTranslator::emitPosition(const VectorValue& position, const VectorValue& headerRow0,
                                      const VectorValue& headerRow1) const {
  const VectorBuilder& b = builder();
  const bool flagsVertex = features().has(Feature::NEGATIVE_W_CLIP_FLAG);
  const bool sparesVertex = flagsVertex || features().has(Feature::NEGATIVE_W_ZERO_POSITION);
  const VectorFlag behindEye = b.flag().channel(CHANNEL_W);
  const VectorValue reciprocalW = b.result(0);

  lowering().math(b, FRCP, reciprocalW, position);
  // Compares all channels, but `behindEye` looks at the flag of w alone.
  if (sparesVertex) b.compare(FCMP_I, CompareCondition::LESS, b.flag(), position, 0.0f);
  if (features().has(Feature::ADD_ZERO_TO_POSITION)) b.alu(FADD_I, position, position, 0.0f);
  // An OR, as w already may hold the bits of the clip distances.
  if (flagsVertex) b.when(behindEye).alu(UOR_I, headerRow0.only(MASK_W), headerRow0, NEGATIVE_W_BIT);

  const VectorBuilder inFront = sparesVertex ? b.when(!behindEye) : b;
  // Position (2, 4, 6, 2) gives (1, 2, 3) and 0.5 in w. With w = -2 and a spared vertex, xyz keep
  // their cleared zeros; w does too if the vertex is flagged, and otherwise becomes -0.5.
  inFront.alu(FMUL, headerRow1.only(MASK_XYZ), position, reciprocalW.w());
  (flagsVertex ? inFront : b).alu(FMOV, headerRow1.only(MASK_W), reciprocalW);
}

}  // namespace norl3d
