/*
 * Evaluates the opcodes whose results depend on their source values alone. evaluateArithmetic
 * picks the shape: opcodes that mix channels or fill two destinations have their own helper, and
 * the rest go to channelwise, which tries floatOperation and then bitOperation on each channel.
 * Values travel as raw 32-bit patterns and are reinterpreted as float or signed where an opcode
 * needs it. Beside the bits goes a mask of defined channels, which the helpers narrow when a
 * source channel they depend on is undefined. No state is kept between calls.
 */
#include "testkit/tokens/token_arithmetic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "testkit/tokens/token_interpreter.h"

namespace testkit {

using namespace norl3d;
using enum TokenOpcode;

namespace {

// Shift counts wrap at 32, so a count of 33 shifts by 1. Without the mask, a count of 32 or more
// would be undefined behaviour in C++.
constexpr u32 SHIFT_COUNT_MASK = 31;

// T decides the ordering: 0xFFFFFFFF is below 0 as i32 and above it as u32. With a NaN operand,
// only NOT_EQUAL holds.
template <typename T>
bool compare(CompareCondition condition, T a, T b) {
  switch (condition) {
    case CompareCondition::GREATER: return a > b;
    case CompareCondition::EQUAL: return a == b;
    case CompareCondition::GREATER_EQUAL: return a >= b;
    case CompareCondition::LESS: return a < b;
    case CompareCondition::NOT_EQUAL: return a != b;
    case CompareCondition::LESS_EQUAL: return a <= b;
    default: throw TokenFault("unknown compare condition");
  }
}

// Conversions drop the fraction and stop at the ends of the range.
template <typename Integer>
u32 toInteger(float value) {
  using Limits = std::numeric_limits<Integer>;
  // A NaN would pass through the clamp, and casting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  // The clamp works in double because float cannot hold 2147483647 or 4294967295 exactly. As i32,
  // 3e9 becomes 2147483647; as u32, -1.5 becomes 0.
  return static_cast<u32>(static_cast<Integer>(std::clamp<double>(value, Limits::min(), Limits::max())));
}

// An empty result means that the opcode is not one of these, and sends channelwise on to
// bitOperation. It depends on the opcode only, not on the operands.
std::optional<float> floatOperation(TokenOpcode opcode, float a, float b, float c) {
  switch (opcode) {
    case ADD: return a + b;
    case MUL: return a * b;
    case DIVIDE: return a / b;
    case MUL_ADD: return a * b + c;
    // The first source is the weight of the second: a = 0.25, b = 8, c = 4 gives 2 + 3 = 5.
    case LERP: return a * b + (1.0f - a) * c;
    // fmax and fmin return the other operand when one is NaN, unlike a plain comparison, whose
    // answer would depend on operand order.
    case MAX: return std::fmax(a, b);
    case MIN: return std::fmin(a, b);
    // The upper bound is applied last, so c wins when b is greater than c.
    case CLAMP: return std::fmin(std::fmax(a, b), c);
    // Floor rather than truncation keeps negative input positive: -0.25 gives 0.75.
    case FRACTION: return a - std::floor(a);
    // Ties go to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
    case ROUND_EVEN: return std::nearbyint(a);
    case FLOOR: return std::floor(a);
    case CEIL: return std::ceil(a);
    case TRUNC: return std::trunc(a);
    case SIGN: return a > 0.0f ? 1.0f : a < 0.0f ? -1.0f : 0.0f;
    case RCP: return 1.0f / a;
    case SQRT: return std::sqrt(a);
    case RSQ: return 1.0f / std::sqrt(a);
    case POW: return std::pow(a, b);  // in single precision: a negative base needs an integer exponent
    case EXP2: return std::exp2(a);
    case EXP_E: return std::exp(a);
    case LOG2: return std::log2(a);
    case LOG_E: return std::log(a);
    case SIN: return std::sin(a);
    case COS: return std::cos(a);
    case TAN: return std::tan(a);
    case ARC_SIN: return std::asin(a);
    case ARC_COS: return std::acos(a);
    case ARC_TAN: return std::atan(a);
    default: return std::nullopt;
  }
}

// Works on unsigned values so that overflow wraps instead of being undefined. The signed copies
// serve only where the sign changes the answer.
std::optional<u32> bitOperation(const TokenInstruction& instruction, u32 a, u32 b, u32 c) {
  const auto signedA = static_cast<i32>(a);
  const auto signedB = static_cast<i32>(b);
  switch (instruction.opcode) {
    case MOVE: return a;
    case I_ADD: return a + b;
    // The low 32 bits of a product and sum are the same for signed and unsigned operands, so both
    // opcodes share one formula.
    case I_MUL_ADD:
    case U_MUL_ADD: return a * b + c;
    case I_NEGATE: return 0 - a;
    case I_MAX: return signedA > signedB ? a : b;
    case I_MIN: return signedA < signedB ? a : b;
    case U_MAX: return std::max(a, b);
    case U_MIN: return std::min(a, b);
    case AND: return a & b;
    case OR: return a | b;
    case XOR: return a ^ b;
    case NOT: return ~a;
    case SHIFT_LEFT: return a << (b & SHIFT_COUNT_MASK);
    case SHIFT_RIGHT: return a >> (b & SHIFT_COUNT_MASK);
    // Shifting the signed copy repeats the sign bit: 0xFFFFFFF8 shifted by 1 gives 0xFFFFFFFC.
    case SHIFT_RIGHT_SIGNED: return static_cast<u32>(signedA >> (b & SHIFT_COUNT_MASK));
    case F_TO_I: return toInteger<i32>(std::bit_cast<float>(a));
    case F_TO_U: return toInteger<u32>(std::bit_cast<float>(a));
    case I_TO_F: return std::bit_cast<u32>(static_cast<float>(signedA));
    case U_TO_F: return std::bit_cast<u32>(static_cast<float>(a));
    case COMPARE_MASK_F:
    case COMPARE_MASK_I:
    case COMPARE_MASK_U: return compareBits(instruction.getDataType(), instruction.condition, a, b) ? ~0u : 0u;
    default: return std::nullopt;
  }
}

ShaderValue channelwise(const TokenInstruction& instruction, std::span<const ShaderValue> sources) {
  // Starts with every channel defined; each source then takes away the channels that it leaves
  // undefined.
  ShaderValue result = ShaderValue::all(0u);
  // Slots beyond the given sources keep their initial value and do not touch the defined mask, so
  // a one-source opcode is not marked undefined by operands it ignores.
  std::array<ShaderValue, 3> in{};
  for (u32 slot = 0; slot < std::min(sources.size(), in.size()); ++slot) {
    in[slot] = sources[slot];
    result.defined &= sources[slot].defined;
  }
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    if (const auto number = floatOperation(instruction.opcode, in[0].f(c), in[1].f(c), in[2].f(c))) {
      result.bits[c] = std::bit_cast<u32>(*number);
    } else if (const auto bits = bitOperation(instruction, in[0].bits[c], in[1].bits[c], in[2].bits[c])) {
      result.bits[c] = *bits;
    } else {
      throw TokenFault("opcode " + std::to_string(static_cast<u32>(instruction.opcode)) + " has no meaning");
    }
  }
  return result;
}

// The last two sources are the alternatives; the one or two before them decide.
ShaderValue select(const TokenInstruction& instruction, std::span<const ShaderValue> sources) {
  const ShaderValue& a = sources[0];
  // With four sources this is the second, the other side of the comparison. With three it is index
  // 0, the same as a, so the definedness test below covers both layouts.
  const ShaderValue& b = sources[sources.size() - 3];
  ShaderValue result;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    // A channel whose deciding value is undefined stays undefined in the result, even if both
    // alternatives agree.
    if (!a.isDefined(c) || !b.isDefined(c)) continue;
    // The zero test looks at bits, so a float -0.0 counts as non-zero.
    const bool holds = instruction.opcode == SELECT_ON_ZERO
                           ? (a.bits[c] == 0) == (instruction.mode == TestMode::ZERO)
                           : compareBits(instruction.getDataType(), instruction.condition, a.bits[c], b.bits[c]);
    result.copyChannel(c, sources[sources.size() - (holds ? 2 : 1)], c);
  }
  return result;
}

