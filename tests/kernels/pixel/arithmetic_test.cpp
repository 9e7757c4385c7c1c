/*
 * Compiles small pixel programs for several platforms and expects the interpreter's results from
 * them. For one opcode, programOf loads the source temporaries with values on which the opcode is
 * defined, adds random swizzles and modifiers, runs the instruction and moves its results to the
 * outputs. The choices come from one generator seeded with round and opcode, so a failing pair can
 * be run again. The second test takes hand-written programs instead, in which operands, masks,
 * saturation and predicates overlap.
 */
#include "tests/kernels/pixel/pixel_fixture.h"

namespace norl3d {
namespace {

using namespace testkit;
using namespace tok;
using enum TokenOpcode;

// Temporaries 0 to 3 are the sources, 4 and 5 the destinations.
constexpr u32 FIRST_RESULT = 4;

// Slot 0 of SELECT_ON_ZERO counts as an integer even when the shape of the opcode says float.
bool readsIntegers(TokenOpcode opcode, u32 slot) {
  return shapeOf(opcode).dataType != TokenDataType::FLOAT || (opcode == SELECT_ON_ZERO && slot == 0);
}

// Decides two things for the caller: such results are not saturated, and they must match the
// interpreter exactly, without a tolerance.
bool writesIntegers(TokenOpcode opcode) {
  return isInRange(opcode, I_ADD, COMPARE_MASK_U) ? !isOneOf(opcode, I_TO_F, U_TO_F)
                                                  : isOneOf(opcode, COMPARE_SELECT_I, COMPARE_SELECT_U);
}

// Brings an input into the range that the operation is defined on.
void loadSource(Code& code, TokenOpcode opcode, u32 slot) {
  const TokenOperand source = temp(slot);
  // Slots 2 and 3 reuse inputs 0 and 1 with their channels rearranged, so that slot 2 does not
  // merely repeat slot 0.
  const TokenOperand varying = input(slot % 2).swizzled(slot < 2 ? Swizzle() : Swizzle("wzxy"));
  const bool isDivisor = slot == 1 && isOneOf(opcode, DIVIDE, I_DIVIDE, U_DIVIDE);
  const bool isShift = slot == 1 && isInRange(opcode, SHIFT_RIGHT_SIGNED, SHIFT_RIGHT);
  if (readsIntegers(opcode, slot)) {
    // A large slot spreads its integers widely: an input of 0.5 is 617283.5 before the conversion,
    // against 2 with the small factor.
    const bool isLarge =
        slot == 0 && opcode != SELECT_ON_ZERO && !isOneOf(opcode, I_MUL_ADD, U_MUL_ADD, I_TO_F, U_TO_F);
    const bool isPositive = isDivisor || isShift || isOneOf(opcode, U_MUL_ADD, U_TO_F);
    // A divisor becomes 4 * |v| + 1, which is at least 1 and so is not 0 after the conversion. The
    // absolute value must be taken before the addition, or an input of -0.25 would give 0.
    code.push_back(make(MUL_ADD, source, isPositive ? varying.abs() : varying, imm(isLarge ? 1234567.0f : 4.0f),
                        imm(isDivisor ? 1.0f : 0.0f)));
    code.push_back(make(F_TO_I, source, source));
  } else if (isOneOf(opcode, ARC_COS, ARC_SIN, TAN)) {
    // Inputs of up to 16/7 in magnitude stay between -1 and 1, where the arc functions are defined
    // and the tangent is far from its poles.
    code.push_back(make(MUL, source, varying, imm(0.4375f)));
  } else if (isDivisor || isOneOf(opcode, RCP, RSQ, SQRT, LOG2, LOG_E, F_TO_U) || (opcode == POW && slot == 0) ||
             isInRange(opcode, NORMALIZE2, NORMALIZE4)) {
    // Nothing below 0.5 gets through, which rules out division by 0, roots and logarithms of
    // negative numbers, and vectors of length 0.
    code.push_back(make(ADD, source, varying.abs(), imm(0.5f)));
  } else {
    code.push_back(make(MOVE, source, varying));
  }
}

// Any swizzle will do, because loadSource brings all four channels of a temporary into the same
// range.
TokenOperand decorate(Random& random, TokenOpcode opcode, u32 slot) {
  TokenOperand source = temp(slot).swizzled(Swizzle::fromBits(random.next()));
  if (opcode == ASSEMBLE) source = source.x();
  if (readsIntegers(opcode, slot) && shapeOf(opcode).dataType != TokenDataType::SIGNED) return source;
  // Divisors and the normalised vectors are not in this list: they must not be 0, but a negated
  // one is as good as a positive one.
  const bool staysPositive = isOneOf(opcode, RSQ, SQRT, LOG2, LOG_E, F_TO_U) || (opcode == POW && slot == 0);
  if (random.oneIn(3)) source = source.abs();
  return !staysPositive && random.oneIn(2) ? -source : source;
}

Code programOf(Random& random, TokenOpcode opcode, bool predicated, bool saturated) {
  using enum CompareCondition;
  Code code;
  TokenInstruction tested = make(opcode, random.pick({GREATER, EQUAL, GREATER_EQUAL, LESS, NOT_EQUAL, LESS_EQUAL}),
                                 random.pick({TestMode::ZERO, TestMode::NOT_ZERO}));
  for (u32 slot = 0; slot < tested.getSourceCount(); ++slot) {
    loadSource(code, opcode, slot);
    tested.sources[slot] = decorate(random, opcode, slot);
  }
  for (u32 d = 0; d < tested.getDestinationCount(); ++d) {
    // The destination starts with a known value. Channels that the mask or a false predicate
    // leaves out must still hold it at the end, so a store that reaches too far shows up.
    code.push_back(make(MOVE, temp(FIRST_RESULT + d), -input(d)));
    const auto mask = static_cast<ChannelMask>(random.oneIn(2) ? MASK_XYZW : random.between(MASK_X, MASK_XYZW));
    tested.destinations[d] = temp(FIRST_RESULT + d).masked(mask).saturated(saturated && !writesIntegers(opcode));
  }
  if (predicated) {
    // The comparison goes channel by channel, so the predicate can differ within a pixel. It has
    // to stand before the tested instruction, which reads it.
    code.push_back(make(COMPARE_MASK_F, LESS, predicate(), input(0), input(1)));
    tested.predicate = predicate().swizzled(Swizzle::fromBits(random.next()));
    tested.predicate->negate = random.oneIn(2);
  }
  code.push_back(tested);
  for (u32 d = 0; d < tested.getDestinationCount(); ++d) code.push_back(make(MOVE, output(d), temp(FIRST_RESULT + d)));
  return code;
}

bool isRefused(TokenOpcode opcode) { return opcode == CLAMP || isInRange(opcode, RESERVED_25, RESERVED_29); }

// Each opcode meets each platform, and each pairing of predicate and saturation.
TEST(PixelArithmetic, EveryOpcodeGivesTheInterpretersResult) {
  for (u32 round = 0; round < seedCount(1) * std::size(PIXEL_PLATFORMS); ++round) {
    for (u32 number = valueOf(MOVE); number <= valueOf(COMPARE_MASK_U); ++number) {
      const auto opcode = static_cast<TokenOpcode>(number);
      if (isRefused(opcode)) continue;
      // The factor keeps the seeds of two rounds apart as long as opcode numbers stay below 256.
      Random random(round * 256 + number);
      // Bits 0 and 1 of the round go through the four pairings: neither, predicate, saturation,
      // both.
      const Code code = programOf(random, opcode, round & 1, round & 2);
      const auto program = writePixelProgram(code, shapeOf(opcode).destinationCount);
      FeatureWords features;
      if (random.oneIn(2)) features = {Feature::FIX_INTEGER_SOURCE_MODIFIERS, Feature::SPECIAL_FLOAT_COMPARE};
      // The quotient moves the platform on by one after each full cycle. With four platforms,
      // rounds 0 and 4 have the same pairing, and without it they would meet an opcode on the same
      // platform; with it their indices differ by 5 % 4 = 1.
      const KernelTarget target(
          PIXEL_PLATFORMS[(round + round / std::size(PIXEL_PLATFORMS) + number) % std::size(PIXEL_PLATFORMS)],
          features);
      EXPECT_TRUE(runsAsInterpreted(target, *program, random.next(), writesIntegers(opcode) ? 0 : SHADER_TOLERANCE));
    }
  }
}

TEST(PixelArithmetic, OperandsOfEveryFileAreReadBeforeTheResultIsStored) {
  // In the first program (1, 2, 3, 4) must become (2, 3, 4, 1). If x were stored before w is
  // computed, w would read the new x and get 2.
  const Code CASES[] = {
      {make(MOVE, temp(0), input(0)), make(MOVE, temp(0), temp(0).swizzled("yzwx")), make(MOVE, output(0), temp(0))},
      {make(MOVE, temp(0), input(0)), make(CROSS, temp(0), temp(0), -temp(0).swizzled("wxyz")),
       make(MOVE, output(0), temp(0))},
      {make(MUL_ADD, output(0), constant(1).swizzled("wzyx"), -constantBuffer(0, 5), imm(1.0f, 2.0f, 3.0f, 4.0f))},
      {make(ADD, output(0).masked(MASK_Y | MASK_W), input(0).at(1), constant(2).abs())},
      // The fetch applies these modifiers on some chips, and nothing may apply them again.
      {make(F_TO_I, temp(0), input(0)), make(F_TO_I, temp(1), input(1)), make(I_MAX, temp(0), -temp(0), -temp(1)),
       make(I_TO_F, output(0), temp(0))},
      // The high half, which nobody wants, is staged where the discard has left one register.
      {make(F_TO_I, temp(0), input(0)), make(COMPARE_MASK_F, CompareCondition::LESS, predicate(), input(0), input(1)),
       make(DISCARD_TEST, TestMode::ZERO, temp(0).w(), when(predicate())),
       make(I_MUL, temp(1).masked(0), temp(0), temp(0), temp(0).y(), when(-predicate())),
       make(I_TO_F, output(0), temp(0))},
      // Only a move that is the last word on all four channels may leave its saturation to the write.
      {make(MOVE, output(0).saturated(), input(0))},
      {make(MOVE, output(0), input(1)), make(MOVE, output(0).masked(MASK_XY).saturated(), input(0))},
      {make(MOVE, output(0).saturated(), input(0)), make(ADD, output(0).masked(MASK_X), input(1), imm(4.0f))},
      {make(COMPARE_MASK_F, CompareCondition::LESS, predicate(), input(0), input(1)), make(MOVE, output(0), input(1)),
       make(MOVE, output(0).saturated(), input(0), when(predicate()))},
      {make(ADD, temp(0), input(0), imm(-0.5f)), make(MOVE, predicate().masked(MASK_X | MASK_Z), temp(0)),
       make(MOVE, output(0), imm(1.0f)), make(MOVE, output(0), imm(0.0f), when(predicate().swizzled("zxzx")))},
      {make(COMPARE_MASK_F, CompareCondition::LESS, predicate(), input(0), input(1)),
       make(POW, predicate().masked(MASK_X | MASK_Z), input(0).abs(), imm(2.0f)), make(MOVE, output(0), imm(1.0f)),
       make(MOVE, output(0), imm(0.0f), when(predicate().swizzled("zxzx")))},
      // A destination in the null file is computed for nobody, also under a predicate.
      {make(MOVE, output(0), input(1)),
       make(SIN_COS_PAIR, reg(FILE_NULL), output(0).masked(MASK_X | MASK_Z), input(0))},
      {make(F_TO_I, temp(0), input(0)), make(F_TO_I, temp(1), input(1).abs()), make(ADD, temp(1), temp(1), imm(1.0f)),
       make(COMPARE_MASK_F, CompareCondition::LESS, predicate(), input(0), input(1)), make(MOVE, temp(2), input(1)),
       make(I_DIVIDE, reg(FILE_NULL), temp(2).masked(MASK_Y | MASK_W), temp(0), temp(1), when(predicate())),
       make(I_TO_F, output(0), temp(2))},
      {make(MOVE, output(0), input(0)), make(MUL, reg(FILE_NULL).masked(MASK_XY), input(1), input(1))},
  };
  for (const Code& code : CASES) {
    for (const PlatformId platform : {PlatformId::P3, PlatformId::P7, PlatformId::P8}) {
      const KernelTarget target(platform, {Feature::FIX_INTEGER_SOURCE_MODIFIERS});
      EXPECT_TRUE(runsAsInterpreted(target, *writePixelProgram(code), 1));
    }
  }
}

}  // namespace
}  // namespace norl3d
