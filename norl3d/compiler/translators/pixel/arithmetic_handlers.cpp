#include <numbers>

#include "norl3d/compiler/translators/pixel/instruction_translator.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

using enum AluOpcode;
using Condition = CompareCondition;

constexpr u32 ALL_ONES = 0xFFFFFFFF;

// The tokens that are one ALU operation on their sources, in order.
constexpr auto SIMPLE_OPERATIONS = [] {
  using T = TokenOpcode;
  constexpr std::pair<TokenOpcode, AluOpcode> ROWS[] = {
      {T::ADD, FADD},
      {T::MUL, FMUL},
      {T::MUL_ADD, FMAD},
      {T::FRACTION, FFRC},
      {T::FLOOR, FRND_NI},
      {T::COS, FCOS},
      {T::SIN, FSIN},
      {T::EXP2, FEXP2},
      {T::LOG2, FLOG2},
      {T::POW, FPOW},
      {T::RCP, FRCP},
      {T::RSQ, FRSQ},
      {T::SQRT, FSQRT},
      {T::DERIVATIVE_X, GRADIENT_X},
      {T::DERIVATIVE_Y, GRADIENT_Y},
      {T::I_ADD, IADD},
      {T::I_MUL_ADD, IMAD},
      {T::U_MUL_ADD, UMAD},
      {T::I_NEGATE, INEG},
      {T::F_TO_I, FTOI},
      {T::F_TO_U, FTOU},
      {T::I_TO_F, ITOF},
      {T::U_TO_F, UTOF},
      {T::AND, AND},
      {T::OR, OR},
      {T::XOR, XOR},
      {T::NOT, NOT},
      {T::SHIFT_LEFT, SHL},
      {T::SHIFT_RIGHT, SHR},
      {T::SHIFT_RIGHT_SIGNED, ASR},
  };
  std::array<std::optional<AluOpcode>, valueOf(T::XOR) + 1> table;
  for (const auto& [token, operation] : ROWS) table[valueOf(token)] = operation;
  return table;
}();

AluOpcode selectOpcodeOf(const TokenInstruction& token) {
  if (token.opcode == TokenOpcode::SELECT_ON_ZERO || token.getDataType() == TokenDataType::FLOAT) return FSEL;
  return token.getDataType() == TokenDataType::SIGNED ? ISEL : USEL;
}

}  // namespace

bool InstructionTranslator::translateSimpleOperation(Token token) const {
  if (valueOf(token.opcode) >= SIMPLE_OPERATIONS.size() || !SIMPLE_OPERATIONS[valueOf(token.opcode)]) return false;
  const AluOpcode opcode = *SIMPLE_OPERATIONS[valueOf(token.opcode)];
  forEachChannel(token, [&](u32 c, const Sources& sources) {
    PixelInstructions operation = predicated(token, c).alu(opcode, b_.result(0, c)).saturate(saturates(token));
    // INEG is a plain move: only the modifier negates.
    for (u32 slot = 0; slot < token.getSourceCount(); ++slot) operation.from(sources[slot].negatedIf(opcode == INEG));
  });
  return true;
}

void InstructionTranslator::translateMove(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) { moveToResult(token, c, s[0], saturates(token)); });
}

void InstructionTranslator::translateComposeVector(Token token) const {
  forEachWrittenChannel(token, [&](u32 c) { moveToResult(token, c, fetch(token, c), saturates(token)); });
}

void InstructionTranslator::translateNaturalExponential(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    b_.alu(FMUL_I, b_.staged(0, c), s[0], std::numbers::log2e_v<float>);
    finishChannel(token, c, FEXP2, b_.staged(0, c));
  });
}

void InstructionTranslator::translateNaturalLogarithm(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    const PixelValue logarithm = workValue(token, c);
    arithmetic(token).alu(FLOG2, logarithm, s[0]);
    b_.alu(FMUL_I, logarithm, logarithm, std::numbers::ln2_v<float>).saturate(saturates(token));
    mergeWorkValue(token, c);
  });
}

void InstructionTranslator::translateDivide(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    const PixelValue reciprocal = b_.staged(1, c);
    b_.alu(FRCP, reciprocal, s[1].raw());
    finishChannel(token, c, FMUL, s[0], reciprocal.modifiedLike(s[1]));
  });
}

void InstructionTranslator::translateLerp(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    const PixelValue difference = b_.staged(1, c);
    arithmetic(token).alu(FADD, difference, s[1], -s[2]);
    finishChannel(token, c, FMAD, difference, s[0], s[2]);
  });
}

void InstructionTranslator::translateSign(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    const auto setWhere = [&](Condition condition, float sign) {
      b_.compare(CompareOpcode::FCMP_I, condition, b_.flag(), s[0], 0.0f);
      b_.when(b_.flag()).alu(MOV_I, workValue(token, c), sign);
    };
    b_.alu(MOV_I, workValue(token, c), 0.0f);
    if (!saturates(token)) setWhere(Condition::LESS, -1.0f);
    setWhere(Condition::GREATER, 1.0f);
    mergeWorkValue(token, c);
  });
}