// Can only take definedness away: when the condition holds, the value keeps the mask it came with.
ShaderValue definedIf(bool defined, ShaderValue value) {
  if (!defined) value.defined = 0;
  return value;
}

ShaderValue dot(const ShaderValue& a, const ShaderValue& b, ChannelMask channels) {
  float sum = a.f(CHANNEL_X) * b.f(CHANNEL_X);
  // Stops at the first channel outside the mask, so the mask has to be a run that starts at X.
  for (u32 c = CHANNEL_Y; hasChannel(channels, c); ++c) sum += a.f(c) * b.f(c);
  return definedIf(a.covers(channels) && b.covers(channels), ShaderValue::all(sum));
}

ShaderValue homogeneous(ShaderValue point) {
  point.copyChannel(CHANNEL_W, ShaderValue::all(1.0f), CHANNEL_W);
  return point;
}

ShaderValue cross(const ShaderValue& a, const ShaderValue& b) {
  const auto minor = [&](u32 j, u32 k) { return a.f(j) * b.f(k) - a.f(k) * b.f(j); };
  const auto product =
      ShaderValue::of(minor(CHANNEL_Y, CHANNEL_Z), minor(CHANNEL_Z, CHANNEL_X), minor(CHANNEL_X, CHANNEL_Y), 0.0f);
  // The order matters: definedIf clears all four channels when an input is incomplete, and
  // homogeneous then puts back a W of 1 that is defined regardless.
  return homogeneous(definedIf(a.covers(MASK_XYZ) && b.covers(MASK_XYZ), product));
}

