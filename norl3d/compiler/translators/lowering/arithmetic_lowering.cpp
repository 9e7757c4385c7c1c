/*
 * Turns arithmetic, conversion, bit and compare tokens into IL nodes. A table drives the tokens
 * that map to one node. The others load their sources, keep intermediate values in work rows and
 * flags, and leave the last step to a produce function, which supplies the builder and the result
 * row. Functions of the math unit go through math(), which settles operand order and block size.
 * The comparing operations share ownFlag(), so its value must be used before the next compare sets
 * it again.
 */
#include <algorithm>
#include <numbers>

#include "norl3d/compiler/il/nodes/alu_node.h"
#include "norl3d/compiler/il/nodes/compare_node.h"
#include "norl3d/compiler/native/vector_float.h"
#include "norl3d/compiler/translators/lowering/il_lowering.h"

namespace norl3d {
namespace {

using enum NodeOpcode;
using Condition = CompareCondition;
using Builder = const VectorBuilder&;
using Value = const VectorValue&;

// The instructions that are one node with the same operands.
struct SingleNode {
  enum Form : u8 { CHANNEL_WISE, NEGATED, DOT, MATH, MULTIPLY_ADD };

  TokenOpcode token;
  NodeOpcode node;
  Form form = CHANNEL_WISE;
};

// I_MUL_ADD and U_MUL_ADD stay CHANNEL_WISE although they take three sources: the MULTIPLY_ADD
// form leads to multiplyAdd(), which emits FMAD whatever node the row names. The search stops at
// the first row with the token.
constexpr SingleNode SINGLE_NODES[] = {
    {TokenOpcode::ADD, FADD},
    {TokenOpcode::MUL, FMUL},
    {TokenOpcode::MUL_ADD, FMAD, SingleNode::MULTIPLY_ADD},
    {TokenOpcode::DOT2, FDP2, SingleNode::DOT},
    {TokenOpcode::DOT3, FDP3, SingleNode::DOT},
    {TokenOpcode::DOT4, FDP4, SingleNode::DOT},
    {TokenOpcode::FRACTION, FFRC},

    {TokenOpcode::RCP, FRCP, SingleNode::MATH},
    {TokenOpcode::RSQ, FRSQ, SingleNode::MATH},
    {TokenOpcode::SQRT, FSQRT, SingleNode::MATH},
    {TokenOpcode::EXP2, FEXP2, SingleNode::MATH},
    {TokenOpcode::LOG2, FLOG2, SingleNode::MATH},
    {TokenOpcode::POW, FPOW, SingleNode::MATH},
    {TokenOpcode::SIN, FSIN, SingleNode::MATH},
    {TokenOpcode::COS, FCOS, SingleNode::MATH},

    {TokenOpcode::I_ADD, IADD},
    {TokenOpcode::I_NEGATE, IMOV, SingleNode::NEGATED},
    {TokenOpcode::I_MUL_ADD, IMAD},
    {TokenOpcode::U_MUL_ADD, UMAD},
    {TokenOpcode::F_TO_I, FTOI},
    {TokenOpcode::F_TO_U, FTOU},
    {TokenOpcode::I_TO_F, ITOF},
    {TokenOpcode::U_TO_F, UTOF},
    {TokenOpcode::AND, AND},
    {TokenOpcode::OR, OR},
    {TokenOpcode::XOR, XOR},
    {TokenOpcode::NOT, NOT},
    {TokenOpcode::SHIFT_LEFT, SHL},
    {TokenOpcode::SHIFT_RIGHT, SHR},
    {TokenOpcode::SHIFT_RIGHT_SIGNED, ASR},
};

// A range test, which rests on the signed and unsigned division opcodes lying side by side in
// NodeOpcode.
constexpr bool isDivision(NodeOpcode opcode) { return opcode >= IDIV_Q && opcode <= UDIV_R; }

// The conditions whose outcome changes when two equal infinities are taken for different.
constexpr bool dependsOnEquality(Condition condition) {
  return condition != Condition::GREATER && condition != Condition::LESS;
}

}  // namespace

// The math unit takes the divisor first.
void IlLowering::math(Builder b, NodeOpcode opcode, Value destination, Value first,
                      const std::optional<VectorValue>& second) const {
  // FSINCOS leaves two blocks, the sines first and the cosines b.span() behind them, so its
  // destination needs twice the room.
  const u32 count = opcode == FSINCOS ? 2 * b.span() : b.span();
  b.writeBlock(destination, count, [&] {
    VectorInstruction node = b.node<AluNode>(opcode, count).to(destination);
    if (!second) {
      node.from(first);
    } else if (isDivision(opcode)) {
      node.fromAll(*second, first);
    } else {
      node.fromAll(first, *second);
    }
  });
}

void IlLowering::multiplyAdd(Builder b, Value destination, Value first, Value second, Value addend) const {
  b.alu(FMAD, destination, first, second, addend);
}

bool IlLowering::lowerSingleNode(Token token) const {
  const SingleNode* row = std::ranges::find(SINGLE_NODES, token.opcode, &SingleNode::token);
  if (row == std::end(SINGLE_NODES)) return false;

  const u32 count = token.getSourceCount();
  std::array<VectorValue, TokenInstruction::MAX_SOURCES> in;
  for (u32 slot = 0; slot < count; ++slot) {
    // A dot product reads channels that the destination's mask says nothing about: a result in x
    // alone still needs y of both operands.
    in[slot] = row->form == SingleNode::DOT ? wholeSource(token, slot) : source(token, slot);
  }
  in[0] = in[0].negatedIf(row->form == SingleNode::NEGATED);
  produce(token, [&](Builder b, Value result) {
    if (row->form == SingleNode::MULTIPLY_ADD) return multiplyAdd(b, result, in[0], in[1], in[2]);
    if (row->form == SingleNode::MATH) {
      return math(b, row->node, result, in[0], count == 2 ? std::optional(in[1]) : std::nullopt);
    }
    VectorInstruction node = b.alu(row->node).to(result);
    for (u32 slot = 0; slot < count; ++slot) node.from(in[slot]);
  });
  return true;
}

// Sums and products.

void IlLowering::lowerAssemble(Token token) const {
  produce(token, [&](Builder b, Value result) {
    // The writes below fill one channel at a time, so none of them shows that the whole row is
    // replaced. With a predicate or a smaller mask the old channels must survive.
    if (!b.isPredicated() && result.mask == MASK_XYZW) b.define(result);
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      if (!hasChannel(result.mask, c)) continue;
      b.alu(FMOV, result.only(channelBit(c)), operands().loadSource(token, c, channelBit(c)));
    }
  });
}