// The chip rounds down, and flags the pixels whose result is one more. Only the additions can saturate.
void InstructionTranslator::translateRounding(Token token, AluOpcode opcode) {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    const PixelValue rounded = workValue(token, c);
    const auto addWhere = [&](const PixelFlag& pixels, float addend) {
      b_.alu(MOV_I, b_.staged(1, c), addend);
      arithmetic(token).when(pixels).alu(FADD, rounded, rounded, b_.staged(1, c)).saturate(saturates(token));
    };
    b_.alu(opcode, rounded, s[0]).to(b_.flag());
    addWhere(b_.flag(), 1.0f);
    if (saturates(token)) addWhere(!b_.flag(), 0.0f);
    mergeWorkValue(token, c);
  });
}

void InstructionTranslator::translateSinCosVector(Token token) const {
  const PixelValue angle = fetch(token, 0);
  forEachWrittenChannel(token, [&](u32 c) {
    if (c <= CHANNEL_Y) return finishChannel(token, c, c == CHANNEL_X ? FCOS : FSIN, angle);
    predicated(token, c).alu(MOV_I, b_.result(0, c), c == CHANNEL_W ? 1.0f : 0.0f);
  });
}

// For the opcodes whose two destinations each have an operation of their own.
void InstructionTranslator::finishDestination(Token token, u32 destination, u32 channel, AluOpcode opcode,
                                              std::initializer_list<PixelValue> sources) const {
  const TokenOperand& operand = token.destinations[destination];
  if (!operand.writes(channel)) return;
  const PixelBuilder b = token.isPredicated() ? b_.when(operands_.predicateFlag(token, channel)) : b_;
  PixelInstructions operation = b.alu(opcode, b_.result(destination, channel)).saturate(operand.saturate);
  for (const PixelValue& source : sources) operation.from(source);
}

void InstructionTranslator::translateSinCosPair(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    finishDestination(token, 0, c, FSIN, {s[0]});
    finishDestination(token, 1, c, FCOS, {s[0]});
  });
}

// The math unit takes the divisor first.
void InstructionTranslator::translateIntegerDivide(Token token, AluOpcode quotient, AluOpcode remainder) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    finishDestination(token, 0, c, quotient, {s[1], s[0]});
    finishDestination(token, 1, c, remainder, {s[1], s[0]});
  });
}

// Under a predicate the instruction reads the old values of both results, also of one that is not wanted. That must
// not be whatever an earlier token left in its staging registers.
void InstructionTranslator::translateWideMultiply(Token token, AluOpcode opcode) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    for (const u32 d : {0, 1}) {
      if (token.isPredicated() && !token.destinations[d].writes(c)) b_.define(b_.result(d, c));
    }
    PixelInstructions product = predicated(token, c).alu(opcode).fromAll(s[0], s[1]);
    for (const u32 d : {0, 1}) product.to(b_.result(d, c)).saturate(token.destinations[d].saturate, d);
  });
}

void InstructionTranslator::translateTangent(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    const PixelValue sine = b_.staged(1, c);
    const PixelValue secant = b_.staged(2, c);
    b_.alu(FSIN, sine, s[0]);
    b_.alu(FCOS, secant, s[0]);
    b_.alu(FRCP, secant, secant);
    finishChannel(token, c, FMUL, sine, secant);
  });
}

// An arc function is a routine of eight channels that runs once for each register of the source. Its destination is a
// block: the result, then the routine's temporaries. The arc sine is pi / 2 less the arc cosine.
void InstructionTranslator::translateArcFunction(Token token) const {
  constexpr u32 PART_REGISTERS = PayloadLayout::MAX_SPAN;
  const bool isSine = token.opcode == TokenOpcode::ARC_SIN;
  forEachChannel(token, [&](u32 c, const Sources& s) {
    const PixelValue angle = workValue(token, c);
    const PixelValue block[] = {angle, b_.staged(2, c), b_.staged(3, c), b_.staged(4, c), b_.staged(5, c)};
    u32 blockSize = 0;
    arithmetic(token)
        .withWidth(PixelBuilder::GROUP_WIDTH)
        .alu(token.opcode == TokenOpcode::ARC_TAN ? FATAN : FACOS)
        .toBlock(block, PART_REGISTERS)
        .to(b_.flag())
        .from(s[0])
        .saturate(saturates(token) && !isSine)
        .each([&](const IlInstruction& arc, u32) { blockSize = arc.destination(0).span; });
    b_.splitBlock(JoinSplitOpcode::SPLITREG, std::span(block).first(blockSize / PART_REGISTERS), PART_REGISTERS);
    if (isSine) b_.alu(FADD_I, angle, -angle, std::numbers::pi_v<float> / 2).saturate(saturates(token));
    mergeWorkValue(token, c);
  });
}

// By staging flag 0.
void InstructionTranslator::selectResult(Token token, u32 channel, const PixelValue& chosen,
                                         const PixelValue& other) const {
  arithmetic(token)
      .alu(selectOpcodeOf(token), workValue(token, channel), b_.flag(), chosen, other)
      .saturate(saturates(token));
  mergeWorkValue(token, channel);
}