template <typename Function>
ShaderValue mapFloats(ShaderValue value, Function function) {
  // Only the bits change; the defined mask stays that of the argument. The braces around the
  // result reject a function that returns double.
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) value.bits[c] = std::bit_cast<u32>(float{function(value.f(c))});
  return value;
}

ShaderValue normalize(const ShaderValue& a, ChannelMask channels) {
  const float length = std::sqrt(dot(a, a, channels).f(CHANNEL_X));
  // The length comes from the masked channels, but all four are divided by it: NORMALIZE3 of (3,
  // 4, 0, 10) gives (0.6, 0.8, 0, 2). A zero length divides 0 by 0 and yields NaN.
  return definedIf(a.covers(channels), mapFloats(a, [&](float x) { return x / length; }));
}

ShaderValue sinCosVector(const ShaderValue& a) {
  ShaderValue result = ShaderValue::of(std::cos(a.f(CHANNEL_X)), std::sin(a.f(CHANNEL_X)), 0.0f, 1.0f);
  // Z and W are constants, so they stay defined when the angle is not.
  if (!a.isDefined(CHANNEL_X)) result.defined = MASK_ZW;
  return result;
}

// Products as (high, low) and divisions as (quotient, remainder). A division by zero has no defined result.
ShaderResults integerPair(TokenOpcode opcode, const ShaderValue& a, const ShaderValue& b) {
  const bool isSigned = isOneOf(opcode, I_MUL, I_DIVIDE);
  ShaderResults results;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    // Widening to 64 bits keeps the signed division of -2147483648 by -1 from overflowing; its
    // quotient is cut back to 0x80000000.
    const i64 x = isSigned ? i64{a.i(c)} : i64{a.bits[c]};
    const i64 y = isSigned ? i64{b.i(c)} : i64{b.bits[c]};
    if (isOneOf(opcode, I_MUL, U_MUL)) {
      // The product of two large unsigned values does not fit i64, so it is formed in u64. The
      // bits are also right for signed input: -2 times 3 gives high 0xFFFFFFFF and low 0xFFFFFFFA.
      const u64 product = static_cast<u64>(x) * static_cast<u64>(y);
      results[0].bits[c] = static_cast<u32>(product >> 32);
      results[1].bits[c] = static_cast<u32>(product);
    } else if (y != 0) {
      // C++ division truncates towards zero and the remainder takes the dividend's sign: -7 by 2
      // gives -3 and -1.
      results[0].bits[c] = static_cast<u32>(x / y);
      results[1].bits[c] = static_cast<u32>(x % y);
    } else {
      // Skips the line that marks the channel as defined, in both results.
      continue;
    }
    for (ShaderValue& result : results) result.defined |= a.defined & b.defined & channelBit(c);
  }
  return results;
}

}  // namespace