void IlLowering::lowerDivide(Token token) const {
  const VectorValue dividend = source(token, 0), divisor = source(token, 1);
  // The reciprocal is taken of the divisor's plain row, and swizzle and sign are applied when it
  // is read. That comes to the same: -(1 / 4) equals 1 / -4.
  math(arithmetic(token), FRCP, work(), divisor.part(0));
  produce(token, [&](Builder b, Value result) { b.alu(FMUL, result, dividend, work().readLike(divisor)); });
}

void IlLowering::lowerLerp(Token token) const {
  const VectorValue weight = source(token, 0), atOne = source(token, 1), atZero = source(token, 2);
  // The result is (atOne - atZero) * weight + atZero. With 8, 4 and a weight of 0.25 the
  // difference is 4 and the result 5.
  arithmetic(token).alu(FADD, work(), atOne, -atZero);
  produce(token, [&](Builder b, Value result) { multiplyAdd(b, result, work(), weight, atZero); });
}

void IlLowering::lowerHomogeneousDot(Token token) const {
  const VectorValue point = wholeSource(token, 0), plane = wholeSource(token, 1);
  // The point counts as having w = 1: its own w is not read, and the plane's w is added as it is.
  arithmetic(token).alu(FDP3, work(), point, plane);
  produce(token, [&](Builder b, Value result) { b.alu(FADD, result, work(), plane.w()); });
}

