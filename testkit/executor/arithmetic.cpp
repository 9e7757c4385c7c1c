/*
 * Carries out arithmetic, logic, comparison, selection and math one channel at a time.
 * `executeArithmetic` gathers an `Outcome` for each channel that takes part and only then writes
 * destination, accumulator and flag. In between, `compute` picks a route: plain copies, selections
 * and bit operations work on `Word`, which tracks known bits, while the rest goes through
 * `Number`, which is known or unknown as a whole. Unknown input thus spreads as unknown output
 * instead of as a made-up value. `executeMathMessage` is the other entrance, with operands in
 * message registers and results written as a response.
 */
#include <algorithm>
#include <cmath>
#include <compare>

#include "testkit/executor/executor.h"

namespace testkit {

using namespace native;
using enum Opcode;

namespace {

constexpr u32 SIGN_BIT = 0x80000000;

bool isFloat(const Operand& operand) {
  return operand.type == DataType::F || (operand.isImmediate() && operand.type == DataType::VF);
}

// V is absent because `operand` turns it into D first.
bool isSigned(DataType type) { return type == DataType::D || type == DataType::W || type == DataType::B; }

struct IntegerRange {
  i64 low;
  i64 high;
};

IntegerRange rangeOf(DataType type) {
  // A one-byte type has a count of 256, which gives -128 to 127 if signed and 0 to 255 if not.
  const i64 count = i64{1} << 8 * elementSize(type);
  return isSigned(type) ? IntegerRange{-count / 2, count / 2 - 1} : IntegerRange{0, count - 1};
}

i64 wrapTo(DataType type, i64 value) {
  const auto [low, high] = rangeOf(type);
  // Moves the range to start at zero, masks, and moves it back. For B, 200 becomes 328, masked 72,
  // and then -56. The subtraction is unsigned so that it can't overflow.
  return static_cast<i64>((static_cast<u64>(value) - low) & (high - low)) + low;
}

// Against a NaN the order is unordered: NZ holds and the other conditions fail.
bool holds(ConditionModifier condition, std::partial_ordering order) {
  switch (condition) {
    case ConditionModifier::Z: return order == 0;
    case ConditionModifier::NZ: return order != 0;
    case ConditionModifier::G: return order > 0;
    case ConditionModifier::GE: return order >= 0;
    case ConditionModifier::L: return order < 0;
    case ConditionModifier::LE: return order <= 0;
    default: throw KernelFault("the condition does not go with the opcode");
  }
}

// A range test, so it depends on the order of the enumerators.
bool updatesAccumulator(Opcode opcode) { return opcode >= ADD && opcode <= PLANE && opcode != AVG && opcode != DPA2; }

// `nearbyint` takes ties to even in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
// Opcodes not named here round down.
float roundedBy(Opcode opcode, float x) {
  return opcode == RNDU   ? std::ceil(x)
         : opcode == RNDE ? std::nearbyint(x)
         : opcode == RNDZ ? std::trunc(x)
                          : std::floor(x);
}

}  // namespace

// An integer fills `real` as well, so that it can meet a float operand; a float leaves `integer`
// at zero.
struct Executor::Number {
  bool known = false;
  bool isFloat = false;
  float real = 0;
  i64 integer = 0;

  static Number of(float value, bool known = true) { return {known, true, value, 0}; }
  static Number of(i64 value, bool known = true) { return {known, false, static_cast<float>(value), value}; }
  static Number from(Word word, DataType type) {
    // One unknown bit makes the whole number unknown. Wrapping also drops bits above a narrow type
    // and extends its sign.
    return type == DataType::F ? of(word.f(), word.isKnown()) : of(wrapTo(type, word.bits), word.isKnown());
  }

  // One float among the operands makes it a float operation. Integer products keep their low 64 bits.
  friend Number operator+(Number a, Number b) {
    const bool known = a.known && b.known;
    // Added as unsigned because signed overflow is undefined; the product below does the same.
    return a.isFloat || b.isFloat ? of(a.real + b.real, known)
                                  : of(static_cast<i64>(u64(a.integer) + u64(b.integer)), known);
  }
  friend Number operator*(Number a, Number b) {
    const bool known = a.known && b.known;
    return a.isFloat || b.isFloat ? of(a.real * b.real, known)
                                  : of(static_cast<i64>(u64(a.integer) * u64(b.integer)), known);
  }
  friend std::partial_ordering operator<=>(Number a, Number b) {
    // Ignores `known`, so callers must test it first.
    return a.isFloat || b.isFloat ? a.real <=> b.real : a.integer <=> b.integer;
  }

