/*
 * Translates the tokens that sample a texture, load from a resource or ask for its size. Each
 * handler gathers its operands into a SampleParameters, adjusts them in staging registers, and
 * calls sendSample, which splits the message by groups where it must be eight-wide. The answer
 * lands in the channels of TEXEL_SLOT, where it is corrected in place before storeTexel moves it
 * to the destination. The platform classes override how a message is laid out and which samples
 * are taken. A sample that is not taken marks the builder as failed, and sendSample then sends
 * nothing.
 */
#include <algorithm>

#include "norl3d/compiler/il/kinds/sample_instruction.h"
#include "norl3d/compiler/translators/pixel/instruction_translator.h"

namespace norl3d {
namespace {

using enum AluOpcode;
using Operation = SamplerOperation;

constexpr u32 COORDINATE = TokenInstruction::COORDINATE_SOURCE;
constexpr u32 RESOURCE = TokenInstruction::RESOURCE_SOURCE;
constexpr u32 SAMPLER = TokenInstruction::SAMPLER_SOURCE;
// The operands behind the sampler: the level or bias of a projective sample, or the two gradients.
constexpr u32 FIRST_EXTRA = SAMPLER + 1;

// Staging slots. The resource operand has no value, so its slot is free for the mask that a chroma key leaves.
constexpr u32 KEEP_MASK_SLOT = RESOURCE;
constexpr u32 FIRST_SPLIT_SLOT = 6;

// Projective forms map to the same operation as plain ones, since the division by w is done in
// code before the message. SAMPLE_COMPARE_LEVEL0 can share LEVEL_COMPARE because
// fetchSampleParameters supplies a level of 0.
constexpr Operation operationOf(TokenOpcode opcode) {
  using enum TokenOpcode;
  switch (opcode) {
    case SAMPLE_BIAS:
    case SAMPLE_PROJ_BIAS: return Operation::BIAS;
    case SAMPLE_LEVEL:
    case SAMPLE_PROJ_LEVEL: return Operation::LEVEL;
    case SAMPLE_COMPARE:
    case SAMPLE_PROJ_COMPARE: return Operation::COMPARE;
    case SAMPLE_COMPARE_BIAS:
    case SAMPLE_PROJ_COMPARE_BIAS: return Operation::BIAS_COMPARE;
    case SAMPLE_COMPARE_LEVEL0:
    case SAMPLE_COMPARE_LEVEL:
    case SAMPLE_PROJ_COMPARE_LEVEL: return Operation::LEVEL_COMPARE;
    case SAMPLE_GRADIENT: return Operation::GRADIENT;
    default: return Operation::SAMPLE;
  }
}

constexpr bool hasLevelOrBias(Operation operation) {
  return operation == Operation::BIAS || operation == Operation::LEVEL || operation == Operation::BIAS_COMPARE ||
         operation == Operation::LEVEL_COMPARE;
}

}  // namespace

// The order of the steps matters. Cube coordinates are dealt with before the division, and the
// second axis of a 1D texture is added after it, so that the constant row is not divided by w.
void InstructionTranslator::translateSample(Token token) {
  const u32 sampler = token.sources[SAMPLER].index;
  SampleParameters parameters = fetchSampleParameters(token);
  if (!takesSample(token, parameters)) return b_.fail();

  std::optional<PixelValue> w;
  if (isProjectiveSample(token.opcode)) w = fetch(token, COORDINATE, CHANNEL_W);
  if (parameters.isCube()) {
    parameters.gradientCount != 0 ? projectOntoCubeFace(parameters) : normalizeCubeCoordinates(parameters, w);
  }
  if (w) project(parameters, *w);
  if (parameters.dimension == ResourceDimension::TEXTURE_1D && samples1DAs2D(parameters)) addSecondAxis(parameters);

  sendSample(token, parameters);
  if (parameters.operation == Operation::KILL_PIXEL) discardKeyedPixels(sampler);
  const bool isYuv = stage_.isYuvSampler(sampler);
  // The conversion saturates its own result, so storeTexel is told not to do it again.
  if (isYuv) convertYuvToRgb(stage_.getYuvStandard(sampler), saturates(token));
  storeTexel(token, saturates(token) && !isYuv);
}

// Collects the operands in the form that the message needs. The parameters name registers, which
// later steps replace with staged ones.
SampleParameters InstructionTranslator::fetchSampleParameters(Token token) const {
  SampleParameters parameters{.operation = operationOf(token.opcode),
                              .dimension = stage_.getResourceDimension(token.sources[RESOURCE].index)};
  // Just the plain sample turns into a kill-pixel one. A biased sample with a chroma key keeps its
  // operation, and takesSample then refuses it.
  if (parameters.operation == Operation::SAMPLE && stage_.isKillPixelSampler(token.sources[SAMPLER].index)) {
    parameters.operation = Operation::KILL_PIXEL;
  }
  parameters.coordinateCount = shapeOf(parameters.dimension).coordinatesWithIndex();
  for (u32 k = 0; k < parameters.coordinateCount; ++k) parameters.coordinates[k] = fetch(token, COORDINATE, k);

  if (token.opcode == TokenOpcode::SAMPLE_COMPARE_LEVEL0) {
    parameters.level = b_.staged(COORDINATE, CHANNEL_W);
    b_.alu(MOV_I, *parameters.level, 0.0f);
  } else if (hasLevelOrBias(parameters.operation)) {
    // A projection needs w for itself.
    parameters.level =
        isProjectiveSample(token.opcode) ? fetch(token, FIRST_EXTRA) : fetch(token, COORDINATE, CHANNEL_W);
  }
  // The reference is the last source, however many extra operands stand before it.
  if (isDepthCompareSample(token.opcode)) parameters.reference = fetch(token, token.getSourceCount() - 1);

  // The count depends on the platform: where spatialCoordinates is overridden to include the array
  // index, a 2D array has 3 gradient components instead of 2. For operations without gradients the
  // loops below fetch nothing.
  if (parameters.operation == Operation::GRADIENT) parameters.gradientCount = spatialCoordinates(parameters);
  for (u32 axis = 0; axis < parameters.gradients.size(); ++axis) {
    for (u32 k = 0; k < parameters.gradientCount; ++k)
      parameters.gradients[axis][k] = fetch(token, FIRST_EXTRA + axis, k);
  }
  return parameters;
}

// Only a plain sample can return the pixels that a chroma key kills.
bool InstructionTranslator::takesSample(Token token, const SampleParameters& parameters) const {
  // Relies on the order of the enumerators: the dimensions below TEXTURE_1D cannot be sampled.
  if (parameters.dimension < ResourceDimension::TEXTURE_1D) return false;
  const bool ignoresKey = parameters.operation == Operation::GRADIENT;
  return !stage_.isKillPixelSampler(token.sources[SAMPLER].index) || parameters.operation == Operation::KILL_PIXEL ||
         ignoresKey;
}

bool InstructionTranslator::takesSizeQuery(Token token, const SampleParameters& parameters) const {
  // Reciprocal sizes need a dimension that has sizes; the other queries pass.
  return token.opcode != TokenOpcode::RESOURCE_SIZE_RCP || shapeOf(parameters.dimension).sizes != 0;
}

// Only a plain sample, with or without the chroma key, sends no more slots than the coordinates it is given.
bool InstructionTranslator::samples1DAs2D(const SampleParameters& parameters) const {
  const Operation operation = parameters.operation;
  return operation != Operation::SAMPLE && operation != Operation::KILL_PIXEL && operation != Operation::RESOURCE_INFO;
}

u32 InstructionTranslator::spatialCoordinates(const SampleParameters& parameters) const {
  return shapeOf(parameters.dimension).coordinates;
}

// The direction into a cube map does not change with its length, so there only the reference is divided.
void InstructionTranslator::project(SampleParameters& parameters, const PixelValue& w) const {
  const u32 coordinates = parameters.isCube() ? 0 : spatialCoordinates(parameters);
  // A cube sample without a reference needs no reciprocal, so no code is written for it.
  if (coordinates == 0 && !parameters.reference) return;
  const PixelValue reciprocal = b_.staged(COORDINATE, CHANNEL_W);
  b_.alu(FRCP, reciprocal, b_.mathOperand(w, reciprocal));
  // Writes the quotient to a staging register and points the parameter at it, which leaves the
  // program's own register unchanged. With w = 2, coordinates (2, 4) become (1, 2) and a reference
  // of 1 becomes 0.5.
  const auto divide = [&](PixelValue& value, const PixelValue& quotient) {
    b_.alu(FMUL, quotient, value, reciprocal);
    value = quotient;
  };
  for (u32 k = 0; k < coordinates; ++k) divide(parameters.coordinates[k], b_.staged(COORDINATE, k));
  // The sampler operand has no value either, so its slot is free for the divided reference.
  if (parameters.reference) divide(*parameters.reference, b_.staged(SAMPLER, CHANNEL_X));
}

// The texture is then one texel high, and is sampled along its middle.
void InstructionTranslator::addSecondAxis(SampleParameters& parameters) const {
  // The count goes from 1 to 2, and v is the constant row.
  parameters.coordinates[parameters.coordinateCount++] = b_.staged(COORDINATE, CHANNEL_Y);
  b_.alu(MOV_I, b_.staged(COORDINATE, CHANNEL_Y), ROW_MIDDLE);
  if (parameters.gradientCount == 0) return;
  // The row is the same for all pixels, so v has a gradient of 0 along both axes. The count is
  // raised after the loop, because both axes fill the same index.
  for (u32 axis = 0; axis < parameters.gradients.size(); ++axis) {
    parameters.gradients[axis][parameters.gradientCount] = b_.staged(FIRST_EXTRA + axis, CHANNEL_Y);
    b_.alu(MOV_I, b_.staged(FIRST_EXTRA + axis, CHANNEL_Y), 0.0f);
  }
  ++parameters.gradientCount;
}

// The moves that fill a message would apply the modifiers to a float.
PixelValue InstructionTranslator::fetchInteger(Token token, u32 slot, u32 channel) const {
  const PixelValue value = fetch(token, slot, channel);
  if (!value.hasModifier()) return value;
  b_.alu(INEG, b_.staged(slot, channel), value);
  return b_.staged(slot, channel);
}

SampleParameters InstructionTranslator::fetchLoadParameters(Token token) const {
  SampleParameters parameters{.operation = Operation::LOAD,
                              .dimension = stage_.getResourceDimension(token.sources[RESOURCE].index)};
  parameters.coordinateCount = shapeOf(parameters.dimension).coordinatesWithIndex();
  // The failure does not end the function; sendSample sees the status and sends no message.
  if (parameters.coordinateCount == 0 || parameters.isCube()) b_.fail();
  for (u32 k = 0; k < parameters.coordinateCount; ++k) parameters.coordinates[k] = fetchInteger(token, COORDINATE, k);
  // A buffer has no levels. The missing level is also what makes the platform code choose the
  // buffer load over the texture load.
  if (parameters.dimension != ResourceDimension::BUFFER) parameters.level = fetchInteger(token, COORDINATE, CHANNEL_W);
  return parameters;
}

void InstructionTranslator::translateResourceLoad(Token token) {
  sendSample(token, fetchLoadParameters(token));
  storeTexel(token, saturates(token));
}

// The message takes a level and no coordinates. Its answer may have another number type than the
// token asks for, so the channels are converted before they are stored.
void InstructionTranslator::translateResourceInfo(Token token) const {
  const TokenOperand& resource = token.sources[RESOURCE];
  const bool wantsFloats = token.opcode != TokenOpcode::RESOURCE_SIZE_UINT;
  const SampleParameters parameters{.operation = Operation::RESOURCE_INFO,
                                    .dimension = stage_.getResourceDimension(resource.index),
                                    .wantsFloatSizes = wantsFloats,
                                    .level = fetchInteger(token, COORDINATE, CHANNEL_X)};
  if (!takesSizeQuery(token, parameters)) return b_.fail();
  sendSample(token, parameters);

  // The second size would belong to an axis that the program does not know of. Zero has the same
  // bits as an integer and as a float, so the conversion below keeps it.
  if (parameters.dimension == ResourceDimension::TEXTURE_1D && samples1DAs2D(parameters)) {
    b_.alu(MOV_I, b_.staged(TEXEL_SLOT, CHANNEL_Y), 0u);
  }
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    // Goes by the channels that the swizzle reads, not by those written: a destination of x with a
    // swizzle of wwww has w converted here.
    if (!hasChannel(resource.swizzle.readMask(token.destinations[0].writeMask), c)) continue;
    const PixelValue size = b_.staged(TEXEL_SLOT, c);
    if (returnsFloatSizes(parameters) != wantsFloats) b_.alu(wantsFloats ? UTOF : FTOU, size, size);
    // The reciprocal applies to sizes alone: for a 2D texture x and y are inverted, while the
    // level count in w is not. It must follow the conversion, as FRCP takes a float.
    const bool isSize = c < shapeOf(parameters.dimension).sizes;
    if (token.opcode == TokenOpcode::RESOURCE_SIZE_RCP && isSize) b_.alu(FRCP, size, size);
  }
  storeTexel(token, false);
}

