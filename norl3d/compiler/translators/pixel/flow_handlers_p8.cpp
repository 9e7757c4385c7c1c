/*
 * Emits flow in which a branch can compare and jump in one instruction, and leaves the bookkeeping
 * of IF, loop and switch to the object that labelled() returns. A test of a predicate goes through
 * a flag, while other sources of an IF or a loop test are compared with zero by the branch itself.
 * Loop ends hand closeLoop a function that gets the start label and emits the branch back to it.
 * Flow tokens not listed in translateFlow, such as CALL and RETURN, go to the P7 handler.
 */
#include <bit>

#include "norl3d/compiler/translators/pixel/instruction_translator_p8.h"
#include "norl3d/mlib/set_bits.h"

namespace norl3d {

using enum CompareFlowOpcode;
using Condition = CompareCondition;

// `staysOn` is the test under which a pixel runs the code that follows an IF or WHILE, or repeats
// a loop. So `label` is where failing pixels go for IF and WHILE, but the start of the loop for a
// loop end.
void InstructionTranslatorP8::branchOnTest(Token token, TestMode staysOn, CompareFlowOpcode onFlag,
                                           CompareFlowOpcode onValue, u32 label) const {
  if (token.sources[0].file == FILE_PREDICATE) {
    flow().branch(onFlag).fromAll(testSource(token, staysOn), label);
    return;
  }
  const PixelValue tested = fetch(token, 0);
  flow().branch(onValue, conditionOfTest(staysOn)).fromAll(tested, 0u, label);
}

void InstructionTranslatorP8::emitFlagIf(const PixelFlag& condition) {
  labelled().openIf(IF_F, Condition::NONE, condition);
}

void InstructionTranslatorP8::translateFlow(Token token) {
  switch (token.opcode) {
    case TokenOpcode::ELSE: return labelled().beginElse();
    case TokenOpcode::END_IF: return labelled().endIf();
    case TokenOpcode::LOOP:
    case TokenOpcode::REPEAT: return labelled().openLoop();
    case TokenOpcode::END_LOOP: return labelled().closeLoop();
    case TokenOpcode::BREAK: return labelled().breakOut();
    case TokenOpcode::CONTINUE: return labelled().continueLoop();
    default: return InstructionTranslatorP7::translateFlow(token);
  }
}

void InstructionTranslatorP8::translateFlagFlow(Token token) {
  switch (token.opcode) {
    case TokenOpcode::IF_TEST: return branchOnTest(token, token.mode, IF_F, IF_ICMP_I, labelled().pushJoinLabel());
    case TokenOpcode::BREAK_TEST: return labelled().breakOut(testSource(token, token.mode));
    case TokenOpcode::CONTINUE_TEST: return labelled().continueLoop(testSource(token, token.mode));
    default: break;
  }
  // The branch repeats where UNTIL would leave, so the mode is turned round: UNTIL on ZERO repeats
  // on NOT_ZERO. Asking conditionOfTest also fails the list for any other mode.
  const TestMode repeatsOn = conditionOfTest(token.mode) == Condition::EQUAL ? TestMode::NOT_ZERO : TestMode::ZERO;
  labelled().closeLoop([&](u32 start) { branchOnTest(token, repeatsOn, ENDLOOP_F, ENDLOOP_I, start); });
}

void InstructionTranslatorP8::translateCompareFlow(Token token) {
  const std::array sources{fetch(token, 0), fetch(token, 1)};
  // The IF compares its two sources itself and needs no flag, whereas a break gets its condition
  // from a compare emitted first.
  if (token.opcode != TokenOpcode::BREAK_COMPARE) {
    return labelled().openIf(comparingIfOf(token.opcode), token.condition, sources[0], sources[1]);
  }
  flow().compare(CompareOpcode::FCMP, token.condition, b_.flag(), sources[0], sources[1]);
  labelled().breakOut(b_.flag());
}

// Of several counters the first is tested.
void InstructionTranslatorP8::translateCountedLoopBegin(Token token) {
  const TokenOperand& counters = token.destinations[0];
  // Without a counter there is nothing to test, and countr_zero of 0 would give the width of the
  // mask instead of a channel.
  if (counters.writeMask == 0) return b_.fail();
  setCounters(token, fetchLoopStart(token));
  // The counters are set before the loop opens, or each pass would reset them. The test below
  // belongs to every pass, so it reads the counter back from its register and does not use the
  // start value.
  labelled().openTestedLoop();
  const PixelValue counter = b_.result(0, CHANNEL_X);
  // The lowest set bit is the first counter: a mask of 0b0110 gives 1, so channel 1 is tested.
  operands_.readDestinationComponent(counters, std::countr_zero(counters.writeMask), counter);
  const PixelValue limit = fetch(token, LOOP_LIMIT);
  flow().branch(FOR_ICMP, Condition::LESS).fromAll(counter, limit, stage_.loopExitLabel());
}

void InstructionTranslatorP8::translateCountedLoopEnd(Token opener) {
  labelled().closeLoop([&](u32 start) {
    const TokenOperand& counters = opener.destinations[0];
    const PixelValue step = fetch(opener, LOOP_STEP);
    for (const u32 c : SetBits(counters.writeMask)) {
      operands_.readDestinationComponent(counters, c, b_.result(0, c));
      flow().alu(AluOpcode::IADD, b_.result(0, c), b_.result(0, c), step);
    }
    for (const u32 c : SetBits(counters.writeMask)) operands_.writeDestinationComponent(counters, c, b_.result(0, c));
    // The jump back is unconditional, because FOR_ICMP at the top decides whether another pass
    // runs.
    flow().branch(ENDLOOP).from(start);
  });
}

void InstructionTranslatorP8::translateTestLoopBegin(Token token) {
  labelled().openTestedLoop();
  branchOnTest(token, loopTestOf(token), WHILE_F, WHILE_ICMP_I, stage_.loopExitLabel());
}

void InstructionTranslatorP8::translateSwitch(Token token) {
  const LabelledFlow cases = labelled();
  if (token.opcode == TokenOpcode::SWITCH) {
    // The selector gets a register of its own: later CASE tokens compare with it, and by then the
    // body may have overwritten the source.
    const u32 selector = stage_.layout().nextRegister(b_.span());
    flow().alu(AluOpcode::INEG, {{selector}}, fetch(token, 0));
    return cases.openSwitch(selector);
  }
  // A label or an end outside a switch has no selector to ask for, so this check comes first.
  if (!cases.isInSwitch()) return b_.fail();
  const PixelValue selector{{cases.selector()}};
  switch (token.opcode) {
    case TokenOpcode::CASE: return cases.beginCase(token.sources[0].immediate(CHANNEL_X), [&] { return selector; });
    case TokenOpcode::DEFAULT:
      return cases.beginDefault([&](std::span<const u32> numbers) { return matchesAny(selector, numbers); });
    default: return cases.closeSwitch();
  }
}

// Gives 1 where the selector equals one of the numbers and 0 elsewhere, also when the list is
// empty. For the numbers 2 and 7, a selector of 2 sets the result at the first compare; the second
// one fails, and its conditional move leaves the 1 in place.
PixelValue InstructionTranslatorP8::matchesAny(const PixelValue& selector, std::span<const u32> numbers) const {
  const PixelValue matches = b_.result(0, CHANNEL_X);
  flow().alu(AluOpcode::MOV_I, matches, 0u);
  for (const u32 number : numbers) {
    flow().compare(CompareOpcode::ICMP_I, Condition::EQUAL, b_.flag(), selector, number);
    flow().when(b_.flag()).alu(AluOpcode::MOV_I, matches, 1u);
  }
  return matches;
}

}  // namespace norl3d
