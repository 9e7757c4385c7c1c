/*
 * Emits native instructions that approximate arc cosine and arc tangent with polynomials. Both
 * functions reduce the operand to its magnitude, evaluate the polynomials in pairs of terms joined
 * through the accumulator, and then correct the result for the channels selected by a flag. That
 * one flag register is rewritten on the way, so the meaning of a predicated instruction depends on
 * the latest compare or restore before it. Saturation comes last, since the corrections need the
 * unclamped result.
 */
#include "norl3d/compiler/il/kinds/arc_functions.h"

namespace norl3d {

using namespace isa;

namespace {

constexpr NativeOperand floatBits(u32 bits) { return imm(bits, NativeDataType::F); }

// acos(x) = P(t) / sqrt(2t) with t = 1 - x, for x from 0 up to the cut-off; above it the result is 0.
constexpr NativeOperand COSINE_CUT_OFF = floatBits(0x3F7FFFDE);  // 0.99999797
// Coefficients stand in ascending powers, here and in the two tables below, because linearTerm
// reads a neighbouring pair from the address it is given.
constexpr NativeOperand P[] = {
    floatBits(0xB6F2E8FA),  // -7.2392841e-6
    floatBits(0x400004C7),  // 2.0002916
    floatBits(0x3E27D82F),  // 0.16391061
    floatBits(0x3D433119),  // 0.047654245
    floatBits(0xBBB4C349),  // -0.0055164439
    floatBits(0x3C7761A7),  // 0.015098966
};
constexpr NativeOperand PI = floatBits(0x40490FDA);  // rounded down

// atan(y) = N(y) / Q(y) for y from 0 to 1.
constexpr NativeOperand N[] = {
    floatBits(0x283424DC),  // 1e-14
    immF(1),
    floatBits(0x3F230DD8),  // 0.63693
    floatBits(0x3F49BA2C),  // 0.787997
    floatBits(0x3E3E2718),  // 0.185696
};
constexpr NativeOperand Q[] = {
    immF(1),
    floatBits(0x3F230D0F),  // 0.636918
    floatBits(0x3F8F8FEF),  // 1.12158
    floatBits(0x3ECAB1F7),  // 0.395889
    floatBits(0x3E3AF35E),  // 0.182569
    floatBits(0xBC745BF2),  // -0.0149145
    floatBits(0x3B0495A6),  // 0.0020230799
    floatBits(0xB8FE9126),  // -0.000121387
};
constexpr NativeOperand HALF_PI = floatBits(0x3FC90FDB);

// The sign of an operand applies after its absolute value, so a negation that it already carries
// has to be cancelled first, or the result would be -|x|.
NativeOperand magnitudeOf(const NativeOperand& x) { return x.negate(x.isNegated).abs(); }

// dst = coefficients[0] + coefficients[1] * x
void linearTerm(const Assembler& a, const NativeOperand& dst, const NativeOperand& x,
                const NativeOperand* coefficients) {
  // Overwrites the accumulator. A running sum kept there must therefore be started after the other
  // pairs are finished; with acc() as dst, the pair itself starts that sum.
  a.mov(acc(), coefficients[0]);
  a.mac(dst, x, coefficients[1]);
}

// Works in place: the argument is lost and replaced by the result.
void applyMath(const Assembler& a, MathFunction function, const NativeOperand& value, u32 messageRegister) {
  if (a.isP8()) {
    a.math(function, value, value);
  } else {
    a.send(value, messageRegister, value, MathMessage{.function = function}).descriptorType(NativeDataType::D);
  }
}

}  // namespace

void emitArcCosine(const Assembler& a, const ArcOperands& operands) {
  const auto& [square, middleTerm, fourthPower, highTerm, savedFlag, scale, polynomial, t] = operands.temporaries;
  const NativeOperand& result = operands.result;
  const NativeOperand flag = f0(operands.flag);
  const NativeOperand savedWord = savedFlag.uw().atByte(static_cast<u32>(savedFlag.byteOffset));
  // The flag word covers all channels, so it is copied whole, whichever channels are enabled.
  const Assembler word = a.with({.size = 1, .mask = MaskControl::NO_MASK});
  const Assembler flagged = a.withPredicate(onFlag(operands.flag));

  // The sign test is made first and saved, because the same flag is needed for the cut-off until
  // the result is ready.
  a.cmp(ConditionModifier::LE, nullReg(), operands.x, immF(0)).flag(operands.flag);
  word.mov(savedWord, flag);
  a.cmp(ConditionModifier::L, nullReg(), magnitudeOf(operands.x), COSINE_CUT_OFF).flag(operands.flag);

  // For x = 0.5, t is 0.5, P(t) about 1.0472 and the scale 1 / sqrt(1) = 1, which gives 1.0472.
  // For x = -0.5 the last step makes that 2.0944.
  flagged.add(t, -magnitudeOf(operands.x), immF(1));
  flagged.mul(square, t, t);
  linearTerm(flagged, middleTerm, t, &P[2]);
  flagged.mul(fourthPower, square, square);
  linearTerm(flagged, highTerm, t, &P[4]);
  linearTerm(flagged, acc(), t, &P[0]);
  flagged.mac(acc(), middleTerm, square);
  flagged.mac(polynomial, highTerm, fourthPower);
  flagged.mul(scale, t, immF(2));
  applyMath(flagged, MathFunction::SQRT, scale, operands.messageRegister);
  // The cut-off keeps t above zero in these channels, so there is no division by zero.
  applyMath(flagged, MathFunction::RECIPROCAL, scale, operands.messageRegister);
  flagged.mul(result, polynomial, scale);
  // Covers the channels at or above the cut-off, magnitudes over 1 included; the sign step below
  // turns their 0 into pi where x is negative.
  a.mov(result, immF(0)).pred(!onFlag(operands.flag));

  // acos(-x) = pi - acos(x)
  word.mov(flag, savedWord);
  flagged.add(result, -result, PI);
  if (operands.saturate) a.mov(result, result).sat();
}

void emitArcTangent(const Assembler& a, const ArcOperands& operands) {
  // The array is sized for the arc cosine. The eighth name is there only because a structured
  // binding must name every element.
  const auto& [square, term, fourthPower, middleTerm, sum, denominator, y, unused] = operands.temporaries;
  const NativeOperand& result = operands.result;
  const Assembler flagged = a.withPredicate(onFlag(operands.flag));

  a.mov(y, magnitudeOf(operands.x));
  a.cmp(ConditionModifier::G, nullReg(), y, immF(1)).flag(operands.flag);
  // Brings y into the range from 0 to 1: for x = 2 it becomes 0.5, and the other channels keep
  // their magnitude.
  applyMath(flagged, MathFunction::RECIPROCAL, y, operands.messageRegister);

  a.mul(square, y, y);
  linearTerm(a, term, y, &Q[6]);
  linearTerm(a, middleTerm, y, &Q[2]);
  a.mul(fourthPower, square, square);
  linearTerm(a, acc(), y, &Q[4]);
  a.mac(sum, term, square);
  linearTerm(a, acc(), y, &Q[0]);
  a.mac(acc(), middleTerm, square);
  // Completes Q as (Q0 + Q1 y) + (Q2 + Q3 y) y^2 + (Q4 + Q5 y + (Q6 + Q7 y) y^2) y^4. After this,
  // term and sum are free for the numerator.
  a.mac(denominator, sum, fourthPower);
  applyMath(a, MathFunction::RECIPROCAL, denominator, operands.messageRegister);

  linearTerm(a, term, y, &N[2]);
  linearTerm(a, acc(), y, &N[0]);
  a.mac(acc(), term, square);
  a.mac(sum, fourthPower, N[4]);
  a.mul(result, sum, denominator);

  // atan(1 / y) = pi / 2 - atan(y), and the function is odd.
  a.add(y, -result, HALF_PI);
  // The flag still marks the channels with a magnitude above 1. For x = 2 the quotient is about
  // 0.4636, and pi / 2 less that gives 1.1071.
  flagged.mov(result, y);
  a.cmp(ConditionModifier::LE, nullReg(), operands.x, immF(0)).flag(operands.flag);
  flagged.mov(result, -result);
  if (operands.saturate) a.mov(result, result).sat();
}

}  // namespace norl3d
