/*
 * Dispatches each token instruction to the method that lowers it into IL nodes. Operations covered
 * by lowerSingleNode() are finished before the switch is reached; the others go by opcode, with
 * extra arguments where one method serves several opcodes. The small helpers at the end read
 * sources, write a plain value and pick opcodes by data type. No method returns an error: failures
 * mark the list, and translation runs on until a caller reads its status.
 */
#include "norl3d/compiler/translators/lowering/il_lowering.h"

namespace norl3d {

void IlLowering::translateInstruction(const TokenInstruction& token, const TokenInstruction& opener) {
  // A true result means that the token is already lowered, so a case below for such an opcode
  // would never run.
  if (lowerSingleNode(token)) return;
  using enum TokenOpcode;
  switch (token.opcode) {
    case MOVE: return produceValue(token, source(token, 0));
    case ASSEMBLE: return lowerAssemble(token);
    case DIVIDE: return lowerDivide(token);
    case LERP: return lowerLerp(token);
    case DOT_HOMOGENEOUS: return lowerHomogeneousDot(token);
    case CROSS: return lowerCrossProduct(token);
    case NORMALIZE2: return lowerNormalize(token, NodeOpcode::FDP2);
    case NORMALIZE3: return lowerNormalize(token, NodeOpcode::FDP3);
    case NORMALIZE4: return lowerNormalize(token, NodeOpcode::FDP4);
    case EXP_E: return lowerNaturalExponential(token);
    case LOG_E: return lowerNaturalLogarithm(token);
    case TAN: return lowerTangent(token);
    case ARC_COS:
    case ARC_SIN:
    case ARC_TAN: return lowerInverseTrig(token);
    case SIN_COS_VECTOR: return lowerSinCos(token);
    case SIN_COS_PAIR: return lowerSinCosPair(token);
    case I_MUL:
    case U_MUL: return lowerWideMultiply(token);
    case I_DIVIDE:
    case U_DIVIDE: return lowerIntegerDivide(token);
    case ROUND_EVEN: return lowerRound(token, NodeOpcode::FRND_NE);
    case FLOOR: return lowerRound(token, NodeOpcode::FRND_NI);
    case CEIL: return lowerRound(token, NodeOpcode::FRND_PI);
    case TRUNC: return lowerRound(token, NodeOpcode::FRND_Z);
    case SIGN: return lowerSign(token);
    case CLAMP: return lowerClamp(token);
    case MAX:
    case I_MAX:
    // The condition also selects the operation: the platform 8 override takes LESS for a minimum
    // and anything else for a maximum. Replacing LESS by LESS_EQUAL here would therefore turn its
    // minimum into a maximum.
    case U_MAX: return lowerMinMax(token, CompareCondition::GREATER_EQUAL);
    case MIN:
    case I_MIN:
    case U_MIN: return lowerMinMax(token, CompareCondition::LESS);
    case SELECT_ON_ZERO: return lowerSelectOnZero(token);
    case COMPARE_SELECT_F:
    case COMPARE_SELECT_I:
    case COMPARE_SELECT_U: return lowerCompareSelect(token);
    case COMPARE_MASK_F:
    case COMPARE_MASK_I:
    case COMPARE_MASK_U: return lowerCompareMask(token);

    case ELSE: return lowerElse();
    case END_IF: return lowerEndIf();
    case LOOP:
    case REPEAT: return lowerLoop();
    case END_LOOP: return lowerEndLoop();
    case CONTINUE:
    case BREAK:
    case CALL:
    case FUNCTION:
    case RETURN: return lowerFlowToken(token);
    case IF_TEST:
    case CONTINUE_TEST:
    case BREAK_TEST:
    case UNTIL: return lowerConditionalFlow(token);
    case IF_COMPARE_F:
    case IF_COMPARE_I:
    case IF_COMPARE_U:
    case BREAK_COMPARE: return lowerCompareFlow(token);
    case WHILE: return lowerConditionLoopBegin(token);
    // The sources of the loop stand in the token that opened it, so the two ends that may need
    // them are given `opener` and not their own token.
    case END_WHILE: return lowerConditionLoopEnd(opener);
    case FOR: return lowerCountedLoopBegin(token);
    case END_FOR: return lowerCountedLoopEnd(opener);
    case SWITCH:
    case CASE:
    case DEFAULT:
    case END_SWITCH: return lowerSwitch(token);

    // These stages have no neighbours from which a level could be derived.
    case LOAD:
    case LOAD_MULTISAMPLE:
    case SAMPLE_GRADIENT:
    case SAMPLE_LEVEL:
    case SAMPLE_COMPARE_LEVEL0:
    case SAMPLE_COMPARE_LEVEL:
    case SAMPLE_PROJ_LEVEL:
    case SAMPLE_PROJ_COMPARE_LEVEL: return lowerSample(token);
    case RESOURCE_SIZE_FLOAT:
    case RESOURCE_SIZE_UINT:
    case RESOURCE_SIZE_RCP: return lowerResourceInfo(token);
    case SAMPLE_COUNT_FLOAT:
    case SAMPLE_COUNT_UINT:
    case SAMPLE_POSITION: return lowerMultisampleQuery(token);

    case END: return;
    default: return b_.fail();
  }
}

// The needed channels are the union of the write masks of the used destinations: with one writing
// x and another writing y, xy is asked for. That holds only where channel n of the result depends
// on channel n of the source; a dot product has to use wholeSource().
VectorValue IlLowering::source(Token token, u32 slot) const {
  ChannelMask written = 0;
  for (const TokenOperand& destination : token.usedDestinations()) written |= destination.writeMask;
  return operands().loadSource(token, slot, written);
}

// The move itself is plain, since produce() supplies the predicate, write mask and saturation
// through the builder and the result.
void IlLowering::produceValue(Token token, const VectorValue& value, u32 d) const {
  produce(
      token, [&](const VectorBuilder& b, const VectorValue& result) { b.move(result, value); }, d);
}

// Any data type other than the two integer ones selects the float opcode.
NodeOpcode IlLowering::typed(Token token, NodeOpcode ofFloats, NodeOpcode ofSigned, NodeOpcode ofUnsigned) {
  switch (token.getDataType()) {
    case TokenDataType::SIGNED: return ofSigned;
    case TokenDataType::UNSIGNED: return ofUnsigned;
    default: return ofFloats;
  }
}

// The failure does not end the call: a mode that is neither of the two still returns false, and
// the caller goes on adding nodes to a list that has failed.
bool IlLowering::holdsOnZero(TestMode mode) const {
  if (mode != TestMode::ZERO && mode != TestMode::NOT_ZERO) b_.fail();
  return mode == TestMode::ZERO;
}

}  // namespace norl3d