bool compareBits(TokenDataType type, CompareCondition condition, u32 a, u32 b) {
  switch (type) {
    case TokenDataType::FLOAT: return compare(condition, std::bit_cast<float>(a), std::bit_cast<float>(b));
    case TokenDataType::SIGNED: return compare(condition, static_cast<i32>(a), static_cast<i32>(b));
    default: return compare(condition, a, b);
  }
}

bool hasFloatResult(TokenOpcode opcode) {
  if (isOneOf(opcode, I_TO_F, U_TO_F, LOAD, RESOURCE_SIZE_FLOAT, RESOURCE_SIZE_RCP)) return true;
  // Conversions to integer and mask comparisons have float operands but integer results, so their
  // data type alone would mislead.
  return shapeOf(opcode).dataType == TokenDataType::FLOAT && !isOneOf(opcode, F_TO_I, F_TO_U, COMPARE_MASK_F);
}

ShaderResults evaluateArithmetic(const TokenInstruction& instruction, std::span<const ShaderValue> sources) {
  switch (instruction.opcode) {
    case COMPARE_SELECT_F:
    case COMPARE_SELECT_I:
    case COMPARE_SELECT_U:
    // A result list with one element leaves the second result at its default, which is undefined.
    case SELECT_ON_ZERO: return {select(instruction, sources)};
    case ASSEMBLE: {
      ShaderValue result;
      // Channel c comes from channel c of source c, so each source needs its scalar swizzled into
      // its own position.
      for (u32 c = 0; c < CHANNEL_COUNT; ++c) result.copyChannel(c, sources[c], c);
      return {result};
    }
    case DOT2: return {dot(sources[0], sources[1], MASK_XY)};
    case DOT3: return {dot(sources[0], sources[1], MASK_XYZ)};
    case DOT4: return {dot(sources[0], sources[1], MASK_XYZW)};
    // Replaces the first operand's W by 1, which gives a.xyz · b.xyz + b.w and ignores whether a.w
    // is defined.
    case DOT_HOMOGENEOUS: return {dot(homogeneous(sources[0]), sources[1], MASK_XYZW)};
    case CROSS: return {cross(sources[0], sources[1])};
    case NORMALIZE2: return {normalize(sources[0], MASK_XY)};
    case NORMALIZE3: return {normalize(sources[0], MASK_XYZ)};
    case NORMALIZE4: return {normalize(sources[0], MASK_XYZW)};
    case SIN_COS_VECTOR: return {sinCosVector(sources[0])};
    case SIN_COS_PAIR:
      return {mapFloats(sources[0], [](float x) { return std::sin(x); }),
              mapFloats(sources[0], [](float x) { return std::cos(x); })};
    case I_MUL:
    case U_MUL:
    case I_DIVIDE:
    case U_DIVIDE: return integerPair(instruction.opcode, sources[0], sources[1]);
    default: return {channelwise(instruction, sources)};
  }
}

}  // namespace testkit
