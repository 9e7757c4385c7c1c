/*
 * Turns the branches, loops and discards of a fragment program into flow instructions that name
 * their targets by label and take their condition from a flag. A test or compare writes the
 * builder's flag and the branch, IF or loop end after it reads that flag, so nothing emitted
 * between the two may change it. The stage hands out the start, continue and exit labels of a
 * loop: openLoop pushes them and closeLoop pops them, so the two must nest. Loop ends that decide
 * on a condition place the continue label themselves, ahead of the code that decides.
 */
#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "norl3d/compiler/translators/pixel/instruction_translator.h"

namespace norl3d {
namespace {

using enum CompareOpcode;
using enum FlowOpcode;

// Whatever is not one of the three register compares takes the immediate form, which is what the
// UCMP_I of a zero test needs.
CompareOpcode discardFormOf(CompareOpcode compare) {
  switch (compare) {
    case FCMP: return DISCARD_FCMP;
    case ICMP: return DISCARD_ICMP;
    case UCMP: return DISCARD_UCMP;
    default: return DISCARD_UCMP_I;
  }
}

}  // namespace

// A mode that is neither of the two marks the list as failed but still yields NOT_EQUAL, so
// callers can go on and the error comes out with the status.
CompareCondition InstructionTranslator::conditionOfTest(TestMode mode) const {
  if (mode != TestMode::ZERO && mode != TestMode::NOT_ZERO) b_.fail();
  return mode == TestMode::ZERO ? CompareCondition::EQUAL : CompareCondition::NOT_EQUAL;
}

void InstructionTranslator::addLabel(u32 label) const { b_.list().add<IlLabelInstruction>(label); }

void InstructionTranslator::addBranch(FlowOpcode opcode, const PixelFlag& condition, u32 label) const {
  flow().add<IlFlowInstruction>(opcode, b_.width()).fromAll(condition, label);
}

void InstructionTranslator::emitFlagIf(const PixelFlag& condition) {
  flow().add<IlFlowInstruction>(IF_F, b_.width()).from(condition);
}

void InstructionTranslator::emitEndIf() { flow().add<IlFlowInstruction>(ENDIF, b_.width()); }

// The test for entering stands before the start label, so only the first pass makes it.
void InstructionTranslator::openLoop(const std::optional<PixelFlag>& entered) const {
  // The labels have to be pushed before the lines below ask for them.
  b_.note(stage_.pushLoopLabels());
  flow().add<IlFlowInstruction>(LOOP, b_.width());
  // BREAK_F takes out the pixels for which its flag holds, hence the inversion of the entry
  // condition.
  if (entered) addBranch(BREAK_F, !*entered, stage_.loopExitLabel());
  addLabel(stage_.loopStartLabel());
}

// The caller has put the continue label ahead of whatever decides the repetition.
void InstructionTranslator::closeLoop(const std::optional<PixelFlag>& repeated) const {
  if (repeated) {
    addBranch(ENDLOOP_F, *repeated, stage_.loopStartLabel());
  } else {
    flow().add<IlFlowInstruction>(ENDLOOP, b_.width()).from(stage_.loopStartLabel());
  }
  // The exit label must be placed before the pop, after which the stage no longer gives this
  // loop's labels.
  addLabel(stage_.loopExitLabel());
  b_.note(stage_.popLoopLabels());
}

// One compare serves both modes: the flag means "not zero", and ZERO takes it inverted. For a
// source of 5 the flag is set, so NOT_ZERO passes and ZERO does not.
PixelFlag InstructionTranslator::testSource(Token token, TestMode mode, IlFlags flags) const {
  const bool holdsOnZero = conditionOfTest(mode) == CompareCondition::EQUAL;
  // A predicate is a flag already, so no compare is emitted and `flags` plays no part.
  if (token.sources[0].file == FILE_PREDICATE) {
    return operands_.flagSource(token.sources[0], CHANNEL_X).invertedIf(holdsOnZero);
  }
  const PixelBuilder b = flow().withFlags(flags);
  const PixelValue tested = OperandAccess(stage_, b).fetchSourceComponent(token, 0, CHANNEL_X);
  b.compare(ICMP_I, CompareCondition::NOT_EQUAL, b.flag(), tested, 0u);
  return b_.flag().invertedIf(holdsOnZero);
}

PixelFlag InstructionTranslator::testLoopCondition(Token opener, IlFlags flags) const {
  return testSource(opener, loopTestOf(opener), flags);
}

// Each compare overwrites the same flag, which is why the last written channel decides. With start
// 0, step 1 and limit 3 the sums are 1, 2 and 3; the third fails 3 < 3, so the body has run three
// times.
PixelFlag InstructionTranslator::advanceCounters(Token opener, IlFlags flags) const {
  const PixelBuilder b = flow().withFlags(flags);
  const OperandAccess operands(stage_, b);
  const TokenOperand& counters = opener.destinations[0];
  const PixelValue limit = operands.fetchSourceComponent(opener, LOOP_LIMIT, CHANNEL_X);
  const PixelValue step = operands.fetchSourceComponent(opener, LOOP_STEP, CHANNEL_X);
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    if (!counters.writes(c)) continue;
    operands.readDestinationComponent(counters, c, b.result(0, c));
    b.alu(AluOpcode::IADD, b.result(0, c), b.result(0, c), step);
    b.compare(ICMP, CompareCondition::LESS, b.flag(), b.result(0, c), limit);
  }
  // The counters are written back after the last compare, so a step or limit that shares a
  // register with one of them keeps its old value for all the channels.
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    if (counters.writes(c)) operands.writeDestinationComponent(counters, c, b.result(0, c));
  }
  return b.flag();
}

