/*
 * Writes random statements whose results can be compared closely, by keeping registers in classes
 * of values. COARSE holds multiples of 1/8 from -2 to 2, FINE exact results in steps of 1/64,
 * INEXACT what math functions and sampling give, SMALL whole numbers below SMALL_LIMIT, and BITS
 * any integer. Helpers such as source() and destination() draw operands by class, and the
 * statement writers combine them into instructions that collect in code_. The prologue must run
 * before the other statements, because it gives the classes, arrays and predicate their first
 * values; writeOutputs adds them up into the outputs.
 */
#include "testkit/tokens/random_values.h"

#include <algorithm>
#include <array>

namespace testkit {

using namespace norl3d;
using namespace norl3d::tok;
using enum TokenOpcode;
using enum RandomValueWriter::Class;

namespace {

// Must stay two: instructions with two results send them to the two registers of a class, in loops
// that run up to this number.
constexpr u32 TEMPORARIES_PER_CLASS = 2;
constexpr u32 PUSHED_CONSTANTS = 4;
constexpr u32 CONSTANT_BUFFERS = 2;
constexpr u32 RESOURCES = 3;
// The product of two multiples of 1/8 is a multiple of 1/64.
constexpr float FINE_STEP = 1.0f / 64;

// The first array is short, so that the arrays' places in scratch memory differ from their numbers.
constexpr u32 LONG_ARRAY = 1;
constexpr u32 SHORT_ARRAY = 0;
constexpr u32 SHORT_ARRAY_LENGTH = 2;

}  // namespace

RandomValueWriter::RandomValueWriter(Random& random, const RandomProgramOptions& options, TokenProgram& program)
    : random_(random), options_(options), program_(program) {
  for (Class values : {COARSE, FINE, INEXACT, SMALL, BITS}) {
    // A class without a use gets no registers, and the loops over it in the prologue and the
    // outputs then do nothing. Nothing may draw from it: temporary() needs at least one register
    // to pick.
    if ((values == INEXACT && !has(WITH_MATH | WITH_SAMPLING | WITH_TEXEL_LOADS)) ||
        (values == SMALL && !usesIntegers()) || (values == BITS && !has(WITH_INTEGERS))) {
      continue;
    }
    for (u32 n = 0; n < TEMPORARIES_PER_CLASS; ++n) temporaries_[static_cast<u32>(values)].push_back(newTemporary());
  }
  sum_ = newTemporary();
  declare();
}

// Small integers also serve as tested channels, trip counts, indices and texel coordinates, so
// flow, indexing and texel loads need them even without integer arithmetic.
bool RandomValueWriter::usesIntegers() const {
  return has(WITH_INTEGERS | WITH_FLOW | WITH_INDEXING | WITH_INDEXED_INPUTS | WITH_INDEXED_OUTPUTS | WITH_TEXEL_LOADS |
             WITH_DISCARD);
}

bool RandomValueWriter::excludes(TokenOpcode opcode) const {
  return std::ranges::count(options_.excluded, opcode) != 0;
}

void RandomValueWriter::declare() {
  for (u32 index = 0; index < options_.inputCount; ++index) {
    if (isFragment()) {
      static_cast<FragmentTokenProgram&>(program_).declareInput(index, DeclarationKind::TEXCOORD, index, MASK_XYZW,
                                                                options_.interpolation);
    } else {
      program_.declareInputComponents(index, DeclarationKind::GENERIC, MASK_XYZW);
    }
  }
  for (u32 index = 0; index < options_.outputCount; ++index) {
    if (isFragment()) {
      program_.declareOutput(index, DeclarationKind::COLOR, index, MASK_XYZW);
    } else if (index == 0) {
      program_.declareOutput(index, DeclarationKind::POSITION, 0, MASK_XYZW);
    } else {
      program_.declareOutput(index, DeclarationKind::TEXCOORD, index - 1, MASK_XYZW);
    }
  }
  if (has(WITH_INDEXED_INPUTS)) program_.markInputRange(0, options_.inputCount - 1);
  if (has(WITH_INDEXED_OUTPUTS) && options_.outputCount > 2) program_.markOutputRange(1, 2);

  for (u32 index = 0; index < PUSHED_CONSTANTS; ++index) program_.markPushedConstantUsed(index);
  for (u32 buffer = 0; buffer < CONSTANT_BUFFERS && has(WITH_CONSTANT_BUFFERS); ++buffer) {
    program_.markConstantBufferUsed(buffer);
  }
  if (has(WITH_TEMP_ARRAYS)) {
    program_.declareTempArray(SHORT_ARRAY, SHORT_ARRAY_LENGTH);
    program_.declareTempArray(LONG_ARRAY, ARRAY_LENGTH);
  }
  for (u32 index = 0; index < RESOURCES && has(WITH_SAMPLING | WITH_TEXEL_LOADS); ++index) {
    using enum ResourceDimension;
    // Resource 0 is fixed as a 2D texture because writeSample and writeTexelLoad fall back on it
    // for opcodes that the other shapes do not suit.
    dimensions_.push_back(
        index == 0 ? TEXTURE_2D : random_.pick({TEXTURE_1D, TEXTURE_1D_ARRAY, TEXTURE_2D_ARRAY, TEXTURE_3D, CUBE}));
    program_.declareResource(index, dimensions_.back());
    program_.markSamplerUsed(index);
  }
}

// Operands.

float RandomValueWriter::coarseValue(Random& random) {
  // Whole numbers are favoured, so that comparisons for equality hold now and then.
  return random.oneIn(3) ? static_cast<float>(random.between(-2, 2)) : static_cast<float>(random.between(-16, 16)) / 8;
}

TokenOpcode RandomValueWriter::pick(std::initializer_list<TokenOpcode> opcodes) {
  // An opcode listed twice is drawn twice as often. If the exclusions leave nothing the result is
  // NONE, which callers have to expect.
  std::vector<TokenOpcode> allowed(opcodes);
  std::erase_if(allowed, [&](TokenOpcode opcode) { return excludes(opcode) || (opcode == CLAMP && isFragment()); });
  return allowed.empty() ? NONE : random_.pick(allowed);
}

CompareCondition RandomValueWriter::condition() {
  using enum CompareCondition;
  return random_.pick({GREATER, EQUAL, GREATER_EQUAL, LESS, NOT_EQUAL, LESS_EQUAL});
}

Swizzle RandomValueWriter::swizzle() {
  if (random_.oneIn(3)) return {};
  return random_.oneIn(4) ? Swizzle::replicate(channel()) : Swizzle::fromBits(random_.next());
}

TokenOperand RandomValueWriter::modified(const Operand& operand) {
  // The modifiers change a sign at most, so the value stays on the grid and within the bounds of
  // its class.
  if (operand.isImmediate()) return operand;
  const Operand magnitude = random_.oneIn(6) ? operand.abs() : operand;
  return random_.oneIn(4) ? -magnitude : magnitude;
}

TokenOperand RandomValueWriter::newTemporary() {
  program_.markTempUsed(temporaryCount_);
  return temp(temporaryCount_++);
}

TokenOperand RandomValueWriter::temporary(Class values) { return random_.pick(temporaries_[static_cast<u32>(values)]); }

std::optional<TokenOperand> RandomValueWriter::asSmallChannel(const Operand& operand) const {
  // Only the first channel counts, as that is what a test or comparison in a branch looks at. Loop
  // counters are not in the class and give nothing.
  for (const Operand& small : temporaries_[static_cast<u32>(SMALL)]) {
    if (operand.isPlainTemp() && operand.index == small.index) return small.channel(operand.swizzle[CHANNEL_X]);
  }
  return std::nullopt;
}

TokenOperand RandomValueWriter::address() {
  // Inside a loop two of three addresses come from a counter. Either way the value lies below
  // SMALL_LIMIT, on which element() and addressBelow() rely.
  if (!counters.empty() && !random_.oneIn(3)) return random_.pick(counters);
  const Operand small = temporary(SMALL);
  return small.channel(channel());
}

TokenOperand RandomValueWriter::addressBelow(u32 limit) {
  // A small value already fits a limit this large. Otherwise an instruction of its own clamps the
  // address, and it lands ahead of the one that uses it because operands are drawn first. A limit
  // of 3 gives min(address, 2).
  if (limit >= SMALL_LIMIT) return address();
  const Operand bounded = newTemporary();
  emit(U_MIN, bounded, address(), imm(limit - 1));
  return bounded.x();
}

TokenOperand RandomValueWriter::element(const Operand& array) {
  if (!has(WITH_INDEXING) || random_.oneIn(3)) return array.at(random_.below(ARRAY_LENGTH));
  // The base is at most ARRAY_LENGTH - SMALL_LIMIT and the address at most SMALL_LIMIT - 1, so
  // their sum ends at ARRAY_LENGTH - 1, the last element.
  const Operand base = array.at(random_.below(ARRAY_LENGTH - SMALL_LIMIT + 1));
  return base.indexedBy(address());
}

TokenOperand RandomValueWriter::input() {
  const bool indexed = has(WITH_INDEXED_INPUTS) && random_.oneIn(2);
  const Operand operand = indexed ? tok::input(0).indexedBy(addressBelow(options_.inputCount))
                                  : tok::input(random_.below(options_.inputCount));
  if (options_.stage != ShaderStage::GEOMETRY) return operand;
  const u32 vertices = inputVertexCount(options_.inputPrimitive);
  if (has(WITH_INDEXED_INPUTS) && random_.oneIn(2)) return operand.ofVertex(addressBelow(vertices));
  return operand.ofVertex(random_.below(vertices));
}

TokenOperand RandomValueWriter::coarse() {
  // Of eight draws two give an input, one a constant, one a constant buffer, one an array and
  // three a temporary, which also stands in for features that are off. All of these hold COARSE
  // values: makeRandomInputs fills inputs and constants with them, and destination() lets no other
  // class into the arrays.
  switch (random_.below(8)) {
    case 0:
    case 1: return input();
    case 2: return constant(random_.below(PUSHED_CONSTANTS));
    case 3:
      if (has(WITH_CONSTANT_BUFFERS)) return element(reg(FILE_CONSTANT_BUFFER, random_.below(CONSTANT_BUFFERS)));
      break;
    case 4:
      if (!has(WITH_TEMP_ARRAYS)) break;
      return random_.oneIn(4) ? tempArray(SHORT_ARRAY, random_.below(SHORT_ARRAY_LENGTH)) : element(temp(LONG_ARRAY));
  }
  return temporary(COARSE);
}

TokenOperand RandomValueWriter::immediate(Class values) {
  Operand operand = reg(FILE_IMMEDIATE, random_.oneIn(2) ? 1 : CHANNEL_COUNT);
  for (u32 n = 0; n < operand.index; ++n) {
    operand.immediates[n] = values == BITS    ? random_.next() >> random_.below(32)
                            : values == SMALL ? random_.below(SMALL_LIMIT)
                                              : std::bit_cast<u32>(coarseValue(random_));
  }
  return operand;
}

// A class includes the narrower ones of its type.
TokenOperand RandomValueWriter::source(Class values) {
  if (random_.oneIn(7)) return immediate(values);
  // About a third of the FINE and INEXACT sources are COARSE ones, and a third of the BITS are
  // SMALL. COARSE and SMALL do not narrow further, so the recursion stops after one step.
  if (values != COARSE && values != SMALL && random_.oneIn(3)) return source(values == BITS ? SMALL : COARSE);
  const Operand whole = values == COARSE ? coarse() : temporary(values);
  const Operand operand = whole.swizzled(swizzle());
  return values == SMALL || values == BITS ? operand : modified(operand);
}

std::array<TokenOperand, 2> RandomValueWriter::comparands(TokenOpcode opcode) {
  const TokenDataType type = shapeOf(opcode).dataType;
  // Both sides are exact, so rounding cannot turn the outcome.
  if (type == TokenDataType::FLOAT) return {source(FINE), source(COARSE)};
  if (has(WITH_INTEGERS) && random_.oneIn(3)) return {source(BITS), source(BITS)};
  if (type == TokenDataType::SIGNED) return {modified(source(SMALL)), modified(source(SMALL))};
  return {source(SMALL), source(SMALL)};
}

// A register whose channels lie between two positive bounds; or, perhaps, their negatives.
TokenOperand RandomValueWriter::awayFromZero(float least, float most, bool withSign) {
  const Operand bounded = newTemporary();
  const Operand value = coarse();
  // The magnitude of a COARSE value runs from 0 to 2, so the scale maps it onto the whole range:
  // with bounds 0.5 and 2.5, a value of -1.5 becomes 1.5 * 1 + 0.5 = 2.
  emit(MUL_ADD, bounded, value.abs(), imm((most - least) / 2), imm(least));
  const Operand operand = bounded.swizzled(swizzle());
  return withSign ? modified(operand) : operand;
}

TokenOperand RandomValueWriter::destination(Class values) {
  // COARSE is the one class that the arrays accept, as coarse() reads them back as such.
  const bool inArray = values == COARSE && has(WITH_TEMP_ARRAYS) && random_.oneIn(2);
  Operand operand = inArray ? element(temp(LONG_ARRAY)) : temporary(values);
  // The range begins at MASK_X so that the mask cannot be empty.
  if (!random_.oneIn(3)) operand.writeMask = static_cast<ChannelMask>(random_.between(MASK_X, MASK_XYZW));
  operand.saturate = values != SMALL && values != BITS && random_.oneIn(8);
  return operand;
}

TokenInstruction RandomValueWriter::modulo(const Operand& destination, const Operand& value, u32 divisor) {
  // For a power of two the low bits are the remainder: 13 modulo 4 is 13 & 3 = 1. Negative numbers
  // work too, as their bits are taken as unsigned.
  if (!excludes(AND) && std::has_single_bit(divisor)) return make(AND, destination, value, imm(divisor - 1));
  // U_DIVIDE gives the quotient first and the remainder second. One register takes all the
  // quotients, since nothing reads them.
  if (!unwantedQuotient_) unwantedQuotient_ = newTemporary();
  return make(U_DIVIDE, *unwantedQuotient_, destination, value, imm(divisor));
}

void RandomValueWriter::changeInteger(const Operand& destination, const Operand& value, u32 limit) {
  // Flipping the lowest bit swaps 2n and 2n + 1, which stays below the limit if that is even.
  if (!excludes(XOR)) return emit(XOR, destination, value, imm(1));
  // Counts up and wraps at the limit. The second step reads the sum through value, so value must
  // name the register and channels that destination writes.
  emit(I_ADD, destination, value, imm(1));
  emit(modulo(destination, value, limit));
}

// Adds a predicate now and then. The stages differ in what they do with one on ASSEMBLE, and with saturation on SIGN.
void RandomValueWriter::write(TokenInstruction instruction) {
  // A channel whose predicate fails keeps its old value, which belongs to the same class. From
  // LOAD on in the opcodes' order the predicate keeps its plain swizzle.
  if (has(WITH_PREDICATES) && instruction.opcode != ASSEMBLE && random_.oneIn(3)) {
    instruction.predicate = instruction.opcode >= LOAD ? predicate() : predicate().swizzled(swizzle());
    const bool inArray = instruction.destinations[0].isArrayElement();
    if (inArray && !options_.swizzlesArrayPredicates) instruction.predicate = predicate().channel(channel());
    instruction.predicate->negate = random_.oneIn(2);
  }
  if (instruction.opcode == SIGN) instruction.destinations[0].saturate = false;
  code_.push_back(std::move(instruction));
}

// Statements.

void RandomValueWriter::writePrologue() {
  const auto fresh = [&] {
    const Operand first = tok::input(random_.below(options_.inputCount));
    return (options_.stage == ShaderStage::GEOMETRY ? first.ofVertex(0) : first).swizzled(swizzle());
  };
  // These use emit() and not write(), because a predicate that failed would leave a register
  // undefined.
  for (Class values : {COARSE, FINE, INEXACT}) {
    for (const Operand& each : temporaries_[static_cast<u32>(values)]) emit(MOVE, each, fresh());
  }
  emit(MOVE, sum_, imm(0.0f));
  for (Class values : {SMALL, BITS}) {
    for (const Operand& each : temporaries_[static_cast<u32>(values)]) {
      // Multiples of 1/8 times 8 are whole, from -16 to 16, and 123456 / 8 = 15432 is whole as
      // well, so the conversion has nothing to round.
      emit(MUL, each, fresh(), imm(values == SMALL ? 8.0f : 123456.0f));
      emit(F_TO_I, each, each);
      if (values == SMALL) emit(modulo(each, each, SMALL_LIMIT));
    }
  }
  for (u32 array : program_.getTempArraySet()) {
    for (u32 n = 0; n < program_.getTempArraySet()[array]; ++n) emit(MOVE, tempArray(array, n), fresh());
  }
  if (has(WITH_PREDICATES)) emit(COMPARE_MASK_F, CompareCondition::LESS, predicate(), fresh(), imm(0.0f));

  // Here the whole quad is still together.
  if (isFragment() && has(WITH_DERIVATIVES)) {
    for (const Operand& each : temporaries_[static_cast<u32>(FINE)]) {
      const Operands operands{each, source(COARSE)};
      write(pick({DERIVATIVE_X, DERIVATIVE_Y}), operands);
    }
  }
}

void RandomValueWriter::writeStatement() {
  using Writer = RandomValueWriter;
  struct Kind {
    void (Writer::*write)();
    u32 weight;
  };
  const auto given = [](bool present, u32 weight) { return present ? weight : 0; };
  const Kind kinds[] = {
      {&Writer::writeProduct, 4},
      {&Writer::writeChoice, 4},
      {&Writer::writeRounding, 2},
      {&Writer::writeMath, given(has(WITH_MATH), 6)},
      {&Writer::writeInexact, given(has(WITH_MATH | WITH_SAMPLING), 2)},
      {&Writer::writeSmallInteger, given(usesIntegers(), 2)},
      {&Writer::writeInteger, given(has(WITH_INTEGERS), 6)},
      {&Writer::writePredicate, given(has(WITH_PREDICATES), 2)},
      {&Writer::writeSample, given(has(WITH_SAMPLING), 4)},
      {&Writer::writeTexelLoad, given(has(WITH_TEXEL_LOADS), 2)},
      {&Writer::writeSum, 4},
  };
  u32 total = 0;
  for (const Kind& kind : kinds) total += kind.weight;
  const Kind* kind = kinds;
  // Walks down the list until the lot falls within a weight; entries of weight 0 are passed over.
  // Without any feature the weights are 4, 4, 2 and 4, in total 14, and a lot of 9 leaves 5, then
  // 1, and picks writeRounding.
  for (u32 lot = random_.below(total); lot >= kind->weight; ++kind) lot -= kind->weight;
  (this->*kind->write)();
}

// At a fixed place and without a predicate, where nothing but the channels that run it can keep it from memory.
void RandomValueWriter::writeArrayElement() {
  if (!has(WITH_TEMP_ARRAYS)) return writeStatement();
  const Operands operands{tempArray(LONG_ARRAY, random_.below(ARRAY_LENGTH)), source(COARSE)};
  emit(pick({MOVE, FRACTION, FLOOR}), operands);
}

void RandomValueWriter::writeProduct() {
  // COARSE factors keep the results in steps of 1/64 and at most 16 in magnitude, which DOT4
  // reaches with 4 * 2 * 2. FINE values are not multiplied again, as that would make the steps
  // finer each time.
  const TokenOpcode opcode = pick({ADD, MUL, MUL_ADD, LERP, DOT2, DOT3, DOT4, DOT_HOMOGENEOUS, CROSS});
  Operands operands{destination(FINE)};
  while (operands.size() <= shapeOf(opcode).sourceCount) operands.push_back(source(COARSE));
  write(opcode, operands);
}

// Each result is one of the sources.
void RandomValueWriter::writeChoice() {
  const Class values = random_.pick({COARSE, FINE});
  const TokenOpcode opcode = usesIntegers() && random_.oneIn(6)
                                 ? pick({SELECT_ON_ZERO})
                                 : pick({MOVE, MOVE, MIN, MAX, CLAMP, ASSEMBLE, COMPARE_SELECT_F});
  Operands operands{destination(values)};
  if (opcode == SELECT_ON_ZERO) operands.push_back(source(SMALL));
  while (operands.size() <= shapeOf(opcode).sourceCount) {
    // The first source is compared and not selected, so it may be FINE even if the result has to
    // be COARSE.
    const Operand value = source(opcode == COMPARE_SELECT_F && operands.size() == 1 ? FINE : values);
    operands.push_back(opcode == ASSEMBLE ? value.x() : value);
  }
  if (opcode == SELECT_ON_ZERO) return write(opcode, mode(), operands);
  write(opcode, opcode == COMPARE_SELECT_F ? condition() : CompareCondition::NONE, operands);
}

void RandomValueWriter::writeRounding() {
  const Class values = random_.pick({COARSE, FINE});
  const TokenOpcode opcode = pick({FLOOR, CEIL, TRUNC, ROUND_EVEN, FRACTION, SIGN});
  // SIGN yields -1, 0 or 1, so even from a FINE value it fits a COARSE register. The others keep
  // the class of their source, since a rounded FINE value can still exceed 2.
  write(opcode, Operands{destination(opcode == SIGN ? COARSE : values), source(values)});
}

// Each function gets exact arguments, from a range in which it is well behaved.
void RandomValueWriter::writeMath() {
  const TokenOpcode opcode =
      pick({RCP, RSQ, SQRT,           LOG2,         LOG_E,   EXP2,    EXP_E,   POW,        DIVIDE,     SIN,
            COS, TAN, SIN_COS_VECTOR, SIN_COS_PAIR, ARC_SIN, ARC_COS, ARC_TAN, NORMALIZE2, NORMALIZE3, NORMALIZE4});
  Operands operands{destination(INEXACT)};
  if (opcode == SIN_COS_PAIR) {
    // Two separate draws could name the same register for both results, so each result is given
    // its own.
    operands.push_back(destination(INEXACT));
    for (u32 n = 0; n < TEMPORARIES_PER_CLASS; ++n)
      operands[n].index = temporaries_[static_cast<u32>(INEXACT)][n].index;
  }
  if (opcode == DIVIDE) operands.push_back(source(COARSE));

  // A negative base has a real power under a whole exponent only, whose parity gives the sign.
  const bool wholePower = opcode == POW && random_.oneIn(2);
  // Divisors and lengths may be negative but not near zero, where the quotient would grow without
  // bound.
  if (isOneOf(opcode, RCP, DIVIDE, NORMALIZE2, NORMALIZE3, NORMALIZE4)) {
    operands.push_back(awayFromZero(0.5f, 2.5f));
  } else if (wholePower) {
    const TokenOperand base = awayFromZero(0.5f, 2.5f, false);
    operands.push_back(random_.oneIn(2) ? -base : base);
  } else if (isOneOf(opcode, RSQ, SQRT, LOG2, LOG_E, POW)) {
    operands.push_back(awayFromZero(0.5f, 2.5f, false));
  } else if (isOneOf(opcode, TAN, ARC_SIN, ARC_COS)) {
    // The bound of 0.875 stays clear of 1, beyond which ARC_SIN and ARC_COS are undefined and near
    // which they are steep.
    operands.push_back(awayFromZero(0.125f, 0.875f));
  } else {
    operands.push_back(source(COARSE));
  }
  if (wholePower) {
    std::array<float, CHANNEL_COUNT> exponents{};
    for (float& exponent : exponents) exponent = static_cast<float>(random_.between(-2, 3));
    operands.push_back(imm(exponents[0], exponents[1], exponents[2], exponents[3]));
  } else if (opcode == POW) {
    operands.push_back(source(COARSE));
  }
  write(opcode, operands);
}

// Only what neither magnifies an error nor lets a value grow.
void RandomValueWriter::writeInexact() {
  const TokenOpcode opcode = pick({MOVE, MIN, MAX, MUL_ADD, LERP});
  Operands operands{destination(INEXACT)};
  // Halving the value also halves its error. For MUL_ADD a value of magnitude 4 gives at most 0.5
  // * 4 + 2 = 4 again, so repeating it in a loop cannot make values grow beyond bound.
  if (opcode == MUL_ADD || opcode == LERP) operands.push_back(imm(0.5f));
  operands.push_back(source(INEXACT));
  if (opcode != MOVE) operands.push_back(source(opcode == MUL_ADD ? COARSE : INEXACT));
  write(opcode, operands);
}

void RandomValueWriter::writeSmallInteger() {
  const Operand result = destination(SMALL);
  if (random_.oneIn(3)) {
    const Operand whole = newTemporary();
    // The whole register is converted without a predicate, so the modulo step finds every channel
    // defined whatever it reads.
    emit(F_TO_I, whole, source(FINE));
    write(modulo(result, whole, SMALL_LIMIT));
  } else if (has(WITH_INTEGERS) && random_.oneIn(2)) {
    write(modulo(result, source(BITS), SMALL_LIMIT));
  } else {
    // The bitwise results stay below SMALL_LIMIT provided that it is a power of two.
    const TokenOpcode opcode = pick({AND, OR, XOR, XOR, U_MIN, U_MAX});
    write(opcode, Operands{result, source(SMALL), source(SMALL)});
  }
}

void RandomValueWriter::writeInteger() {
  const TokenOpcode opcode = pick({I_ADD,
                                   I_MUL_ADD,
                                   U_MUL_ADD,
                                   I_MAX,
                                   I_MIN,
                                   U_MAX,
                                   U_MIN,
                                   I_NEGATE,
                                   AND,
                                   OR,
                                   XOR,
                                   NOT,
                                   SHIFT_LEFT,
                                   SHIFT_RIGHT,
                                   SHIFT_RIGHT_SIGNED,
                                   I_MUL,
                                   U_MUL,
                                   I_DIVIDE,
                                   U_DIVIDE,
                                   F_TO_I,
                                   F_TO_U,
                                   I_TO_F,
                                   U_TO_F,
                                   COMPARE_MASK_F,
                                   COMPARE_MASK_I,
                                   COMPARE_MASK_U,
                                   COMPARE_SELECT_I,
                                   COMPARE_SELECT_U});
  const TokenOpcodeShape& shape = shapeOf(opcode);
  const auto small = [&] { return shape.dataType == TokenDataType::SIGNED ? modified(source(SMALL)) : source(SMALL); };

  Operands operands{destination(isOneOf(opcode, I_TO_F, U_TO_F) ? FINE : BITS)};
  if (shape.destinationCount == 2) {
    operands.push_back(destination(BITS));
    for (u32 n = 0; n < TEMPORARIES_PER_CLASS; ++n) operands[n].index = temporaries_[static_cast<u32>(BITS)][n].index;
  }
  const auto add = [&](const Operands& more) { operands.insert(operands.end(), more.begin(), more.end()); };

  if (shape.needsCondition) {
    const auto [a, b] = comparands(opcode);
    add({a, b});
  } else if (isOneOf(opcode, I_TO_F, U_TO_F)) {
    add({small()});
  } else if (opcode == F_TO_I) {
    add({source(FINE)});
  } else if (opcode == F_TO_U) {
    // An unsigned result has no room for a negative number.
    add({temporary(FINE).abs()});
  } else if (isOneOf(opcode, I_MUL_ADD, U_MUL_ADD)) {
    add({small(), small()});
  } else if (isOneOf(opcode, SHIFT_LEFT, SHIFT_RIGHT, SHIFT_RIGHT_SIGNED)) {
    add({source(BITS), random_.oneIn(2) ? small() : imm(random_.below(32))});
  } else if (isOneOf(opcode, I_DIVIDE, U_DIVIDE)) {
    const Operand divisor = newTemporary();
    // Gives 2 to SMALL_LIMIT + 1. So the divisor is never 0, and its negative is never -1, by
    // which the lowest signed number cannot be divided without overflow.
    emit(I_ADD, divisor, source(SMALL), imm(2));
    add({source(BITS), opcode == I_DIVIDE ? modified(divisor) : divisor});
  }
  while (operands.size() < shape.destinationCount + std::size_t{shape.sourceCount}) {
    add({random_.oneIn(4) ? small() : source(BITS)});
  }
  write(opcode, shape.needsCondition ? condition() : CompareCondition::NONE, operands);
}

void RandomValueWriter::writePredicate() {
  const TokenOpcode opcode = usesIntegers() ? pick({COMPARE_MASK_F, COMPARE_MASK_I, COMPARE_MASK_U}) : COMPARE_MASK_F;
  if (opcode == NONE) return;
  const auto operands = comparands(opcode);
  const auto mask = static_cast<ChannelMask>(random_.between(MASK_X, MASK_XYZW));
  // Channels outside the mask keep what the prologue or an earlier comparison put there.
  emit(opcode, condition(), predicate().masked(mask), operands);
}

void RandomValueWriter::writeSample() {
  const TokenOpcode opcode =
      isFragment() ? pick({SAMPLE, SAMPLE, SAMPLE_BIAS, SAMPLE_GRADIENT, SAMPLE_LEVEL, SAMPLE_PROJ, SAMPLE_COMPARE,
                           SAMPLE_COMPARE_LEVEL0, SAMPLE_COMPARE_BIAS, SAMPLE_COMPARE_LEVEL, SAMPLE_PROJ_COMPARE,
                           SAMPLE_PROJ_BIAS, SAMPLE_PROJ_LEVEL, SAMPLE_PROJ_COMPARE_BIAS, SAMPLE_PROJ_COMPARE_LEVEL})
                   : pick({SAMPLE_LEVEL, SAMPLE_LEVEL, SAMPLE_GRADIENT, SAMPLE_COMPARE_LEVEL0, SAMPLE_COMPARE_LEVEL});
  // These have no room for a third coordinate; and gradients on a cube turn into those of one face.
  const bool flatOnly =
      isOneOf(opcode, SAMPLE_GRADIENT, SAMPLE_COMPARE_BIAS, SAMPLE_PROJ_COMPARE_BIAS, SAMPLE_PROJ_COMPARE_LEVEL);
  u32 unit = flatOnly ? 0 : random_.below(RESOURCES);
  // The platforms differ in whether they project an array's index.
  const bool isArray = dimensions_[unit] == ResourceDimension::TEXTURE_1D_ARRAY ||
                       dimensions_[unit] == ResourceDimension::TEXTURE_2D_ARRAY;
  if (isArray && isProjectiveSample(opcode)) unit = 0;

  // The coordinates are positive and at least 0.5, so the projective opcodes do not divide by
  // something near zero.
  Operands operands{destination(INEXACT), awayFromZero(0.5f, 2.5f, false), resource(unit).swizzled(swizzle()),
                    sampler(unit)};
  while (operands.size() <= shapeOf(opcode).sourceCount) operands.push_back(coarse());
  TexelOffsets offsets{};
  if (random_.oneIn(4)) offsets = {random_.between(-8, 7), random_.between(-8, 7), random_.between(-8, 7)};
  write(opcode, operands, offsets);
}

void RandomValueWriter::writeTexelLoad() {
  const TokenOpcode opcode = isFragment() ? pick({LOAD, LOAD, RESOURCE_SIZE_RCP}) : pick({LOAD});
  const u32 drawn = random_.below(RESOURCES);
  const bool plain = opcode == RESOURCE_SIZE_RCP || dimensions_[drawn] == ResourceDimension::CUBE;
  const Operand texel = resource(plain ? 0 : drawn).swizzled(opcode == LOAD ? swizzle() : Swizzle("xyyw"));
  const Operands operands{destination(INEXACT), temporary(SMALL), texel};
  if (opcode == LOAD) return write(opcode, operands);
  // Size queries know neither predicates nor saturation.
  if (opcode != NONE) emit(opcode, operands[0].saturated(false), operands[1], operands[2]);
}

void RandomValueWriter::writeSum() {
  if (has(WITH_INTEGERS) && random_.oneIn(3)) return addBitsToSum(sum_, temporary(BITS));
  const Operand addend = temporary(random_.pick({COARSE, FINE}));
  // A float holds steps of 1/64 exactly up to 2^24 / 64 = 262144. Even 600 additions of 16 come to
  // 9600, so the sum does not round.
  emit(ADD, sum_, sum_, addend.swizzled(swizzle()));
}

// Folds all 32 bits into eight, in steps that the tolerance cannot hide.
void RandomValueWriter::addBitsToSum(const Operand& sum, const Operand& bits) {
  const Operand folded = newTemporary();
  if (excludes(XOR)) {
    constexpr u32 PRIME = 251;
    // No power of two is a multiple of the prime, so each single bit has an influence on the
    // remainder.
    emit(modulo(folded, bits, PRIME));
  } else {
    const Operand upper = newTemporary();
    // With bits 0x12345678 the XOR gives 0x1234444C, the low byte of the sum is 0x4C + 0x44 =
    // 0x90, or 144, and the total grows by 144 / 64 = 2.25.
    emit(SHIFT_RIGHT, upper, bits, imm(16));
    emit(XOR, folded, bits, upper);
    emit(SHIFT_RIGHT, upper, folded, imm(8));
    emit(I_ADD, folded, folded, upper);
    emit(AND, folded, folded, imm(0xFF));
  }
  emit(U_TO_F, folded, folded);
  emit(MUL_ADD, sum, folded, imm(FINE_STEP), sum);
}

// The inexact values get an output of their own where there is one, since a large sum would round them.
void RandomValueWriter::writeOutputs() {
  // The totals are built in fresh registers, and neither sum_ nor the classes are changed, so this
  // can run before each return and each emitted vertex.
  Operands totals;
  for (u32 index = 0; index < options_.outputCount; ++index) {
    totals.push_back(newTemporary());
    // Different starting values tell outputs apart that would otherwise hold the same total.
    emit(MOVE, totals.back(), index == 0 ? sum_ : imm(static_cast<float>(index)));
  }
  const auto addTo = [&](u32 index, const Operand& value) {
    // Wraps where there are fewer outputs: with two, the INEXACT values join output 0. At least
    // one output is required.
    const Operand& total = totals[index % options_.outputCount];
    emit(ADD, total, total, value);
  };
  for (const Operand& each : temporaries_[static_cast<u32>(COARSE)]) addTo(1, each);
  for (const Operand& each : temporaries_[static_cast<u32>(FINE)]) addTo(1, each);
  for (const Operand& each : temporaries_[static_cast<u32>(INEXACT)]) addTo(2, each);
  for (const Operand& each : temporaries_[static_cast<u32>(BITS)]) addBitsToSum(totals[0], each);
  for (const Operand& each : temporaries_[static_cast<u32>(SMALL)]) {
    const Operand number = newTemporary();
    emit(U_TO_F, number, each);
    addTo(0, number);
  }
  for (u32 n = 0; n < ARRAY_LENGTH && has(WITH_TEMP_ARRAYS); ++n) addTo(n, tempArray(LONG_ARRAY, n));

  // Where outputs 1 and 2 are indexed, a register decides which of them gets which total.
  const bool indexed = program_.getOutputSet().hasRangeFlag();
  const Operand which = indexed ? newTemporary() : Operand();
  if (indexed) emit(modulo(which, address(), 2));
  for (u32 index = 0; index < options_.outputCount; ++index) {
    const bool exchangeable = indexed && (index == 1 || index == 2);
    // Flipping before each of the two sends them to different places: from which = 0, total 1 goes
    // to output 2, and after the next flip total 2 goes to output 1.
    if (exchangeable) changeInteger(which, which, 2);
    emit(MOVE, exchangeable ? output(1).indexedBy(which.x()) : output(index), totals[index]);
  }
}

}  // namespace testkit
