/*
 * Turns a call of a GLSL builtin function into token instructions. emitBuiltin looks the construct
 * up in a table, checks the number of arguments, reads them into values and has the writer run the
 * row's expansion on the operand to be written. An expansion puts its intermediate values in fresh
 * temporaries and ends with the instruction that writes the result. Failures are not returned:
 * they stay in the writer, which then appends nothing more.
 */
#include <numbers>

#include "opengl/hw4/dev/glsl/constructs.h"

namespace dev::glsl {

using namespace norl3d;
using enum TokenOpcode;
using tok::imm;

namespace {

constexpr float PI = std::numbers::pi_v<float>;
// Divided in double and rounded to float once.
constexpr float RADIANS_PER_DEGREE = static_cast<float>(std::numbers::pi / 180);
constexpr float DEGREES_PER_RADIAN = static_cast<float>(180 / std::numbers::pi);
constexpr TokenOperand ZERO = imm(0.0f), ONE = imm(1.0f);

// One call. Only an expansion's last instruction writes the result, so the result may also be an argument.
struct Call {
  CodeWriter& code;
  TokenOperand result;
  const std::array<Value, MAX_ARGUMENTS>& arguments;

  // An intermediate value, in the channels of the result.
  template <typename... Sources>
  TokenOperand compute(TokenOpcode opcode, const Sources&... sources) const {
    const TokenOperand value = code.temporary(result.writeMask);
    code.emit(opcode, value, sources...);
    return value;
  }
  // For a scalar that feeds a wider expression: the sum is kept in x alone, whatever channels the
  // result has, and x() is what the next instruction reads.
  TokenOperand dot(const Value& a, const TokenOperand& b) const {
    const TokenOperand value = code.temporary(MASK_X);
    emitDot(code, value, a, b);
    return value.x();
  }
  template <typename... Sources>
  void finish(TokenOpcode opcode, const Sources&... sources) const {
    code.emit(opcode, result, sources...);
  }
};

template <TokenOpcode OPCODE>
void single(const Call& call) {
  call.finish(OPCODE, call.arguments[0]);
}

template <TokenOpcode OPCODE>
void pair(const Call& call) {
  call.finish(OPCODE, call.arguments[0], call.arguments[1]);
}

// The absolute value is a modifier of the source, not an opcode. It goes through move rather than
// finish because move takes the integer path where the argument is an integer.
void expandAbs(const Call& call) { call.code.move(call.result, call.arguments[0].magnitude()); }
void expandDegrees(const Call& call) { call.finish(MUL, call.arguments[0], imm(DEGREES_PER_RADIAN)); }
void expandRadians(const Call& call) { call.finish(MUL, call.arguments[0], imm(RADIANS_PER_DEGREE)); }
void expandDot(const Call& call) { emitDot(call.code, call.result, call.arguments[0], call.arguments[1]); }
void expandLength(const Call& call) { call.finish(SQRT, call.dot(call.arguments[0], call.arguments[0])); }
// LERP wants the weight first, then the value for weight one, then that for weight zero, so the
// arguments go in backwards: mix(2, 6, 0.25) is 0.25 * 6 + 0.75 * 2 = 3.
void expandMix(const Call& call) { call.finish(LERP, call.arguments[2], call.arguments[1], call.arguments[0]); }
// Zero whatever the arguments are; the row's count of 0 keeps them from being read.
void expandNoise(const Call& call) { call.finish(MOVE, ZERO); }

// atan(y / x), a quarter turn where x is zero, and half a turn more where x is negative.
void expandAtan2(const Call& call) {
  const Value &y = call.arguments[0], &x = call.arguments[1];
  // The sign of y, with zero counted as positive. It picks the half turn's direction: for y = 1, x
  // = -1 the principal angle is -PI/4 and side is 1, which gives 3 PI/4; for y = -1, x = -1 it is
  // PI/4 and side is -1, which gives -3 PI/4.
  const TokenOperand side = call.compute(COMPARE_SELECT_F, CompareCondition::GREATER_EQUAL, y, ZERO, ONE, imm(-1.0f));
  const TokenOperand principal = call.compute(ARC_TAN, call.compute(DIVIDE, y, x));
  const TokenOperand upright = call.compute(MUL, side, imm(PI / 2));
  // The division above has also run where x is zero; this select drops what it gave.
  const TokenOperand angle = call.compute(COMPARE_SELECT_F, CompareCondition::NOT_EQUAL, x, ZERO, principal, upright);
  call.finish(MUL_ADD, call.compute(COMPARE_SELECT_F, CompareCondition::LESS, x, ZERO, side, ZERO), imm(PI), angle);
}

void expandClamp(const Call& call) {
  // The binding has to name all four elements of the array, hence the unused one.
  const auto& [x, low, high, unused] = call.arguments;
  // MIN comes last, so the upper bound wins if the bounds are crossed: clamp(5, 3, 1) is 1.
  call.finish(MIN, call.compute(MAX, x, low), high);
}

void expandDistance(const Call& call) {
  const Value &a = call.arguments[0], &b = call.arguments[1];
  // The result is a scalar but the difference is a vector, so compute, which takes the result's
  // channels, would lose components. in() carries over the size of a, by which the dot product
  // counts.
  const Value difference = a.in(call.code.temporary(firstChannels(a.size)));
  call.code.emit(ADD, difference, a, b.negated());
  call.finish(SQRT, call.dot(difference, difference));
}

void expandFaceforward(const Call& call) {
  const auto& [normal, incident, reference, unused] = call.arguments;
  // A dot product of exactly zero takes the negated normal.
  call.finish(COMPARE_SELECT_F, CompareCondition::LESS, call.dot(reference, incident), ZERO, normal, normal.negated());
}

// Written for a target whose lowest row comes first; the program object has a copy made for the other order. fwidth
// takes the size alone, which is the same in both.
void expandDfdy(const Call& call) {
  call.code.noteRowOrderDependence();
  call.finish(DERIVATIVE_Y, call.arguments[0]);
}

void expandFwidth(const Call& call) {
  const TokenOperand across = call.compute(DERIVATIVE_X, call.arguments[0]);
  call.finish(ADD, across.abs(), call.compute(DERIVATIVE_Y, call.arguments[0]).abs());
}

void expandMod(const Call& call) {
  const Value &x = call.arguments[0], &y = call.arguments[1];
  // Rounding down, not toward zero, gives the result the sign of y: mod(-1, 3) has whole = -1 and
  // yields -1 + 3 = 2.
  const TokenOperand whole = call.compute(FLOOR, call.compute(DIVIDE, x, y));
  call.finish(ADD, x, -call.compute(MUL, y, whole));
}

void expandNormalize(const Call& call) {
  constexpr TokenOpcode BY_SIZE[] = {SIGN, NORMALIZE2, NORMALIZE3, NORMALIZE4};
  const Value& x = call.arguments[0];
  // Keeps the index below within the table, since size - 1 would wrap for zero. A scalar
  // normalizes to its sign.
  if (x.size == 0 || x.size > CHANNEL_COUNT) return call.code.fail(GLSL_REFUSED);
  call.finish(BY_SIZE[x.size - 1], x);
}

void expandReflect(const Call& call) {
  const Value &incident = call.arguments[0], &normal = call.arguments[1];
  // For incident (1, -1) and normal (0, 1) the dot product is -1, the scaled normal (0, -1), and
  // the result (0, 2) + (1, -1) = (1, 1).
  call.finish(MUL_ADD, imm(-2.0f), call.compute(MUL, call.dot(normal, incident), normal), incident);
}

// With k = 1 - eta^2 (1 - (N.I)^2): eta I - (eta N.I + sqrt k) N, or zero where k is negative.
void expandRefract(const Call& call) {
  const auto& [incident, normal, eta, unused] = call.arguments;
  const TokenOperand cosine = call.dot(normal, incident);
  const TokenOperand sineSquared = call.compute(MUL_ADD, -cosine, cosine, ONE);
  // With eta = 1.5 and a cosine of -0.5, sineSquared is 0.75 and k is 1 - 1.6875 = -0.6875, so the
  // result is zero.
  const TokenOperand k = call.compute(MUL_ADD, -call.compute(MUL, eta, sineSquared), eta, ONE);
  // Both outcomes are computed before the select, so the root is taken of k's magnitude; where k
  // is negative the value is dropped.
  const TokenOperand weight = call.compute(MUL_ADD, eta, cosine, call.compute(SQRT, k.abs()));
  const TokenOperand refracted = call.compute(MUL_ADD, eta, incident, -call.compute(MUL, normal, weight));
  call.finish(COMPARE_SELECT_F, CompareCondition::LESS, k, ZERO, ZERO, refracted);
}

void expandSmoothstep(const Call& call) {
  const auto& [low, high, x, unused] = call.arguments;
  const TokenOperand rise = call.compute(ADD, x, low.negated()), span = call.compute(ADD, high, low.negated());
  // The position of x between the edges, held to 0..1. For smoothstep(0, 4, 1) t is 0.25, and (3 -
  // 0.5) * 0.25 * 0.25 gives 0.15625.
  const TokenOperand t = call.compute(MIN, call.compute(MAX, call.compute(DIVIDE, rise, span), ZERO), ONE);
  call.finish(MUL, call.compute(MUL, call.compute(MUL_ADD, imm(-2.0f), t, imm(3.0f)), t), t);
}

void expandStep(const Call& call) {
  const Value &edge = call.arguments[0], &x = call.arguments[1];
  call.finish(COMPARE_SELECT_F, CompareCondition::LESS, x, edge, ZERO, ONE);
}

struct Builtin {
  Construct construct;
  void (*expand)(const Call&);
  // How many arguments a call must have, and how many are read; an expansion must not look at the
  // slots after them, which keep default values.
  u32 argumentCount = 1;
  u32 argumentLimit = MAX_ARGUMENTS;  // those beyond the count are not read
};

// Searched from the front by construct, so the order of rows is free. A row that gives no limit
// accepts surplus arguments up to MAX_ARGUMENTS.
constexpr Builtin BUILTINS[] = {
    {Construct::ABS, expandAbs},
    {Construct::ACOS, single<ARC_COS>},
    {Construct::ASIN, single<ARC_SIN>},
    {Construct::ATAN, single<ARC_TAN>},
    {Construct::ATAN2, expandAtan2, 2},
    {Construct::CEIL, single<CEIL>},
    {Construct::CLAMP, expandClamp, 3},
    {Construct::COS, single<COS>},
    {Construct::CROSS, pair<CROSS>, 2},
    {Construct::DEGREES, expandDegrees},
    {Construct::DFDX, single<DERIVATIVE_X>},
    {Construct::DFDY, expandDfdy},
    {Construct::DISTANCE, expandDistance, 2},
    {Construct::DOT, expandDot, 2, 2},
    {Construct::EXP, single<EXP_E>},
    {Construct::EXP2, single<EXP2>},
    {Construct::FACEFORWARD, expandFaceforward, 3},
    {Construct::FRACT, single<FRACTION>},
    {Construct::FLOOR, single<FLOOR>},
    {Construct::FWIDTH, expandFwidth},
    {Construct::INVERSE_SQRT, single<RSQ>},
    {Construct::LENGTH, expandLength},
    {Construct::LOG, single<LOG_E>},
    {Construct::LOG2, single<LOG2>},
    {Construct::NORMALIZE, expandNormalize},
    {Construct::POW, pair<POW>, 2},
    {Construct::MAX, pair<MAX>, 2},
    {Construct::MIN, pair<MIN>, 2},
    {Construct::MIX, expandMix, 3},
    {Construct::MOD, expandMod, 2, 2},
    {Construct::NOISE, expandNoise, 0},
    {Construct::RADIANS, expandRadians},
    {Construct::REFLECT, expandReflect, 2},
    {Construct::REFRACT, expandRefract, 3, 3},
    {Construct::SIGN, single<SIGN>},
    {Construct::SIN, single<SIN>},
    {Construct::SQRT, single<SQRT>},
    {Construct::SMOOTHSTEP, expandSmoothstep, 3},
    {Construct::STEP, expandStep, 2},
    {Construct::TAN, single<TAN>},
};

}  // namespace

void emitBuiltin(CodeWriter& code, Construct construct, const CodeGenOperand* destination, Arguments arguments) {
  const Builtin* builtin = findRow(BUILTINS, construct);
  if (!builtin) return code.fail(GLSL_REFUSED);
  // Resolved before the count is checked, so a missing destination is the failure that sticks even
  // if the count is wrong too.
  const Operand d = code.resolveDestination(destination);
  if (arguments.size() < builtin->argumentCount || arguments.size() > builtin->argumentLimit) {
    return code.fail(GLSL_REFUSED);
  }
  std::array<Value, MAX_ARGUMENTS> values;
  for (u32 n = 0; n < builtin->argumentCount; ++n) values[n] = code.read(arguments[n]);
  // The operand handed on is the destination's own register, or a temporary that is copied out
  // afterwards if a row or a run-time component is written.
  code.write(d, [&](const TokenOperand& to) { builtin->expand({code, to, values}); });
}

}  // namespace dev::glsl