void InstructionTranslator::setCounters(Token opener, const PixelValue& value) const {
  const TokenOperand& counters = opener.destinations[0];
  for (u32 c = 0; c < CHANNEL_COUNT; ++c) {
    if (counters.writes(c)) operands_.writeDestinationComponent(counters, c, value);
  }
}

void InstructionTranslator::translateFlow(Token token) { b_.note(stage_.translateFlowInstruction(token, b_.list())); }

void InstructionTranslator::translateFlagFlow(Token token) {
  // A continue must come by the test, or it would repeat the loop on a stale flag.
  const bool closesLoop = token.opcode == TokenOpcode::UNTIL;
  if (closesLoop) addLabel(stage_.loopContinueLabel());
  const PixelFlag holds = testSource(token, token.mode, closesLoop ? IL_NO_CMASK : 0);
  switch (token.opcode) {
    case TokenOpcode::IF_TEST: return emitFlagIf(holds);
    case TokenOpcode::CONTINUE_TEST: return addBranch(CONTINUE_F, holds, stage_.loopContinueLabel());
    case TokenOpcode::BREAK_TEST: return addBranch(BREAK_F, holds, stage_.loopExitLabel());
    // UNTIL leaves the loop where its test holds, so the loop repeats on the inverse.
    default: return closeLoop(!holds);
  }
}

void InstructionTranslator::translateCompareFlow(Token token) {
  // The braces evaluate the two fetches from left to right, so whatever they emit keeps a fixed
  // order. Plain function arguments would not guarantee that.
  const std::array sources{fetch(token, 0), fetch(token, 1)};
  flow().compare(compareOpcodeOf(token), token.condition, b_.flag(), sources[0], sources[1]);
  if (token.opcode == TokenOpcode::BREAK_COMPARE) return addBranch(BREAK_F, b_.flag(), stage_.loopExitLabel());
  emitFlagIf(b_.flag());
}

PixelValue InstructionTranslator::fetchLoopStart(Token opener) const {
  const PixelValue start = b_.result(0, CHANNEL_X);
  const PixelValue source = fetch(opener, LOOP_START);
  if (source.hasModifier()) {
    flow().alu(AluOpcode::INEG, start, source);
  } else {
    flow().copy(start, source);
  }
  return start;
}

// The entry test uses the start value itself. With start 5 and limit 3 the compare fails and the
// body is skipped, yet the counters hold 5 afterwards.
void InstructionTranslator::translateCountedLoopBegin(Token token) {
  const PixelValue start = fetchLoopStart(token);
  flow().compare(ICMP, CompareCondition::LESS, b_.flag(), start, fetch(token, LOOP_LIMIT));
  // These stores stand between the compare and the branch that reads its flag, so they must leave
  // the flag alone.
  setCounters(token, start);
  openLoop(b_.flag());
}

// The pixels that have taken a continue are still masked out here, so the closing code ignores that mask.
void InstructionTranslator::translateCountedLoopEnd(Token opener) {
  addLabel(stage_.loopContinueLabel());
  closeLoop(advanceCounters(opener, IL_NO_CMASK));
}

void InstructionTranslator::translateTestLoopBegin(Token token) { openLoop(testLoopCondition(token)); }

// The condition belongs to the token that opened the loop. Its source is fetched again here, so
// that what the body changed counts.
void InstructionTranslator::translateTestLoopEnd(Token opener) {
  addLabel(stage_.loopContinueLabel());
  closeLoop(testLoopCondition(opener, IL_NO_CMASK));
}

// Without a predicate the compare itself discards.
void InstructionTranslator::translateDiscard(Token token) const {
  const bool isTest = token.opcode == TokenOpcode::DISCARD_TEST;
  const CompareOpcode opcode = isTest ? UCMP_I : compareOpcodeOf(token);
  const CompareCondition condition = isTest ? conditionOfTest(token.mode) : token.condition;
  // The order of the enum matters here: every condition after LESS_EQUAL is refused, before a
  // source is fetched.
  if (condition > CompareCondition::LESS_EQUAL) return b_.fail();

  const PixelValue first = fetch(token, 0);
  const PixelValue second = isTest ? PixelValue{} : fetch(token, 1);
  PixelInstructions compare =
      b_.compare(token.isPredicated() ? opcode : discardFormOf(opcode), condition, b_.flag(), first);
  isTest ? compare.from(0u) : compare.from(second);
  if (!token.isPredicated()) {
    compare.from(pixelMask());
    return;
  }
  // With a predicate the compare above merely sets the flag, and this second instruction brings
  // flag, predicate and pixel mask together.
  b_.compare(DISCARD_KILLPIX_PREDICATED)
      .to(b_.result(0, CHANNEL_X))
      .fromAll(b_.flag(), operands_.predicateFlag(token, CHANNEL_X), pixelMask());
}

}  // namespace norl3d