// The float compare is the one that prefers a number to a NaN.
void InstructionTranslator::translateMinMax(Token token, CompareCondition keepsFirst) {
  const bool isFloat = token.getDataType() == TokenDataType::FLOAT;
  forEachChannel(token, [&](u32 c, const Sources& s) {
    b_.compare(isFloat ? CompareOpcode::FCMPN : compareOpcodeOf(token), keepsFirst, b_.flag(), s[0], s[1]);
    selectResult(token, c, s[0], s[1]);
  });
}

void InstructionTranslator::translateCompareSelect(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    b_.compare(compareOpcodeOf(token), token.condition, b_.flag(), s[0], s[1]);
    selectResult(token, c, s[2], s[3]);
  });
}

void InstructionTranslator::translateSelectOnZero(Token token) const {
  forEachChannel(token, [&](u32 c, const Sources& s) {
    b_.compare(CompareOpcode::UCMP_I, conditionOfTest(token.mode), b_.flag(), s[0], 0u);
    selectResult(token, c, s[1], s[2]);
  });
}

void InstructionTranslator::translateCompareMask(Token token) const {
  // Some chips find two equal infinities unequal. The sequence that mends it takes no source modifiers.
  const bool matchesInfinities = stage_.features().has(Feature::SPECIAL_FLOAT_COMPARE) &&
                                 token.opcode == TokenOpcode::COMPARE_MASK_F && token.condition != Condition::GREATER &&
                                 token.condition != Condition::LESS;
  const auto compareChannel = [&](u32 c) {
    std::array sources{fetch(token, 0, c), fetch(token, 1, c)};
    for (u32 slot = 0; slot < sources.size(); ++slot) {
      if (!matchesInfinities || !sources[slot].hasModifier()) continue;
      b_.alu(FMOV, b_.staged(slot, c), sources[slot]);
      sources[slot] = b_.staged(slot, c);
    }
    b_.compare(compareOpcodeOf(token), token.condition, b_.flag(), sources[0], sources[1])
        .each<IlCompareInstruction>([&](auto& compare, u32) { compare.setMatchEqualInfinities(matchesInfinities); });
  };

  const TokenOperand& destination = token.destinations[0];
  if (destination.file == FILE_PREDICATE && !token.isPredicated()) {
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
      if (!destination.writes(c)) continue;
      compareChannel(c);
      operands_.storePredicate(c, b_.flag());
    }
    return;
  }
  forEachWrittenChannel(token, [&](u32 c) {
    compareChannel(c);
    b_.alu(MOV_I, workValue(token, c), 0u);
    b_.when(b_.flag()).alu(MOV_I, workValue(token, c), ALL_ONES);
    mergeWorkValue(token, c, INEG);
  });
}

void InstructionTranslator::translateCrossProduct(Token token) const {
  constexpr u32 AXES = 3;
  std::array<PixelValue, AXES> u, v;
  for (u32 c = 0; c < AXES; ++c) {
    u[c] = fetch(token, 0, c);
    v[c] = fetch(token, 1, c);
  }
  forEachWrittenChannel(token, [&](u32 c) {
    if (c == CHANNEL_W) {
      predicated(token, c).alu(MOV_I, b_.result(0, c), 1.0f);
      return;
    }
    const u32 next = (c + 1) % AXES;
    const u32 last = (c + 2) % AXES;
    arithmetic(token).alu(FMUL, b_.result(1, c), u[last], -v[next]);
    finishChannel(token, c, FMAD, u[next], v[last], b_.result(1, c));
  });
}

void InstructionTranslator::translateDotProduct(Token token, u32 channels) const {
  const bool homogeneous = token.opcode == TokenOpcode::DOT_HOMOGENEOUS;
  const PixelBuilder b = arithmetic(token);
  const PixelValue sum = b_.result(1, CHANNEL_X);
  for (u32 c = 0; c < channels; ++c) {
    const PixelValue u = fetch(token, 0, c);
    const PixelValue v = fetch(token, 1, c);
    const bool isLast = c + 1 == channels && !homogeneous;
    (c == 0 ? b.alu(FMUL, sum, u, v) : b.alu(FMAD, sum, u, v, sum)).saturate(isLast && saturates(token));
  }
  if (homogeneous) b.alu(FADD, sum, fetch(token, 1, CHANNEL_W), sum).saturate(saturates(token));
  forEachWrittenChannel(token, [&](u32 c) { moveToResult(token, c, sum, false); });
}

void InstructionTranslator::translateNormalize(Token token, u32 channels) const {
  const PixelBuilder b = arithmetic(token);
  const PixelValue scale = b_.result(1, CHANNEL_X);
  Sources v;
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) v[c] = fetch(token, 0, c);
  b.alu(FMUL, scale, v[0].raw(), v[0].raw());
  for (u32 c = 1; c < channels; ++c) b.alu(FMAD, scale, v[c].raw(), v[c].raw(), scale);
  b.alu(FRSQ, scale, scale);
  forEachWrittenChannel(token, [&](u32 c) { finishChannel(token, c, FMUL, v[c], scale); });
}

}  // namespace norl3d