void IlLowering::lowerCrossProduct(Token token) const {
  constexpr Swizzle LEFT("yzxw"), RIGHT("zxyw");
  const VectorValue u = wholeSource(token, 0), v = wholeSource(token, 1);
  // For x this is -(u.z * v.y), to which the multiply-add brings u.y * v.z. With u = (1, 0, 0) and
  // v = (0, 1, 0), z becomes 1 * 1 - 0 * 0 = 1.
  arithmetic(token).alu(FMUL, work(), u.swizzled(RIGHT), -v.swizzled(LEFT));
  produce(token, [&](Builder b, Value result) {
    // Where w is written as well, it is better written twice than merged with what the row held before.
    if (result.mask & MASK_XYZ) multiplyAdd(b, result, u.swizzled(LEFT), v.swizzled(RIGHT), work());
    // Must follow the multiply-add, which also writes w when the mask holds it.
    if (result.mask & MASK_W) b.alu(MOV_I, result.only(MASK_W), 1.0f);
  });
}

void IlLowering::lowerNormalize(Token token, NodeOpcode dot) const {
  const VectorValue vector = wholeSource(token, 0);
  // A sign has no effect on a square, so the modifiers count just in the final multiply. For (3,
  // 4, 0) the dot product is 25, its reciprocal root 0.2 and the result (0.6, 0.8, 0).
  arithmetic(token).alu(dot, work(), vector.unmodified(), vector.unmodified());
  math(arithmetic(token), FRSQ, work().only(MASK_X), work());
  produce(token, [&](Builder b, Value result) { b.alu(FMUL, result, vector, work().x()); });
}

// The functions that are built from the math unit's.

void IlLowering::lowerNaturalExponential(Token token) const {
  b_.alu(FMUL_I, work(), source(token, 0), std::numbers::log2e_v<float>);
  produce(token, [&](Builder b, Value result) { math(b, FEXP2, result, work()); });
}

void IlLowering::lowerNaturalLogarithm(Token token) const {
  // ln x is log2 x * ln 2: for x = 8, 3 * 0.693 or about 2.079.
  math(arithmetic(token), FLOG2, work(), source(token, 0));
  produce(token, [&](Builder b, Value result) { b.alu(FMUL_I, result, work(), std::numbers::ln2_v<float>); });
}

void IlLowering::lowerTangent(Token token) const {
  const VectorValue angle = source(token, 0), sine = work(0), secant = work(1);
  math(b_, FSIN, sine, angle);
  // This row holds the cosine until the next step replaces it by its reciprocal.
  math(b_, FCOS, secant, angle);
  math(b_, FRCP, secant, secant);
  produce(token, [&](Builder b, Value result) { b.alu(FMUL, result, sine, secant); });
}

// The node reads no swizzle, so that is applied to its result.
void IlLowering::lowerInverseTrig(Token token) const {
  const VectorValue x = operands().loadSource(token, 0);
  const VectorValue angle = spareRow(0);
  b_.writeBlock(angle, AluNode::ARC_REGISTERS, [&] {
    const NodeOpcode opcode = token.opcode == TokenOpcode::ARC_TAN ? FATAN : FACOS;
    arithmetic(token).node<AluNode>(opcode, b_.span()).to(angle).to(ownFlag()).from(x.unswizzled());
  });
  if (token.opcode != TokenOpcode::ARC_SIN) return produceValue(token, angle.swizzled(x.swizzle));
  // asin x is pi / 2 - acos x: for x = 1 the node gives 0 and the result is pi / 2.
  produce(token, [&](Builder b, Value result) {
    b.alu(FADD_I, result, -angle.swizzled(x.swizzle), std::numbers::pi_v<float> / 2);
  });
}

void IlLowering::lowerSinCos(Token token) const {
  const VectorValue angle = wholeSource(token, 0).x();
  produce(token, [&](Builder b, Value result) {
    if (!b.isPredicated() && result.mask == MASK_XYZW) b.define(result);
    switch (result.mask & MASK_XY) {
      case MASK_X: math(b, FCOS, result.only(MASK_X), angle); break;
      case MASK_Y: math(b, FSIN, result.only(MASK_Y), angle); break;
      case MASK_XY:
        math(b, FSINCOS, result.only(MASK_XY), angle);
        // The first block has put the sine in both x and y. y is finished, and x is overwritten by
        // the cosine from the second block.
        b.alu(FMOV, result.only(MASK_X), result.part(b.span()));
        break;
    }
    if (result.mask & MASK_ZW) b.alu(VFMOV_I, result.only(MASK_ZW).saturated(false), PACKED_DEFAULT_VECTOR);
  });
}

