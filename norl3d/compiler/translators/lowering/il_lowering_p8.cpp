/*
 * Lowers math, rounding, minimum and maximum, and sampler messages to the nodes of platform 8.
 * Operands that need a plain form are first copied to spare rows from OPERAND_ROW on, which math()
 * and send() share, so neither's copies outlast a call of the other. The sampler methods choose an
 * opcode and an order of parameters and leave the message to send(). The multisample queries then
 * rework the answer with ordinary nodes before it is stored.
 */
#include "norl3d/compiler/translators/lowering/il_lowering_p8.h"

#include <algorithm>

#include "norl3d/compiler/il/nodes/alu_node.h"
#include "norl3d/compiler/il/nodes/sample_node.h"

namespace norl3d {
namespace {

using enum NodeOpcode;
using Builder = const VectorBuilder&;
using Value = const VectorValue&;

// The first spare row that no shared operation uses.
constexpr u32 OPERAND_ROW = 3;

// Pairs the opcode by which callers ask for a function with the one that is emitted, and with the
// move that copies its operands. Integer division needs IMOV, so that a modifier such as negation
// is applied to an integer and not to a float.
struct MathForm {
  NodeOpcode message;
  NodeOpcode instruction;
  NodeOpcode move = FMOV;
};

constexpr MathForm MATH_FORMS[] = {
    {FRCP, FRCP_P8},
    {FRSQ, FRSQ_P8},
    {FSQRT, FSQRT_P8},
    {FEXP2, FEXP2_P8},
    {FLOG2, FLOG2_P8},
    {FPOW, FPOW_P8},
    {FSIN, FSIN_P8},
    {FCOS, FCOS_P8},
    {FSINCOS, FSINCOS_P8},
    {IDIV_Q, IDIV_QUOTIENT, IMOV},
    {IDIV_R, IDIV_REMAINDER, IMOV},
    {UDIV_Q, UDIV_QUOTIENT, IMOV},
    {UDIV_R, UDIV_REMAINDER, IMOV},
};

}  // namespace

// The instruction reads its operands without swizzle or modifier.
void IlLoweringP8::math(Builder b, NodeOpcode opcode, Value destination, Value first,
                        const std::optional<VectorValue>& second) const {
  const MathForm* form = std::ranges::find(MATH_FORMS, opcode, &MathForm::message);
  // A function without an entry in the table fails the list and emits nothing.
  if (form == std::end(MATH_FORMS)) return b.fail();
  // The copies are made with `b_` and not `b`, so a predicate on `b` limits only the result and
  // never leaves an operand partly copied.
  const VectorValue x = b_.move(spareRow(OPERAND_ROW), first, form->move);
  const VectorValue y = second ? b_.move(spareRow(OPERAND_ROW + 1), *second, form->move) : x;
  // The cosines follow the sines, which doubles the block: with a span of 2, four registers are
  // written and the cosines start at the third.
  const u32 count = opcode == FSINCOS ? 2 * b.span() : b.span();
  b.writeBlock(destination, count, [&] {
    VectorInstruction node = b.node<AluNodeP8>(form->instruction, count).to(destination).from(x);
    if (second) node.from(y);
  });
}

void IlLoweringP8::multiplyAdd(Builder b, Value destination, Value first, Value second, Value addend) const {
  b.node<AluNodeP8>(FMAD_P8).to(destination).fromAll(first, second, addend);
}

void IlLoweringP8::lowerRound(Token token, NodeOpcode opcode) const {
  const VectorValue x = source(token, 0);
  produce(token, [&](Builder b, Value result) { b.node<AluNodeP8>(opcode).to(result).from(x); });
}

void IlLoweringP8::lowerMinMax(Token token, CompareCondition keepsFirst) const {
  const VectorValue first = source(token, 0), second = source(token, 1);
  const NodeOpcode opcode =
      keepsFirst == CompareCondition::LESS ? typed(token, FMIN, IMIN, UMIN) : typed(token, FMAX, IMAX, UMAX);
  // These nodes do not take the token's predicate. Under one, the result is computed for all
  // vertices in a work row and then merged.
  produceUnpredicated(token,
                      [&](Builder b, Value result) { b.node<AluNodeP8>(opcode).to(result).fromAll(first, second); });
}

// The sampler.

bool IlLoweringP8::takesSample(Token token, ResourceDimension dimension) const {
  // Only buffers are restricted: they have neither gradient nor projective samples.
  return dimension != ResourceDimension::BUFFER ||
         (token.opcode != TokenOpcode::SAMPLE_GRADIENT && !isProjectiveSample(token.opcode));
}

// Each parameter is a whole register of the chip.
VectorValue IlLoweringP8::send(Token token, NodeOpcode opcode, const ResourceShape& shape,
                               std::vector<VectorValue> parameters) const {
  // Parameter k goes to spare row OPERAND_ROW + k, so a gradient sample with its three parameters
  // fills rows 3 to 5.
  for (u32 k = 0; k < parameters.size(); ++k) {
    const VectorValue row = b_.move(spareRow(OPERAND_ROW + k), parameters[k].part(0));
    b_.widen(row, b_.span());
    parameters[k] = row.readLike(parameters[k]);
  }
  return completeMessage(
      token,
      arithmetic(token).add<SampleNodeP8>(opcode, shape.coordinatesWithIndex(), shape.isArray, b_.width(), b_.span()),
      parameters);
}

VectorValue IlLoweringP8::sendLoad(Token token, const VectorSample& sample) const {
  VectorValue coordinate = withoutModifiers(sample.coordinate, IMOV);
  if (sample.dimension == ResourceDimension::BUFFER) {
    // Resolves the swizzle before w is overwritten. A coordinate read as xxxx would otherwise
    // still deliver x as its level, whatever the register holds in w.
    coordinate = b_.move(coordinate.part(0), coordinate, IMOV);
    b_.alu(MOV_I, coordinate.only(MASK_W), 0u);
  }
  if (token.opcode == TokenOpcode::LOAD) return send(token, LOAD_L, shapeOf(sample.dimension), {coordinate});
  // A multisample load has no sampler, and its sample number is in that source slot instead.
  const VectorValue number = operands().loadSource(token, TokenInstruction::SAMPLER_SOURCE, MASK_X).x();
  return send(token, LOAD2DMS, shapeOf(sample.dimension), {coordinate, withoutModifiers(number, IMOV)});
}

VectorValue IlLoweringP8::sendSample(Token token, const VectorSample& sample) const {
  const ResourceShape shape = shapeOf(sample.dimension);
  // Without a level the sample must be a comparison, made at level zero; the reference is read
  // unchecked here.
  if (!sample.level) return send(token, SAMPLE_C_LZ, shape, {sample.coordinate, *sample.reference});
  // A level in the coordinate's own register travels with it and needs no parameter. Otherwise it
  // is the last parameter, after any reference.
  if (sample.level->reg == sample.coordinate.reg) {
    const VectorValue withLevel = withoutModifiers(sample.coordinate);
    return sample.reference ? send(token, SAMPLE_LC_P8, shape, {withLevel, *sample.reference})
                            : send(token, SAMPLE_L, shape, {withLevel});
  }
  const VectorValue level = withoutModifiers(*sample.level);
  return sample.reference ? send(token, SAMPLE_PLC, shape, {sample.coordinate, *sample.reference, level})
                          : send(token, SAMPLE_PL, shape, {sample.coordinate, level});
}

VectorValue IlLoweringP8::sendGradientSample(Token token, const VectorSample& sample) const {
  return send(token, SAMPLE_G, shapeOf(sample.dimension),
              {sample.coordinate, withoutModifiers(sample.gradients[0]), withoutModifiers(sample.gradients[1])});
}

VectorValue IlLoweringP8::sendSizeQuery(Token token, const VectorValue& level) const {
  return sizesAsRequested(token, send(token, RESINFO_UINT, {}, {level}));
}

// The message answers with the number of samples in x and, in y, whether they lie in the known pattern.
void IlLoweringP8::lowerMultisampleQuery(Token token) {
  // The swizzle of the resource operand rearranges the answer, so it is applied after the answer
  // is complete. With yxzw, a count of 4 arrives as (0, 4, 0, 0).
  const Swizzle swizzle = token.sources[0].swizzle;
  const VectorValue info = send(token, SAMPLEINFO_UINT, {}, {});
  if (token.opcode == TokenOpcode::SAMPLE_POSITION) {
    return produceValue(token, findSamplePosition(token, info).swizzled(swizzle));
  }
  if (token.opcode == TokenOpcode::SAMPLE_COUNT_FLOAT) b_.alu(UTOF, info, info);
  // Must follow the conversion, which writes all channels. Zero has the same bits as an integer
  // and as a float, so one clear serves both forms.
  b_.alu(MOV_I, info.only(MASK_XYZW & ~MASK_X), 0u);
  produceValue(token, info.swizzled(swizzle));
}

// Zero for a sample that the pattern does not have.
VectorValue IlLoweringP8::findSamplePosition(Token token, const VectorValue& info) {
  const VectorValue number = operands().loadSource(token, 1, MASK_X).x(), position = work(1);
  // This value remains both when the IF is not entered and when no index below equals the number.
  b_.alu(MOV_I, position, 0.0f);
  labelled().openIf(CompareFlowOpcode::IF_ICMP_I, CompareCondition::EQUAL, info.y(), sample_pattern::PRESENT);
  // The number is known only at run time, so the table becomes a chain of compares and predicated
  // moves. For number 2, only the moves of the third entry take effect.
  for (u32 sample = 0; sample < std::size(sample_pattern::POSITIONS); ++sample) {
    b_.compare(ICMP_I, CompareCondition::EQUAL, ownFlag(), number, sample);
    for (const u32 axis : {CHANNEL_X, CHANNEL_Y}) {
      b_.when(ownFlag()).alu(MOV_I, position.only(channelBit(axis)), sample_pattern::POSITIONS[sample][axis]);
    }
  }
  lowerEndIf();
  return position;
}

}  // namespace norl3d
