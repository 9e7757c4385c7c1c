/*
 * Takes one token instruction, drops the destinations that nobody wants, and passes it to the
 * handler for its opcode. Simple operations are tried first, then the switch in dispatch, then the
 * sample, query and discard families; an opcode that none of them takes fails the list. The rest
 * are helpers for writing results: handlers compute into staging values, and storeResults copies
 * those to the destinations at the end. A predicate is honoured by loading the old values into
 * staging first and overwriting them where it holds.
 */
#include "norl3d/compiler/translators/pixel/instruction_translator.h"

#include <algorithm>

namespace norl3d {

// A result in the null file is wanted by nobody: the instruction still gives its other results and its effects. A
// loop's counter is not a result, and a loop cannot do without it.
Status InstructionTranslator::translateInstruction(const TokenInstruction& token, const TokenInstruction& opener) {
  // The test of the mask also ends the recursion below: once the masks of null destinations are 0,
  // the second call finds nothing unwanted. Without it the call would repeat for ever.
  const auto isUnwanted = [](const TokenOperand& d) { return d.file == FILE_NULL && d.writeMask != 0; };
  if (token.opcode != TokenOpcode::FOR && std::ranges::any_of(token.usedDestinations(), isUnwanted)) {
    // The caller's token is const and stays as it was; the masks are cleared in a copy.
    TokenInstruction wanted = token;
    for (TokenOperand& destination : wanted.usedDestinations()) {
      if (destination.file == FILE_NULL) destination.writeMask = 0;
    }
    return translateInstruction(wanted, opener);
  }
  if (!translateSimpleOperation(token)) dispatch(token, opener);
  return b_.status();
}

// Every case returns, so the checks after the switch see just the opcodes that it does not list.
// Loop ends get `opener` in place of their own token, because the operands and the test of the
// loop stand there.
void InstructionTranslator::dispatch(Token token, Token opener) {
  using enum TokenOpcode;
  switch (token.opcode) {
    case MOVE: return translateMove(token);
    case ASSEMBLE: return translateComposeVector(token);
    case EXP_E: return translateNaturalExponential(token);
    case LOG_E: return translateNaturalLogarithm(token);
    case DIVIDE: return translateDivide(token);
    case LERP: return translateLerp(token);
    case SIGN: return translateSign(token);
    case ROUND_EVEN: return translateRounding(token, AluOpcode::FRND_NE);
    case CEIL: return translateRounding(token, AluOpcode::FRND_PI);
    case TRUNC: return translateRounding(token, AluOpcode::FRND_Z);
    case SIN_COS_VECTOR: return translateSinCosVector(token);
    case SIN_COS_PAIR: return translateSinCosPair(token);
    case TAN: return translateTangent(token);
    case ARC_COS:
    case ARC_SIN:
    case ARC_TAN: return translateArcFunction(token);
    case I_MUL: return translateWideMultiply(token, AluOpcode::IMUL);
    case U_MUL: return translateWideMultiply(token, AluOpcode::UMUL);
    case I_DIVIDE: return translateIntegerDivide(token, AluOpcode::IDIV_Q, AluOpcode::IDIV_R);
    case U_DIVIDE: return translateIntegerDivide(token, AluOpcode::UDIV_Q, AluOpcode::UDIV_R);
    case MAX:
    case I_MAX:
    // The condition tells when the first source is kept. For 2 and 5, GREATER_EQUAL fails and the
    // second source, 5, is the maximum; LESS holds for the same pair and keeps 2 as the minimum.
    case U_MAX: return translateMinMax(token, CompareCondition::GREATER_EQUAL);
    case MIN:
    case I_MIN:
    case U_MIN: return translateMinMax(token, CompareCondition::LESS);
    case COMPARE_MASK_F:
    case COMPARE_MASK_I:
    case COMPARE_MASK_U: return translateCompareMask(token);
    case COMPARE_SELECT_F:
    case COMPARE_SELECT_I:
    case COMPARE_SELECT_U: return translateCompareSelect(token);
    case SELECT_ON_ZERO: return translateSelectOnZero(token);
    case CROSS: return translateCrossProduct(token);
    case DOT2: return translateDotProduct(token, 2);
    case DOT3:
    case DOT_HOMOGENEOUS: return translateDotProduct(token, 3);
    case DOT4: return translateDotProduct(token, 4);
    case NORMALIZE2: return translateNormalize(token, 2);
    case NORMALIZE3: return translateNormalize(token, 3);
    case NORMALIZE4: return translateNormalize(token, 4);

    case ELSE:
    case END_IF:
    case LOOP:
    case REPEAT:
    case END_LOOP:
    case CONTINUE:
    case BREAK:
    case CALL:
    case FUNCTION:
    case RETURN: return translateFlow(token);
    case IF_TEST:
    case CONTINUE_TEST:
    case BREAK_TEST:
    case UNTIL: return translateFlagFlow(token);
    case IF_COMPARE_F:
    case IF_COMPARE_I:
    case IF_COMPARE_U:
    case BREAK_COMPARE: return translateCompareFlow(token);
    case WHILE: return translateTestLoopBegin(token);
    case END_WHILE: return translateTestLoopEnd(opener);
    case FOR: return translateCountedLoopBegin(token);
    case END_FOR: return translateCountedLoopEnd(opener);
    case SWITCH:
    case CASE:
    case DEFAULT:
    case END_SWITCH: return translateSwitch(token);

    case LOAD:
    case LOAD_MULTISAMPLE: return translateResourceLoad(token);
    case RESOURCE_SIZE_FLOAT:
    case RESOURCE_SIZE_UINT:
    case RESOURCE_SIZE_RCP: return translateResourceInfo(token);
    case END: return;
    default: break;
  }
  if (isSample(token.opcode)) return translateSample(token);
  if (isMultisampleQuery(token.opcode)) return translateMultisampleQuery(token);
  if (isDiscard(token.opcode)) return translateDiscard(token);
  b_.fail();
}

// The union of all the masks: with one destination writing x and another y, both channels are
// computed, and storeResults then goes by each destination's own mask.
ChannelMask InstructionTranslator::writtenChannels(Token token) {
  ChannelMask written = 0;
  for (const TokenOperand& destination : token.usedDestinations()) written |= destination.writeMask;
  return written;
}

// Where the predicate is off, the old value is stored back.
void InstructionTranslator::preloadResults(Token token, u32 channel) const {
  for (u32 d = 0; d < token.getDestinationCount(); ++d) {
    const TokenOperand& destination = token.destinations[d];
    if (destination.writes(channel)) operands_.readDestinationComponent(destination, channel, b_.result(d, channel));
  }
}

// Runs after all channels are computed, so a token may read what it writes. In a swap of x and y
// within one register, storing x at once would make y receive the new x.
void InstructionTranslator::storeResults(Token token) const {
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    for (u32 d = 0; d < token.getDestinationCount(); ++d) {
      const TokenOperand& destination = token.destinations[d];
      if (destination.writes(channel)) operands_.writeDestinationComponent(destination, channel, b_.result(d, channel));
    }
  }
}