// The operations with two destinations finish one before they load the other, as both may be in one register.

void IlLowering::lowerSinCosPair(Token token) const {
  // Both results are complete in work rows before a destination is written, so a destination may
  // be the angle's own register.
  math(arithmetic(token), FSINCOS, work(), source(token, 0));
  produceValue(token, work(), 0);
  produceValue(token, work().part(b_.span()), 1);
}

void IlLowering::lowerWideMultiply(Token token) const {
  const VectorValue first = source(token, 0), second = source(token, 1);
  VectorInstruction product = arithmetic(token).alu(token.opcode == TokenOpcode::I_MUL ? IMUL : UMUL);
  // The product is clamped here, by the setting of the destination it is meant for, so the moves
  // below switch clamping off.
  for (u32 d = 0; d < token.getDestinationCount(); ++d) product.to(work(d).saturated(token.destinations[d].saturate));
  product.fromAll(first, second);
  for (u32 d = 0; d < token.getDestinationCount(); ++d) {
    produce(
        token, [&](Builder b, Value result) { b.move(result.saturated(false), work(d), IMOV); }, d);
  }
}

void IlLowering::lowerIntegerDivide(Token token) const {
  const VectorValue dividend = source(token, 0), divisor = source(token, 1);
  // Quotient and remainder take a node each: 17 and 5 give 3 for destination 0 and 2 for
  // destination 1.
  const auto opcodes = token.opcode == TokenOpcode::I_DIVIDE ? std::array{IDIV_Q, IDIV_R} : std::array{UDIV_Q, UDIV_R};
  for (u32 d = 0; d < opcodes.size(); ++d) {
    produce(
        token, [&](Builder b, Value result) { math(b, opcodes[d], result, dividend, divisor); }, d);
  }
}

// The operations that compare.

// The chip always rounds down, and flags the channels that need one more.
void IlLowering::lowerRound(Token token, NodeOpcode opcode) const {
  const VectorValue x = source(token, 0);
  produceUnpredicated(token, [&](Builder b, Value result) {
    const bool needsCorrection = opcode != FRND_NI;
    // Clamping has to wait for the correction. Rounding -0.5 up gives -1 first and then 0; clamped
    // early, the -1 would become 0 and the correction would make it 1.
    b.alu(opcode, result.saturated(result.saturate && !needsCorrection), x).to(ownFlag());
    if (!needsCorrection) return;
    b.when(ownFlag()).alu(FADD_I, result, result.part(0), 1.0f);
    // Channels that need no correction are still unclamped, and adding 0.0 makes up for that.
    if (result.saturate) b.when(!ownFlag()).alu(FADD_I, result, result.part(0), 0.0f);
  });
}

void IlLowering::lowerSign(Token token) const {
  const VectorValue x = source(token, 0);
  produceUnpredicated(token, [&](Builder b, Value result) {
    const auto setWhere = [&](Condition condition, float sign) {
      b.compare(FCMP_I, condition, ownFlag(), x, 0.0f);
      b.when(ownFlag()).alu(MOV_I, result.saturated(false), sign);
    };
    // Channels that pass neither compare keep this 0, which covers both zero and NaN.
    b.alu(MOV_I, result.saturated(false), 0.0f);
    setWhere(Condition::GREATER, 1.0f);
    // A clamped -1 would be 0, which is there already.
    if (!result.saturate) setWhere(Condition::LESS, -1.0f);
  });
}

// The first value stays where it compares to the second as keepsFirst says. With LESS, 3 and 5
// give 3, a minimum.
void IlLowering::lowerMinMax(Token token, Condition keepsFirst) const {
  const VectorValue first = source(token, 0), second = source(token, 1);
  produceUnpredicated(token, [&](Builder b, Value result) {
    b.compare(typed(token, FCMPN, ICMP, UCMP), keepsFirst, ownFlag(), first, second);
    b.alu(typed(token, FSEL, ISEL, USEL), result, ownFlag(), first, second);
  });
}

