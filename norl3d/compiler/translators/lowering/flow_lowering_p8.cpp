/*
 * Lowers flow for the platform whose branches compare by themselves and carry labels. LabelledFlow
 * places the labels, while the functions here load operands and choose between the flag form and
 * the comparing form of a branch. Counted and conditional loops are tested at the top, so the
 * start label precedes the test and the failing channels go to the exit label.
 */
#include "norl3d/compiler/translators/lowering/il_lowering_p8.h"

namespace norl3d {

using enum CompareFlowOpcode;
using Condition = CompareCondition;

// staysIf tells which outcome keeps a channel in the construct: true for an if or while, false for
// a loop end whose test means leaving. With a test for nonzero and staysIf false, the condition
// becomes EQUAL, so channels holding 0 go round again.
void IlLoweringP8::branchOnTest(Token token, bool staysIf, CompareFlowOpcode onFlag, CompareFlowOpcode onValue,
                                u32 label) const {
  if (token.sources[0].file == FILE_PREDICATE) {
    const VectorFlag stays = testSource(token).invertedIf(!staysIf);
    b_.branch(onFlag).fromAll(stays, label);
    return;
  }
  const VectorValue tested = operands().loadSource(token, 0, MASK_X).x();
  b_.branch(onValue, holdsOnZero(token.mode) == staysIf ? Condition::EQUAL : Condition::NOT_EQUAL)
      .fromAll(tested, 0u, label);
}

void IlLoweringP8::openIf(const VectorFlag& condition) { labelled().openIf(IF_F, Condition::NONE, condition); }

void IlLoweringP8::lowerCompareFlow(Token token) {
  // A break goes by way of a flag, unlike the ifs, which compare in the branch.
  if (token.opcode == TokenOpcode::BREAK_COMPARE) return IlLoweringP7::lowerCompareFlow(token);
  const std::array in{operands().loadSource(token, 0, MASK_X).x(), operands().loadSource(token, 1, MASK_X).x()};
  labelled().openIf(comparingIfOf(token.opcode), token.condition, in[0], in[1]);
}

void IlLoweringP8::lowerConditionalFlow(Token token) {
  switch (token.opcode) {
    case TokenOpcode::IF_TEST: return branchOnTest(token, true, IF_F, IF_ICMP_I, labelled().pushJoinLabel());
    case TokenOpcode::BREAK_TEST: return breakIf(testSource(token));
    case TokenOpcode::CONTINUE_TEST: return labelled().continueLoop(testSource(token));
    default: return labelled().closeLoop([&](u32 start) { branchOnTest(token, false, ENDLOOP_F, ENDLOOP_I, start); });
  }
}

void IlLoweringP8::lowerFlowToken(Token token) {
  switch (token.opcode) {
    case TokenOpcode::BREAK: return labelled().breakOut();
    case TokenOpcode::CONTINUE: return labelled().continueLoop();
    default: return IlLoweringP7::lowerFlowToken(token);
  }
}

void IlLoweringP8::lowerCountedLoopBegin(Token token) {
  setCounter(token, operands().loadSource(token, LOOP_START, MASK_X).x());
  labelled().openTestedLoop();
  // These loads stand behind the start label, so the test sees the advanced counter on later
  // passes. Ahead of it they would run once.
  const VectorValue counter = loadCounter(token), limit = operands().loadSource(token, LOOP_LIMIT, MASK_X).x();
  b_.branch(FOR_ICMP, Condition::LESS).fromAll(counter, limit, stage_.loopExitLabel());
}

void IlLoweringP8::lowerCountedLoopEnd(Token opener) {
  labelled().closeLoop([&](u32 start) {
    // closeLoop() has placed the continue label by now, so a continue does not skip the advance.
    advanceCounter(opener);
    b_.branch(ENDLOOP).from(start);
  });
}

void IlLoweringP8::lowerConditionLoopBegin(Token token) {
  labelled().openTestedLoop();
  branchOnTest(token, true, WHILE_F, WHILE_ICMP_I, stage_.loopExitLabel());
}

void IlLoweringP8::lowerSwitch(Token token) {
  const LabelledFlow flow = labelled();
  if (token.opcode == TokenOpcode::SWITCH) {
    const VectorValue value = operands().loadSource(token, 0, MASK_X).x();
    // The selector gets a register of its own, as later cases still test it after earlier bodies
    // have run.
    return flow.openSwitch(b_.move({stage_.layout().nextRegister()}, value, NodeOpcode::IMOV).reg);
  }
  if (!flow.isInSwitch()) return b_.fail();
  const VectorValue selector{flow.selector()};
  switch (token.opcode) {
    case TokenOpcode::CASE: return flow.beginCase(token.sources[0].immediate(CHANNEL_X), [&] { return selector; });
    case TokenOpcode::DEFAULT:
      return flow.beginDefault([&](std::span<const u32> numbers) {
        const VectorValue matches = work();
        b_.alu(NodeOpcode::MOV_I, matches, 0u);
        // Marks the channels that belong to a later case. With 4 and 7 still to come, a selector
        // of 7 gives 1 and passes on, while 5 leaves 0 and enters the default. Without later cases
        // the row stays 0.
        for (const u32 number : numbers) {
          b_.compare(NodeOpcode::ICMP_I, Condition::EQUAL, ownFlag(), selector, number);
          b_.when(ownFlag()).alu(NodeOpcode::MOV_I, matches, 1u);
        }
        return matches;
      });
    default: return flow.closeSwitch();
  }
}

}  // namespace norl3d
