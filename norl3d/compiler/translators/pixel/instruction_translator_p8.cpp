/*
 * Emits rounding, minimum and maximum as single operations, and builds the sampler messages with
 * their loads and multisample queries. A load or query describes itself in SampleParameters,
 * sendSample puts the answer into staging, and the handler then moves it to the destinations.
 * addSampleMessage fixes the order of the parameters in a message. Sample positions are not part
 * of the answer: they are picked from a constant table by sample number.
 */
#include "norl3d/compiler/translators/pixel/instruction_translator_p8.h"

#include "norl3d/compiler/il/kinds/sample_instruction.h"

namespace norl3d {
namespace {

using enum AluOpcode;
using Operation = SamplerOperation;

SampleOpcodeP8 sampleOpcodeOf(const SampleParameters& parameters) {
  using enum SampleOpcodeP8;
  switch (parameters.operation) {
    case Operation::BIAS: return SAMPLE_B;
    case Operation::LEVEL: return SAMPLE_L;
    case Operation::COMPARE: return SAMPLE_C;
    case Operation::BIAS_COMPARE: return SAMPLE_BC;
    case Operation::LEVEL_COMPARE: return SAMPLE_LC;
    case Operation::KILL_PIXEL: return SAMPLE_KILLPIX;
    case Operation::GRADIENT: return SAMPLE_G;
    // The parameters that are present decide. The sample number must be looked at first, because a
    // multisample load has a level as well and would otherwise become a plain LOAD.
    case Operation::LOAD: return parameters.sampleNumber ? LOAD2DMS : parameters.level ? LOAD : LOAD_BUFFER;
    case Operation::RESOURCE_INFO: return RESINFO_UINT32;
    case Operation::SAMPLE_INFO: return parameters.ofRenderTarget ? SAMPLEINFO_UINT_EXTRA : SAMPLEINFO_UINT;
    default: return SAMPLE;
  }
}

}  // namespace

void InstructionTranslatorP8::translateRounding(Token token, AluOpcode opcode) {
  forEachChannel(token, [&](u32 c, const Sources& s) { finishChannel(token, c, opcode, s[0]); });
}

// The instruction is a select, which cannot take a predicate besides.
void InstructionTranslatorP8::translateMinMax(Token token, CompareCondition keepsFirst) {
  const bool isMinimum = keepsFirst == CompareCondition::LESS;
  AluOpcode opcode = isMinimum ? FMIN : FMAX;
  // Float is the default, and the integer types replace it.
  if (token.getDataType() == TokenDataType::SIGNED) opcode = isMinimum ? IMIN : IMAX;
  if (token.getDataType() == TokenDataType::UNSIGNED) opcode = isMinimum ? UMIN : UMAX;
  forEachChannel(token, [&](u32 c, const Sources& s) {
    // Saturation is applied here, so the merge after it has only to copy the finished value where
    // the predicate holds.
    arithmetic(token).alu(opcode, workValue(token, c), s[0], s[1]).saturate(saturates(token));
    mergeWorkValue(token, c);
  });
}

// A size query counts its level as a coordinate.
PixelInstructions InstructionTranslatorP8::addSampleMessage(const PixelBuilder& b,
                                                            const SampleParameters& parameters) const {
  const bool asksSizes = parameters.operation == Operation::RESOURCE_INFO;
  PixelInstructions message =
      b.add<IlSampleInstructionP8>(sampleOpcodeOf(parameters), asksSizes ? 1 : parameters.coordinateCount,
                                   !asksSizes && parameters.isArray(), b.width(), b.span());
  for (u32 k = 0; k < parameters.coordinateCount; ++k) message.from(parameters.coordinates[k]);
  // The order of this list is the order in the message, and an absent value takes no place: a
  // compare with a level sends the reference and then the level.
  for (const std::optional<PixelValue>& value : {parameters.reference, parameters.level, parameters.sampleNumber}) {
    if (value) message.from(*value);
  }
  // One whole vector goes before the next: with a count of 2, both components of the first and
  // then both of the second.
  for (const SampleParameters::Vector& gradient : parameters.gradients) {
    for (u32 k = 0; k < parameters.gradientCount; ++k) message.from(gradient[k]);
  }
  return message;
}

// The messages that have a form for 16 pixels can sample a buffer too.
bool InstructionTranslatorP8::takesSample(Token token, const SampleParameters& parameters) const {
  if (parameters.dimension != ResourceDimension::BUFFER) return InstructionTranslator::takesSample(token, parameters);
  // A buffer is refused for an eight-wide message and for a sampler marked to kill pixels. Other
  // dimensions are left to the base class.
  return !parameters.isEightWide() && !stage_.isKillPixelSampler(token.sources[TokenInstruction::SAMPLER_SOURCE].index);
}

// The number of the sample stands where other opcodes name their sampler, in x as in the sample-position query.
void InstructionTranslatorP8::translateResourceLoad(Token token) {
  SampleParameters parameters = fetchLoadParameters(token);
  if (token.opcode == TokenOpcode::LOAD_MULTISAMPLE) {
    // A level that is already there is kept; otherwise w of the coordinate supplies it, so the
    // message carries a level ahead of the sample number.
    if (!parameters.level) parameters.level = fetchInteger(token, TokenInstruction::COORDINATE_SOURCE, CHANNEL_W);
    parameters.sampleNumber = fetchInteger(token, TokenInstruction::SAMPLER_SOURCE, CHANNEL_X);
  }
  sendSample(token, parameters);
  storeTexel(token, saturates(token));
}

// The count goes to x and a position to x and y. The other channels are 0.
void InstructionTranslatorP8::translateMultisampleQuery(Token token) {
  constexpr u32 POSITION_SLOT = 2;
  const bool asksPosition = token.opcode == TokenOpcode::SAMPLE_POSITION;
  // The channels that are both written and answered. A position with mask xz leaves x: the message
  // is sent, x gets its value and z is set to 0 below. If none is left, no message is sent at all.
  const ChannelMask answered = token.destinations[0].writeMask & (asksPosition ? MASK_XY : MASK_X);
  // Positions need a slot of their own, because findSamplePosition clears them before it reads y
  // of the answer in TEXEL_SLOT.
  const u32 slot = asksPosition ? POSITION_SLOT : TEXEL_SLOT;
  const std::array answer{b_.staged(slot, CHANNEL_X), b_.staged(slot, CHANNEL_Y)};
  if (answered != 0) {
    sendSample(token,
               {.operation = Operation::SAMPLE_INFO, .ofRenderTarget = token.sources[0].file == FILE_RASTERIZER});
    if (asksPosition) findSamplePosition(token, answer);
    if (token.opcode == TokenOpcode::SAMPLE_COUNT_FLOAT) b_.alu(UTOF, answer[CHANNEL_X], answer[CHANNEL_X]);
  }
  forEachWrittenChannel(token, [&](u32 c) {
    if (hasChannel(answered, c)) return moveToResult(token, c, answer[c], false);
    predicated(token, c).alu(MOV_I, b_.result(0, c), 0u);
  });
}

// Zero for a sample that the pattern does not have. The halves share one channel mask, so they branch in turn.
void InstructionTranslatorP8::findSamplePosition(Token token, std::span<const PixelValue, 2> position) const {
  const PixelValue number = fetch(token, 1);
  // Both axes are cleared for all pixels ahead of the branches, so a pixel that skips the table or
  // matches no entry keeps 0.
  for (const PixelValue& axis : position) b_.alu(MOV_I, axis, 0.0f);
  for (u32 half = 0; half < b_.layout().halfCount; ++half) {
    const PixelBuilder b = b_.onHalf(half);
    const LabelledFlow branches(owner_, b);
    branches.openIf(CompareFlowOpcode::IF_ICMP_I, CompareCondition::EQUAL, b.staged(TEXEL_SLOT, CHANNEL_Y),
                    sample_pattern::PRESENT);
    // The sample number can differ from pixel to pixel, so every entry is compared and the
    // conditional moves keep the one that matches.
    for (u32 sample = 0; sample < std::size(sample_pattern::POSITIONS); ++sample) {
      b.compare(CompareOpcode::ICMP_I, CompareCondition::EQUAL, b.flag(), number, sample);
      for (const u32 axis : {CHANNEL_X, CHANNEL_Y}) {
        b.when(b.flag()).alu(MOV_I, position[axis], sample_pattern::POSITIONS[sample][axis]);
      }
    }
    branches.endIf();
  }
}

}  // namespace norl3d