// Sends one message for all pixels, or one for each group if the message is eight-wide and the
// code is wider.
void InstructionTranslator::sendSample(Token token, const SampleParameters& parameters) const {
  if (b_.status().failed()) return;
  if (!parameters.isEightWide() || b_.span() == 1) return sendMessage(b_, token, parameters);

  SampleParameters halved = parameters;
  u32 count = 0;
  halved.forEachValue([&](PixelValue& value) {
    // Packs the split values four to a slot: value 0 goes to slot 6, channel x, and value 5 to
    // slot 7, channel y.
    value = b_.split(b_.staged(FIRST_SPLIT_SLOT + count / CHANNEL_COUNT, count % CHANNEL_COUNT), value);
    ++count;
  });
  for (u32 group = 0; group < b_.span(); ++group) sendMessage(b_.onGroup(group), token, halved);
  // Puts the groups' texels together again for the full-width code that follows. The keep mask is
  // left in parts, as discardKeyedPixels reads it group by group.
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) b_.join(b_.staged(TEXEL_SLOT, c));
}

// The answer is one block. Cutting it into its channels also tells the middle end which of them nobody reads.
void InstructionTranslator::sendMessage(const PixelBuilder& b, Token token, const SampleParameters& parameters) const {
  const bool killsPixels = parameters.operation == Operation::KILL_PIXEL;
  const PixelValue parts[] = {b.staged(TEXEL_SLOT, CHANNEL_X), b.staged(TEXEL_SLOT, CHANNEL_Y),
                              b.staged(TEXEL_SLOT, CHANNEL_Z), b.staged(TEXEL_SLOT, CHANNEL_W),
                              b.staged(KEEP_MASK_SLOT, CHANNEL_X)};
  // Four parts, or five when the keep mask follows the texel.
  const auto answer = std::span(parts).first(CHANNEL_COUNT + killsPixels);
  std::array<u32, 3> offsets{};
  if (parameters.coordinateCount != 0) {
    std::copy_n(token.texelOffsets.begin(), shapeOf(parameters.dimension).texelOffsets, offsets.begin());
  }

  // The message itself decides how many registers a channel fills, so this is read back from it
  // before the answer is laid out.
  u32 registersPerChannel = b.span();
  PixelInstructions message = addSampleMessage(b, parameters);
  message.each<IlSampleInstruction>([&](IlSampleInstruction& sample, u32) {
    registersPerChannel = sample.registersPerChannel();
    // A multisample query has its resource as the first source.
    sample.setSurfaceIndex(token.sources[isMultisampleQuery(token.opcode) ? 0 : RESOURCE].index);
    // Loads and queries have no sampler operand to read an index from.
    if (isSample(token.opcode)) sample.setSamplerIndex(token.sources[SAMPLER].index);
    sample.setOffsets(offsets[0], offsets[1], offsets[2]);
  });
  message.from(b.header()).toBlock(answer, registersPerChannel);

  // Before platform 7 the kill-pixel message cannot leave out a channel.
  const bool returnsAll = killsPixels && stage_.platform() < PlatformId::P7;
  // The split has to cover what was answered, not what was asked for: with 2 registers per
  // channel, the four channels take 8 registers even if the code is one group wide.
  b.withSpan(registersPerChannel)
      .splitBlock(returnsAll ? JoinSplitOpcode::SPLITREG : JoinSplitOpcode::SAMPLESPLITREG, answer,
                  registersPerChannel);
  // Some messages answer for 16 pixels even in eight-wide code.
  if (registersPerChannel == b.span()) return;
  // Cuts each channel down to the part that belongs to this builder's pixels, in place, so that
  // later steps find it where they expect it.
  for (const PixelValue& channel : answer) b.split(channel, channel);
}

// Works a group at a time, to match the masks that the messages left. Where the sampler's mode
// calls for it, the mask is inverted in place before the discard reads it.
void InstructionTranslator::discardKeyedPixels(u32 sampler) const {
  const PixelValue keep = b_.staged(KEEP_MASK_SLOT, CHANNEL_X);
  for (u32 group = 0; group < b_.span(); ++group) {
    const PixelBuilder b = b_.onGroup(group);
    if (stage_.getSamplerMode(sampler) != 0) b.withWidth(PixelBuilder::GROUP_WIDTH).alu(NOT, keep, keep);
    b.compare(CompareOpcode::DISCARD_KILLPIX).fromAll(pixelMask(), keep);
  }
}

// The swizzle of the resource operand reorders the texel: with xxxx, a written y takes the texel's
// x.
void InstructionTranslator::storeTexel(Token token, bool saturate) const {
  const Swizzle swizzle = token.sources[RESOURCE].swizzle;
  forEachWrittenChannel(token, [&](u32 c) { moveToResult(token, c, b_.staged(TEXEL_SLOT, swizzle[c]), saturate); });
}

}  // namespace norl3d
