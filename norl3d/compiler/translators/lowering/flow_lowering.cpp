/*
 * Lowers structured flow in two steps: a compare sets a flag, and a flow instruction reads it.
 * Loops are tested at the bottom, with a separate test ahead of the first pass. openLoop() pushes
 * the loop's labels in stage_ and closeLoop() pops them, so breaks and continues in between find
 * the innermost loop, and openers and closers must nest. Counted and conditional loops are closed
 * with their opening token, which still names the counter, limit, step or condition.
 */
#include "norl3d/compiler/translators/lowering/il_lowering.h"

namespace norl3d {

using enum FlowOpcode;
using enum NodeOpcode;

void IlLowering::openIf(const VectorFlag& condition) { flow(IF_F).from(condition); }

void IlLowering::lowerElse() { flow(ELSE); }

void IlLowering::lowerEndIf() { flow(ENDIF); }

void IlLowering::breakIf(const VectorFlag& condition) { flow(BREAK_F).fromAll(condition, stage_.loopExitLabel()); }

void IlLowering::lowerEndLoop() {
  // A continue lands right before the jump back.
  b_.label(stage_.loopContinueLabel());
  closeLoop();
}

// The test for entering stands before the start label, so only the first pass makes it.
void IlLowering::openLoop(const std::optional<VectorFlag>& entered) {
  b_.note(stage_.pushLoopLabels());
  flow(LOOP);
  // Needs the labels pushed above, as the break names the exit label.
  if (entered) breakIf(!*entered);
  b_.label(stage_.loopStartLabel());
}

// The caller has put the continue label ahead of whatever decides the repetition.
void IlLowering::closeLoop(const std::optional<VectorFlag>& repeated) {
  if (repeated) {
    flow(ENDLOOP_F).fromAll(*repeated, stage_.loopStartLabel());
  } else {
    flow(ENDLOOP).from(stage_.loopStartLabel());
  }
  // The exit label must be placed before the pop, which gives up the loop's labels.
  b_.label(stage_.loopExitLabel());
  b_.note(stage_.popLoopLabels());
}

// The flag it returns is set where the test holds. Without a predicate source that is the shared
// b_.flag(), so it must be used before the next compare.
VectorFlag IlLowering::testSource(Token token, IlFlags flags) const {
  const bool inverted = holdsOnZero(token.mode);
  if (token.sources[0].file == FILE_PREDICATE) return operands().copyPredicate(token.sources[0]).invertedIf(inverted);
  const VectorValue tested = operands(flags).loadSource(token, 0, MASK_X).x();
  b_.withFlags(flags).compare(ICMP_I, CompareCondition::NOT_EQUAL, b_.flag(), tested, 0u);
  return b_.flag().invertedIf(inverted);
}

void IlLowering::lowerFlowToken(Token token) { b_.note(stage_.translateFlowInstruction(token, b_.list())); }

// The vertices that have taken a continue are still masked out when a loop closes, so its last code ignores that mask.
void IlLowering::lowerConditionalFlow(Token token) {
  switch (token.opcode) {
    case TokenOpcode::IF_TEST: return openIf(testSource(token));
    case TokenOpcode::BREAK_TEST: return breakIf(testSource(token));
    case TokenOpcode::CONTINUE_TEST: {
      const VectorFlag holds = testSource(token);
      flow(CONTINUE_F).fromAll(holds, stage_.loopContinueLabel());
      return;
    }
    default:
      // A continue must come by the test, or it would repeat the loop on a stale flag.
      b_.label(stage_.loopContinueLabel());
      // The token says when to leave, so the loop repeats on the opposite.
      return closeLoop(!testSource(token, IL_NO_CMASK));
  }
}

void IlLowering::lowerCompareFlow(Token token) {
  const std::array in{operands().loadSource(token, 0, MASK_X).x(), operands().loadSource(token, 1, MASK_X).x()};
  b_.compare(compareOpcodeOf(token), token.condition, b_.flag(), in[0], in[1]);
  token.opcode == TokenOpcode::BREAK_COMPARE ? breakIf(b_.flag()) : openIf(b_.flag());
}

VectorValue IlLowering::setCounter(Token opener, const VectorValue& value) const {
  const TokenOperand& counter = opener.destinations[0];
  // Loads the register first, so that channels outside the write mask survive the store.
  operands().loadDestination(counter, b_.result(0));
  b_.move(b_.result(0).only(counter.writeMask), value, IMOV);
  operands().storeDestination(counter, b_.result(0));
  return value;
}

VectorValue IlLowering::loadCounter(Token opener, IlFlags flags) const {
  const TokenOperand& counter = opener.destinations[0];
  operands(flags).loadDestination(counter, b_.result(0));
  // The highest channel in the mask: for y alone, 0b0010 | 0b0001 has a width of 3 - 1 = 2 bits,
  // which gives channel 1. An empty mask gives x.
  const u32 highestChannel = static_cast<u32>(std::bit_width(u32{counter.writeMask} | MASK_X)) - 1;
  return b_.result(0).channel(highestChannel);
}

VectorValue IlLowering::advanceCounter(Token opener, IlFlags flags) const {
  const TokenOperand& counter = opener.destinations[0];
  const VectorValue step = operands(flags).loadSource(opener, LOOP_STEP, MASK_X).x();
  const VectorValue value = loadCounter(opener, flags);
  b_.withFlags(flags).alu(IADD, b_.result(0).only(counter.writeMask), value, step);
  operands(flags).storeDestination(counter, b_.result(0));
  // This names a channel of b_.result(0), which the add has overwritten, so the caller sees the
  // advanced counter: 2 with a step of 3 reads as 5.
  return value;
}

VectorFlag IlLowering::isBelowLimit(Token opener, const VectorValue& counter, IlFlags flags) const {
  const VectorValue limit = operands(flags).loadSource(opener, LOOP_LIMIT, MASK_X).x();
  b_.withFlags(flags).compare(ICMP, CompareCondition::LESS, b_.flag(), counter, limit);
  return b_.flag();
}

void IlLowering::lowerCountedLoopBegin(Token token) {
  const VectorValue start = setCounter(token, operands().loadSource(token, LOOP_START, MASK_X).x());
  openLoop(isBelowLimit(token, start));
}

void IlLowering::lowerCountedLoopEnd(Token opener) {
  // Stands ahead of the advance, so a pass cut short by a continue still counts. With start 0,
  // step 1 and limit 3 the passes see 0, 1 and 2, and 3 < 3 ends the loop.
  b_.label(stage_.loopContinueLabel());
  closeLoop(isBelowLimit(opener, advanceCounter(opener, IL_NO_CMASK), IL_NO_CMASK));
}

void IlLowering::lowerConditionLoopBegin(Token token) { openLoop(testSource(token)); }

void IlLowering::lowerConditionLoopEnd(Token opener) {
  b_.label(stage_.loopContinueLabel());
  closeLoop(testSource(opener, IL_NO_CMASK));
}

}  // namespace norl3d