// The predicate is looked up for each channel, so one token can write x and hold back y for the
// same pixel.
PixelBuilder InstructionTranslator::predicated(Token token, u32 channel) const {
  return token.isPredicated() ? arithmetic(token).when(operands_.predicateFlag(token, channel)) : arithmetic(token);
}

// A predicate, a modifier or saturation each calls for a real FMOV; with none of them a copy will
// do.
void InstructionTranslator::moveToResult(Token token, u32 channel, const PixelValue& value, bool saturate) const {
  if (token.isPredicated() || saturate || value.hasModifier()) {
    predicated(token, channel).alu(AluOpcode::FMOV, b_.result(0, channel), value).saturate(saturate);
  } else {
    b_.copy(b_.result(0, channel), value);
  }
}

// Without a predicate workValue is slot 0, the result itself, and nothing is left to do. With one
// it is slot 1, and the move puts it over the preloaded old value where the predicate holds.
void InstructionTranslator::mergeWorkValue(Token token, u32 channel, AluOpcode move) const {
  if (token.isPredicated()) predicated(token, channel).alu(move, b_.result(0, channel), workValue(token, channel));
}

CompareOpcode InstructionTranslator::compareOpcodeOf(Token token) {
  switch (token.getDataType()) {
    case TokenDataType::SIGNED: return CompareOpcode::ICMP;
    case TokenDataType::UNSIGNED: return CompareOpcode::UCMP;
    // Any type but the two integer ones compares as float.
    default: return CompareOpcode::FCMP;
  }
}

}  // namespace norl3d
