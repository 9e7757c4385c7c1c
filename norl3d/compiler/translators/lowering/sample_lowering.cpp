/*
 * Turns the texture tokens, which are samples, loads and size queries, into message nodes and
 * hands their answers on to the destination. A sample or load is gathered in a VectorSample, whose
 * coordinate, level, reference and gradients are rewritten in steps until they fit the message
 * that a send function picks. The messages sent here pass through completeMessage, which puts the
 * answer in work(), so an intermediate value kept there has to be used up before the message goes
 * out. Size queries skip the VectorSample and adjust the answer instead.
 */
#include "norl3d/compiler/il/nodes/sample_node.h"
#include "norl3d/compiler/translators/lowering/il_lowering.h"

namespace norl3d {
namespace {

using enum NodeOpcode;
using Dimension = ResourceDimension;

// What stands here depends on the opcode: the first of two gradients, a projection's level, or the
// reference of a compare that is not projective.
constexpr u32 FIRST_EXTRA_SOURCE = TokenInstruction::SAMPLER_SOURCE + 1;

bool isLoad(TokenOpcode opcode) { return isOneOf(opcode, TokenOpcode::LOAD, TokenOpcode::LOAD_MULTISAMPLE); }

}  // namespace

Dimension IlLowering::dimensionOf(Token token) const {
  return stage_.getResourceDimension(token.sources[TokenInstruction::RESOURCE_SOURCE].index);
}

// A refusal makes lowerSample fail. Buffers are refused only for gradients and for compares with a
// level, multisample loads for every dimension.
bool IlLowering::takesSample(Token token, Dimension dimension) const {
  if (token.opcode == TokenOpcode::LOAD_MULTISAMPLE) return false;
  using enum TokenOpcode;
  return dimension != Dimension::BUFFER ||
         !isOneOf(token.opcode, SAMPLE_GRADIENT, SAMPLE_COMPARE_LEVEL, SAMPLE_PROJ_COMPARE_LEVEL);
}

void IlLowering::lowerSample(Token token) {
  VectorSample sample{.dimension = dimensionOf(token)};
  // The failure is only noted in the list's status and stops nothing by itself, so the return
  // keeps nodes for this token out of the list.
  if (sample.dimension == Dimension::NONE || !takesSample(token, sample.dimension)) return b_.fail();
  const bool isCube = sample.dimension == Dimension::CUBE;
  sample.coordinate = wholeSource(token, TokenInstruction::COORDINATE_SOURCE);
  if (isLoad(token.opcode)) {
    readAsRow(token, sample);
    return produceTexel(token, sendLoad(token, sample));
  }

  if (token.opcode == TokenOpcode::SAMPLE_GRADIENT) {
    sample.gradients = {wholeSource(token, FIRST_EXTRA_SOURCE), wholeSource(token, FIRST_EXTRA_SOURCE + 1)};
    if (isCube) projectCubeGradients(sample);
    readAsRow(token, sample);
    return produceTexel(token, sendGradientSample(token, sample));
  }

  loadLevelAndReference(token, sample);
  if (isProjectiveSample(token.opcode)) project(sample);
  if (isCube) sample.coordinate = normalizeCubeCoordinate(sample.coordinate, isProjectiveSample(token.opcode));
  // This follows the projection because it changes the dimension to 2D. Done earlier, it would let
  // the projection treat v as a coordinate and divide the middle of the row by w.
  readAsRow(token, sample);
  produceTexel(token, sendSample(token, sample));
}

// A 1D texture is read as the row of a 2D one: at v = 0 by a load, in the middle of the row by a sample, whose
// gradients do not leave it.
void IlLowering::readAsRow(Token token, VectorSample& sample) const {
  if (sample.dimension != Dimension::TEXTURE_1D) return;
  const bool loads = isLoad(token.opcode);
  // The move below applies the coordinate's swizzle to the register, which makes an older view of
  // w stale. With the swizzle xxxy the level is read from y; after the move it sits in w, and y is
  // overwritten by v.
  const bool levelInW = sample.level && sample.level->reg == sample.coordinate.reg;
  sample.coordinate = b_.move(sample.coordinate.part(0), sample.coordinate, loads ? IMOV : FMOV);
  if (levelInW) sample.level = sample.coordinate.w();
  const VectorValue v = sample.coordinate.only(MASK_Y);
  if (loads) {
    b_.alu(MOV_I, v, 0u);
  } else {
    b_.alu(MOV_I, v, ROW_MIDDLE);
  }
  if (token.opcode == TokenOpcode::SAMPLE_GRADIENT) {
    // The move has to come before y is cleared: a gradient with the swizzle yyyy would otherwise
    // lose its only value.
    for (VectorValue& gradient : sample.gradients) {
      gradient = b_.move(gradient.part(0), gradient);
      b_.alu(MOV_I, gradient.only(MASK_Y), 0.0f);
    }
  }
  sample.dimension = Dimension::TEXTURE_2D;
}

// A projection takes w, which pushes the level, and the reference after it, one source further.
void IlLowering::loadLevelAndReference(Token token, VectorSample& sample) const {
  u32 next = FIRST_EXTRA_SOURCE;
  // Each call advances `next`, so the level must be read before the reference.
  const auto nextScalar = [&] { return operands().loadSource(token, next++, MASK_X).x(); };
  if (isProjectiveSample(token.opcode)) {
    sample.level = nextScalar();
  } else if (token.opcode != TokenOpcode::SAMPLE_COMPARE_LEVEL0) {
    // This is a view of the coordinate's register, not a copy, and later steps recognise it by the
    // register number. SAMPLE_COMPARE_LEVEL0 leaves the level empty, which selects SAMPLE_C_LZ in
    // sendSample.
    sample.level = sample.coordinate.w();
  }
  if (isDepthCompareSample(token.opcode)) sample.reference = nextScalar();
}

// Of a direction only the sign of w matters, and that is minded when the direction is scaled.
void IlLowering::project(VectorSample& sample) const {
  const bool isCube = sample.dimension == Dimension::CUBE;
  if (isCube && !sample.reference) return;
  // The reference is divided along with the coordinate: with w = 2, a reference of 0.8 becomes 0.4
  // and a u of 1.0 becomes 0.5.
  math(b_, FRCP, work(), sample.coordinate.w());
  if (sample.reference) {
    b_.alu(FMUL, sample.reference->part(0), *sample.reference, work().x());
    // The product already includes the swizzle and modifiers, so the plain register replaces the
    // old view; keeping it would apply a negate twice.
    sample.reference = sample.reference->part(0);
  }
  if (isCube) return;
  // The multiply writes only the projected channels, so the move first brings the others, such as
  // an array's index, into their places.
  sample.coordinate = b_.move(sample.coordinate.part(0), sample.coordinate);
  b_.alu(FMUL, sample.coordinate.only(projectedChannels(sample.dimension)), sample.coordinate, work().x());
}

// Only negate and abs force a move; a mere swizzle stays on the operand. `move` decides whether
// the modifiers act on integers or floats.
VectorValue IlLowering::withoutModifiers(const VectorValue& value, NodeOpcode move) const {
  return value.hasModifier() ? b_.move(value.part(0), value, move) : value;
}

VectorValue IlLowering::sendLoad(Token token, const VectorSample& sample) const {
  ChannelMask unused = sample.dimension == Dimension::BUFFER ? MASK_W : 0;
  if (stage_.features().has(Feature::CLEAR_UNUSED_LOAD_COORDINATES)) {
    if (sample.dimension == Dimension::CUBE) b_.fail();
    // Two coordinates give the mask 4 - 1 = 3, which is xy, so z is cleared; three give 7 and
    // leave nothing to clear.
    unused |= MASK_XYZ & ~(channelBit(shapeOf(sample.dimension).coordinatesWithIndex()) - 1);
  }
  if (unused == 0) return sendMessage(token, LOAD_L, {withoutModifiers(sample.coordinate, IMOV)});
  const VectorValue coordinate = b_.move(sample.coordinate.part(0), sample.coordinate, IMOV);
  b_.alu(MOV_I, coordinate.only(unused), 0u);
  return sendMessage(token, LOAD_L, {coordinate});
}

// The level travels in the coordinate's w.
VectorValue IlLowering::sendSample(Token token, const VectorSample& sample) const {
  if (!sample.level) return sendMessage(token, SAMPLE_C_LZ, {sample.coordinate, *sample.reference});
  VectorValue coordinate = sample.coordinate;
  // A shared register means that the level is already in w. A projection's level comes from
  // another one and may overwrite w, whose reciprocal has been used by then.
  if (sample.level->reg == coordinate.reg) {
    coordinate = withoutModifiers(coordinate);
  } else {
    coordinate = b_.move(coordinate.part(0), coordinate);
    b_.alu(FMOV, coordinate.only(MASK_W), *sample.level);
  }
  if (sample.reference) return sendWideCompare(token, coordinate, *sample.reference);
  return sendMessage(token, SAMPLE_L, {coordinate});
}

// Only the message for eight pixels takes both a level and a reference. It answers with a register for each channel.
VectorValue IlLowering::sendWideCompare(Token token, const VectorValue& coordinate,
                                        const VectorValue& reference) const {
  // Channel c arrives c * span() registers after the first. With a span of 2, y is fetched from
  // part 2, z from part 4 and w from part 6, while x is already in place.
  const VectorValue channels = sendMessage(token, SAMPLE_LC_SIMD8, {coordinate, reference}, CHANNEL_COUNT);
  for (u32 c = CHANNEL_Y; c < CHANNEL_COUNT; ++c) {
    b_.alu(FMOV, channels.only(channelBit(c)), channels.part(c * b_.span()).x());
  }
  return channels;
}

VectorValue IlLowering::sendGradientSample(Token token, const VectorSample& sample) const {
  const VectorValue alongX = withoutModifiers(sample.gradients[0]), alongY = withoutModifiers(sample.gradients[1]);
  return sendMessage(token, SAMPLE_G, {sample.coordinate, alongX, alongY});
}

VectorValue IlLowering::sendMessage(Token token, NodeOpcode opcode, std::initializer_list<VectorValue> parameters,
                                    u32 count) const {
  return completeMessage(token, arithmetic(token).add<SampleNode>(opcode, b_.width(), b_.span()), parameters, count);
}

VectorValue IlLowering::completeMessage(Token token, VectorInstruction node, std::span<const VectorValue> parameters,
                                        u32 count) const {
  // Sources fill their slots in call order, so the header always follows the last parameter:
  // behind a coordinate and two gradients it is source 3.
  for (const VectorValue& parameter : parameters) node.from(parameter);
  node.from(b_.header()).to(work()).with<SampleNode>([&](SampleNode& message) {
    message.setSurfaceIndex(
        token.sources[isMultisampleQuery(token.opcode) ? 0 : TokenInstruction::RESOURCE_SOURCE].index);
    if (isSample(token.opcode)) message.setSamplerIndex(token.sources[TokenInstruction::SAMPLER_SOURCE].index);
    if (!isSample(token.opcode) && !isLoad(token.opcode)) return;
    // The dimension is asked of the token again, so a 1D texture that is read as a row still
    // counts its offset axes as 1D. Offsets beyond those axes become zero.
    const u32 axes = shapeOf(dimensionOf(token)).texelOffsets;
    const auto offset = [&](u32 axis) { return axis < axes ? static_cast<u32>(token.texelOffsets[axis]) : 0; };
    message.setOffsets(offset(0), offset(1), offset(2));
  });
  // The node writes its answer as one value, and the split makes its registers readable one by
  // one. Four registers at a span of 2 make 8 parts; a single part needs no split.
  b_.split(work(), count * b_.span());
  return work();
}

// The swizzle on the resource operand reorders the channels of the answer, not those of the
// coordinate.
void IlLowering::produceTexel(Token token, const VectorValue& texel) const {
  produceValue(token, texel.swizzled(token.sources[TokenInstruction::RESOURCE_SOURCE].swizzle));
}

void IlLowering::lowerResourceInfo(Token token) const {
  const VectorValue level = operands().loadSource(token, 0, MASK_X).x();
  // The level is spread over a whole register, because the message takes registers and not single
  // channels.
  const VectorValue sizes = sendSizeQuery(token, b_.move(level.part(0), level, IMOV));
  if (token.opcode == TokenOpcode::RESOURCE_SIZE_RCP) {
    const u32 count = shapeOf(dimensionOf(token)).sizes;
    if (count == 0) b_.fail();
    math(b_, FRCP, sizes.only(channelBit(count) - 1), sizes);
  }
  produceTexel(token, sizes);
}

VectorValue IlLowering::sendSizeQuery(Token token, const VectorValue& level) const {
  const NodeOpcode opcode = token.opcode == TokenOpcode::RESOURCE_SIZE_UINT  ? RESINFO_UINT
                            : token.opcode == TokenOpcode::RESOURCE_SIZE_RCP ? RESINFO_RCPFLOAT
                                                                             : RESINFO_FLOAT;
  return sizesAsRequested(token, sendLegacySizeQuery(token, opcode, level));
}

// A one-dimensional texture that is bound as a row of a two-dimensional one has no height.
VectorValue IlLowering::sendLegacySizeQuery(Token token, NodeOpcode opcode, const VectorValue& level) const {
  const VectorValue sizes = sendMessage(token, opcode, {level});
  if (stage_.features().has(Feature::SAMPLE_1D_AS_2D) && dimensionOf(token) == Dimension::TEXTURE_1D) {
    // Zero has the same bits as an integer and as a float, so this serves either format.
    b_.alu(MOV_I, sizes.only(MASK_Y), 0u);
  }
  return sizes;
}

VectorValue IlLowering::sizesAsRequested(Token token, const VectorValue& integers) const {
  if (token.opcode != TokenOpcode::RESOURCE_SIZE_UINT) b_.alu(UTOF, integers, integers);
  return integers;
}

}  // namespace norl3d