void IlLowering::lowerClamp(Token token) const {
  const VectorValue x = source(token, 0), low = source(token, 1), high = source(token, 2);
  produceUnpredicated(token, [&](Builder b, Value result) {
    b.compare(FCMP, Condition::GREATER_EQUAL, ownFlag(), x, low);
    // The lower bound comes first, so the upper one wins if they cross: 5 with bounds 8 and 2
    // becomes 8 and then 2. A NaN fails the first compare and becomes low.
    b.alu(FSEL, work(), ownFlag(), x, low);
    b.compare(FCMP, Condition::LESS, ownFlag(), work(), high);
    b.alu(FSEL, result, ownFlag(), work(), high);
  });
}

// It is the bits that are tested, so -0.0 is not zero.
void IlLowering::lowerSelectOnZero(Token token) const {
  const VectorValue tested = source(token, 0), chosen = source(token, 1), other = source(token, 2);
  produceUnpredicated(token, [&](Builder b, Value result) {
    b_.compare(ICMP_I, Condition::NOT_EQUAL, ownFlag(), tested, 0u);
    // The flag is set where the bits are not 0. A test that holds on zero reads it inverted, so 0
    // picks chosen.
    b.alu(FSEL, result, ownFlag().invertedIf(holdsOnZero(token.mode)), chosen, other);
  });
}

void IlLowering::lowerCompareSelect(Token token) const {
  const std::array in{source(token, 0), source(token, 1), source(token, 2), source(token, 3)};
  produceUnpredicated(token, [&](Builder b, Value result) {
    b_.compare(compareOpcodeOf(token), token.condition, ownFlag(), in[0], in[1]);
    b.alu(typed(token, FSEL, ISEL, USEL), result, ownFlag(), in[2], in[3]);
  });
}

void IlLowering::lowerCompareMask(Token token) const {
  const TokenOperand& destination = token.destinations[0];
  if (destination.file != FILE_PREDICATE) {
    compareSources(token, ownFlag());
    // The mask is bits and no float, so it must neither be clamped nor pass through a float move.
    return produceUnpredicated(
        token, [&](Builder, Value result) { b_.expandFlag(result.saturated(false), ownFlag()); }, IMOV);
  }

  const VectorFlag predicate = operands().predicateRegister();
  if (token.isPredicated()) {
    // A compare takes no predicate, so the old and the new bits are merged in a register.
    compareSources(token, ownFlag());
    b_.expandFlag(work(0), ownFlag());
    b_.expandFlag(work(1), predicate);
    // work(0) has the new bits and work(1) the old. The new ones replace the old where the token's
    // predicate holds and the write mask allows it, and the compare below makes a flag of the row
    // again.
    b_.when(operands().copyPredicate(*token.predicate)).alu(IMOV, work(1).only(destination.writeMask), work(0));
    b_.compare(ICMP_I, Condition::NOT_EQUAL, ownFlag(), work(1), 0u);
  } else {
    // The compare leaves the channels outside the mask alone. They get the predicate's old bits
    // first, so that the final copy of the whole flag does not change them.
    if (destination.writeMask != MASK_XYZW) b_.copy(ownFlag(), predicate);
    compareSources(token, ownFlag().only(destination.writeMask));
  }
  b_.copy(predicate, ownFlag());
}

void IlLowering::compareSources(Token token, const VectorFlag& destination) const {
  std::array in{source(token, 0), source(token, 1)};
  const bool mindsInfinities = token.opcode == TokenOpcode::COMPARE_MASK_F && dependsOnEquality(token.condition) &&
                               stage_.features().has(Feature::SPECIAL_FLOAT_COMPARE);
  if (mindsInfinities) {
    // Moving a value onto its own row applies its swizzle and modifiers, so the infinity-safe
    // compare gets plain operands.
    for (VectorValue& value : in) value = b_.move(value.part(0), value);
  }
  b_.compare(compareOpcodeOf(token), token.condition, destination, in[0], in[1])
      .with<CompareNode>([&](CompareNode& node) { node.setInfinitySafe(mindsInfinities); });
}

}  // namespace norl3d