  // A float is truncated and clamped on its way into an integer; an integer wraps unless it is saturated.
  Word to(DataType type, bool saturate) const {
    if (!known) return {};
    // Saturation maps 1.5 to 1 and -2 to 0. A NaN fails `real > 0` and becomes 0 too.
    if (type == DataType::F) return Word::of(!saturate ? real : real > 0 ? std::min(real, 1.0f) : 0.0f);
    const auto [low, high] = rangeOf(type);
    // Saturated to UB, 300 gives 255. Unsaturated, the low 32 bits are kept even if the type is
    // narrower.
    if (!isFloat) return Word::of(static_cast<u32>(saturate ? std::clamp(integer, low, high) : integer));
    // Clamping comes before the cast, which is undefined for values out of range, and in double,
    // because a float can't hold 4294967295 exactly. As D, 3e9 gives 2147483647.
    return Word::of(std::isnan(real) ? 0u : static_cast<u32>(static_cast<i64>(std::clamp<double>(real, low, high))));
  }

  // x is the base or the dividend. `second` asks for the second result of a function that has two. The power is the C
  // library's in single precision, so a negative base has a real power only under an integer exponent.
  static Number math(MathFunction function, Number x, Number y, bool second) {
    using enum MathFunction;
    switch (function) {
      case RECIPROCAL: return of(1 / x.real, x.known);
      case LOG2: return of(std::log2(x.real), x.known);
      case EXP2: return of(std::exp2(x.real), x.known);
      case SQRT: return of(std::sqrt(x.real), x.known);
      case RSQ: return of(1 / std::sqrt(x.real), x.known);
      case SIN: return of(std::sin(x.real), x.known);
      case COS: return of(std::cos(x.real), x.known);
      case SINCOS: return math(second ? COS : SIN, x, y, false);
      case POW: return of(std::pow(x.real, y.real), x.known && y.known);
      case QUOTIENT_AND_REMAINDER: return math(second ? REMAINDER : QUOTIENT, x, y, false);
      // A zero divisor gives all ones for the quotient and the remainder. In 64 bits the lowest D
      // divided by -1 does not overflow.
      case QUOTIENT: return of(y.integer == 0 ? -1 : x.integer / y.integer, x.known && y.known);
      case REMAINDER: return of(y.integer == 0 ? -1 : x.integer % y.integer, x.known && y.known);
    }
    throw KernelFault("unknown math function");
  }
};

// An empty `flag` stands for an unknown one and is still written where the instruction writes
// flags.
struct Executor::Outcome {
  Word result;
  Word accumulator;
  std::optional<bool> flag;
};

Executor::Number Executor::operand(const Step& step, u32 index, u32 channel, u32 byteBias) {
  const Operand& source = step.sources[index];
  const bool packedIntegers = source.isImmediate() && source.type == DataType::V;
  // Elements of packed immediates are read as full D or F values.
  const DataType type = isFloat(source) ? DataType::F : packedIntegers ? DataType::D : source.type;
  Number x = Number::from(readSource(step, source, channel, byteBias), type);
  if (source.isImmediate()) return x;
  // The absolute value comes before the negation, so both together give -|x|. Negation happens in
  // 64 bits: a negated UD 5 is -5 here and wraps only on conversion.
  if (source.isAbsolute)
    x = x.isFloat ? Number::of(std::fabs(x.real), x.known) : Number::of(std::abs(x.integer), x.known);
  if (source.isNegated) x = x.isFloat ? Number::of(-x.real, x.known) : Number::of(-x.integer, x.known);
  return x;
}

// A source as the destination's type. Where nothing is converted the bits stay, and so does which of them are known.
Word Executor::copyOf(const Step& step, u32 index, u32 channel) {
  const Operand& source = step.sources[index];
  const bool modified = source.isAbsolute || source.isNegated;
  if (!source.isImmediate() && !step.saturate && isFloat(source) == isFloat(step.destination)) {
    Word word = readSource(step, source, channel);
    if (isFloat(source)) {
      // Working on the sign bit alone keeps a NaN's other bits and the record of known bits.
      if (source.isAbsolute) word.bits &= ~SIGN_BIT;
      if (source.isNegated) word.bits ^= SIGN_BIT;
      return word;
    }
    // Known integers go on to `operand` for sign extension: W 0xFFFF becomes 0xFFFFFFFF as D. A
    // partly known one would lose its known bits there.
    if (!modified && !word.isKnown()) return word;
  }
  return operand(step, index, channel).to(step.destination.type, step.saturate);
}

std::optional<bool> Executor::compareSources(const Step& step, u32 channel) {
  const Number a = operand(step, 0, channel);
  const Number b = operand(step, 1, channel);
  if (!a.known || !b.known) return std::nullopt;
  const bool avoidsNan = step.opcode != CMP && step.opcode != IF && step.opcode != WHILE && step.opcode != CASE;
  // With a NaN second, MIN takes the first source. With a NaN first, the comparison fails and MIN
  // takes the second, so a number wins either way.
  if (avoidsNan && std::isnan(b.real)) return step.condition != ConditionModifier::NZ;
  // On equal sources MAX takes the first and MIN the second, which shows for zeros of different
  // sign.
  return holds(step.opcode == MIN   ? ConditionModifier::L
               : step.opcode == MAX ? ConditionModifier::GE
                                    : step.condition,
               a <=> b);
}

Executor::Outcome Executor::computeSelection(const Step& step, u32 channel) {
  const bool byPredicate = step.opcode == SEL && step.condition == ConditionModifier::NONE;
  if (!byPredicate && !code_.isP8()) throw KernelFault("only platform 8 selects by comparing");
  const std::optional<bool> first = byPredicate ? predicateOf(step, channel) : compareSources(step, channel);
  // Goes through `copyOf` so that the chosen source keeps its bits. An undecided choice gives an
  // unknown result, even if both sources are known.
  return {.result = first ? copyOf(step, *first ? 0 : 1, channel) : Word{}};
}

// Bit by bit, so that masking an unknown bit away gives a known one.
Executor::Outcome Executor::computeBitwise(const Step& step, u32 channel) {
  const auto bitsOf = [&](u32 index) {
    const Operand& source = step.sources[index];
    if (isFloat(source)) throw KernelFault("a float in a bitwise operation");
    const Number x = operand(step, index, channel);
    const bool plain = !source.isAbsolute && !source.isNegated;
    // A modifier carries across bits, so a partly known source that has one counts as wholly
    // unknown.
    return x.known ? Word::of(static_cast<u32>(x.integer)) : plain ? readSource(step, source, channel) : Word{};
  };
  const Word a = bitsOf(0);
  const Word b = step.opcode == NOT ? Word{} : bitsOf(1);
  // Only the low five bits of the count matter, so 33 shifts by 1. If one of those five is
  // unknown, no bit of the result is known.
  const u32 shift = b.bits % 32;
  const u32 shiftKnown = b.known % 32 == 31 ? ~0u : 0;
  Word word;
  switch (step.opcode) {
    case NOT: word = {~a.bits, a.known}; break;
    // A known zero on either side settles the bit: an unknown value masked with 0x0F has 28 known
    // zeros on top.
    case AND: word = {a.bits & b.bits, (a.known & b.known) | (a.known & ~a.bits) | (b.known & ~b.bits)}; break;
    // Here a known one on either side settles the bit.
    case OR: word = {a.bits | b.bits, (a.known & b.known) | (a.known & a.bits) | (b.known & b.bits)}; break;
    case XOR: word = {a.bits ^ b.bits, a.known & b.known}; break;
    // Inverting the mask around the shift marks the zeros that move in as known: an unknown value
    // shifted by 8 has 8 known low bits.
    case SHL: word = {a.bits << shift, ~(~a.known << shift) & shiftKnown}; break;
    case SHR: word = {a.bits >> shift, ~(~a.known >> shift) & shiftKnown}; break;
    // The mask is shifted arithmetically as well, since the bits that move in are copies of the
    // sign and as known as it is.
    default: word = {static_cast<u32>(i32(a.bits) >> shift), static_cast<u32>(i32(a.known) >> shift) & shiftKnown};
  }
  Outcome outcome{.result = word};
  if (isFloat(step.destination))
    outcome.result = Number::from(word, step.sources[0].type).to(DataType::F, step.saturate);
  if (step.condition == ConditionModifier::O && step.opcode == SHL) {
    // Overflow means that a set bit left the 32: 0x80000001 shifted by 1 does so.
    if (a.isKnown() && shiftKnown) outcome.flag = u64{a.bits} << shift >> 32 != 0;
  } else if (step.condition != ConditionModifier::NONE && word.isKnown()) {
    outcome.flag = holds(step.condition, wrapTo(step.destination.type, word.bits) <=> 0);
  }
  return outcome;
}

Executor::Number Executor::computeNumber(const Step& step, u32 channel) {
  constexpr u32 FLOAT_BYTES = sizeof(float);
  const auto source = [&](u32 index, u32 byteBias = 0) { return operand(step, index, channel, byteBias); };
  const auto dot = [&](u32 count) {
    // All channels of a group get the same sum, taken from the group's first channel on; in groups
    // of four, channel 6 starts at 4.
    const u32 first = channel / CHANNEL_COUNT * CHANNEL_COUNT;
    // Starts from a product because a default `Number` is unknown and would make the sum unknown.
    Number sum = operand(step, 0, first) * operand(step, 1, first);
    for (u32 c = first + 1; c < first + count; ++c) sum = sum + operand(step, 0, c) * operand(step, 1, c);
    return sum;
  };
  switch (step.opcode) {
    case MOV: return source(0);
    case ADD: return source(0) + source(1);
    case MUL:
    // The full product for both; `compute` takes the upper half for MACH.
    case MACH: return source(0) * source(1);
    case MAD: return source(0) + source(1) * source(2);
    case MAC: {
      const Number product = source(0) * source(1);
      const DataType type = product.isFloat ? DataType::F : DataType::D;
      // The accumulator holds bare bits, so the type of the product decides how they are read.
      return Number::from(accumulator_.at(0, laneOf(step, channel)), type) + product;
    }
    case DP2: return dot(2);
    case DP3: return dot(3);
    case DP4: return dot(4);
    // Treats the first source's last component as 1, so the second source's last component is
    // added alone.
    case DPH: return dot(3) + operand(step, 1, channel | (CHANNEL_COUNT - 1));
    // The first source holds a slope and, 12 bytes further on, the constant term.
    case LINE: return source(0) * source(1) + source(0, 3 * FLOAT_BYTES);
    case PLANE: {
      // Each eight channels have a register of x and then one of y.
      const u32 x = channel / HALF_LANES * REGISTER_BYTES;
      // The channel number alone already moves channel 8 one register on. The bias of one more
      // brings it to the third register, the second one of x, with its y in the fourth.
      return source(0) * source(1, x) + source(0, FLOAT_BYTES) * source(1, x + REGISTER_BYTES) +
             source(0, 3 * FLOAT_BYTES);
    }
    // Rounding down keeps the fraction positive: -1.25 gives 0.75.
    case FRC: return source(0) + Number::of(-std::floor(source(0).real));
    case RNDD:
    case RNDE:
    case RNDU:
    // Before platform 8 each rounding opcode only rounds down, and condition R in `compute` tells
    // whether 1 must be added.
    case RNDZ: return Number::of(roundedBy(code_.isP8() ? step.opcode : RNDD, source(0).real), source(0).known);
    // Counts in the 32-bit pattern, so zero gives 32.
    case LZD: return Number::of(i64{std::countl_zero(static_cast<u32>(source(0).integer))}, source(0).known);
    case MATH: {
      const MathFunction function = step.mathFunction;
      // Leaves for the throw at the end: functions with two results don't fit into the one
      // `Number` returned here.
      if (!code_.isP8() || function == MathFunction::SINCOS || function == MathFunction::QUOTIENT_AND_REMAINDER) break;
      // The math unit takes its operands as they are, so a modifier would be lost on the chip.
      for (const Operand& operand : std::span(step.sources).first(2)) {
        if (operand.isNegated || operand.isAbsolute) throw KernelFault("a math instruction with a source modifier");
      }
      return Number::math(function, source(0), source(1), false);
    }
    default: break;
  }
  throw KernelFault("an opcode that the executor does not know");
}

Executor::Outcome Executor::compute(const Step& step, u32 channel) {
  const DataType type = step.destination.type;
  // A MOV with a condition goes on to `computeNumber` instead, because its flag needs a value.
  if (step.opcode == MOV && step.condition == ConditionModifier::NONE) return {.result = copyOf(step, 0, channel)};
  if (step.opcode == SEL || step.opcode == MIN || step.opcode == MAX) return computeSelection(step, channel);
  if ((step.opcode >= NOT && step.opcode <= SHL) || step.opcode == ASR) return computeBitwise(step, channel);
  if (step.opcode == CMP || step.opcode == CMPN) {
    const std::optional<bool> flag = compareSources(step, channel);
    return {.result = flag ? Word::of(*flag ? ~0u : 0u) : Word{}, .flag = flag};
  }

  const Number x = computeNumber(step, channel);
  Outcome outcome{.result = x.to(type, step.saturate)};
  // An integer reaches the accumulator unsaturated, so later steps can build on its low 32 bits.
  outcome.accumulator = x.isFloat ? x.to(DataType::F, step.saturate) : x.to(DataType::D, false);
  if (step.opcode == MACH && !step.destination.isArf(ArfKind::ACCUMULATOR)) {
    // For 0x10000 times 0x10000 the destination gets 1 and the accumulator 0. When the accumulator
    // is itself the destination, it keeps the low half.
    outcome.result = Number::of(x.integer >> 32, x.known).to(type, false);
  }
  if (step.condition == ConditionModifier::NONE || !x.known) return outcome;
  if (step.condition == ConditionModifier::R) {
    // RNDU of 2.3 before platform 8 gives 2 where 3 was wanted, so the flag is set; RNDE of 2.5
    // gives the wanted 2 and clears it. On platform 8 the result is already the wanted one.
    outcome.flag = roundedBy(step.opcode, operand(step, 0, channel).real) > x.real;
  } else if (step.condition == ConditionModifier::O) {
    // Looks at the value before saturation, which would hide the overflow.
    outcome.flag = x.isFloat ? std::isinf(x.real) : x.integer != wrapTo(type, x.integer);
  } else {
    // Tests what is stored, after saturation: a -1.5 that was saturated to 0 meets Z.
    outcome.flag = holds(step.condition, Number::from(outcome.result, type) <=> Number::of(i64{0}));
  }
  return outcome;
}

void Executor::executeArithmetic(const Step& step) {
  // Every channel reads before any channel writes.
  const bool predicateSelects = step.opcode == SEL && step.condition == ConditionModifier::NONE;
  // An empty entry leaves the channel untouched, whereas a default `Outcome` overwrites it with
  // unknown values.
  std::array<std::optional<Outcome>, MAX_EXEC_SIZE> outcomes;
  for (u32 channel = 0; channel < step.size; ++channel) {
    if (!isEnabled(step, channel)) continue;
    const std::optional<bool> taken = predicateSelects ? true : predicateOf(step, channel);
    // An unknown predicate is not equal to `false` and so gets in here; since the write may or may
    // not happen, the result is unknown.
    if (taken != false) outcomes[channel] = taken ? compute(step, channel) : Outcome{};
  }

  // Before platform 8 the update is implied, later it must be asked for. An accumulator
  // destination is left out, or this second write would replace the result.
  const bool writesAccumulator = !step.destination.isArf(ArfKind::ACCUMULATOR) && updatesAccumulator(step.opcode) &&
                                 (!code_.isP8() || step.accumulatorWrite);
  // The condition of a SEL chooses a source and sets no flag.
  const bool writesFlag = step.condition != ConditionModifier::NONE && step.opcode != SEL;
  for (u32 channel = 0; channel < step.size; ++channel) {
    if (!outcomes[channel]) continue;
    writeDestination(step, channel, outcomes[channel]->result);
    if (writesAccumulator) accumulator_.put(0, laneOf(step, channel), outcomes[channel]->accumulator);
    if (writesFlag) writeFlag(step, channel, outcomes[channel]->flag);
  }
}

void Executor::executeMathMessage(const Step& step, u32 m, const MathMessage& message) {
  if (!step.sources[0].isNull()) {
    Step move = step;
    // Saturation belongs to the result, so the operand is moved into its message register without
    // it.
    move.saturate = false;
    for (u32 channel = 0; channel < step.size; ++channel) mrf.put(m, channel, copyOf(move, 0, channel));
  }
  // Depends on the division functions being the last enumerators.
  const bool divides = message.function >= MathFunction::QUOTIENT_AND_REMAINDER;
  const bool hasTwoOperands = divides || message.function == MathFunction::POW;
  const bool hasTwoResults =
      message.function == MathFunction::SINCOS || message.function == MathFunction::QUOTIENT_AND_REMAINDER;
  // Each operand and each result takes one register, so POW needs lengths 2 and 1, and SINCOS 1
  // and 2.
  if (step.size > HALF_LANES || message.framing.messageLength != 1u + hasTwoOperands ||
      message.framing.responseLength != 1u + hasTwoResults) {
    throw KernelFault("the lengths do not go with the math function");
  }
  const DataType type = !divides ? DataType::F : message.signedInteger ? DataType::D : DataType::UD;
  for (u32 channel = 0; channel < step.size; ++channel) {
    Number x = Number::from(mrf.at(m, channel), type);
    Number y = hasTwoOperands ? Number::from(mrf.at(m + 1, channel), type) : Number{};
    if (divides) std::swap(x, y);  // the message has the divisor first
    for (u32 row = 0; row < message.framing.responseLength; ++row) {
      // The second register of the response gets the cosine or the remainder.
      const Number result = Number::math(message.function, x, y, row == 1);
      // Saturation from the message or the instruction applies to float functions; quotients and
      // remainders ignore both.
      writeResponse(step, row, channel, channel, result.to(type, !divides && (message.saturate || step.saturate)));
    }
  }
}

}  // namespace testkit
