/*
 * Emits the chip's structured jumps for one control flow instruction of the token program at a
 * time. Each condition comes down to a predicate: a cmp on the located operands sets the flag,
 * unless the token predicate already holds the answer. The stack loops_ carries what a loop's
 * start has prepared to its end, so instructions must arrive in program order. The loop style
 * decides where a counted loop steps, which masks the closing test ignores and where a cont lands.
 */
#include "norl3d/kernels/vertex/flow_translator.h"

#include <algorithm>
#include <bit>

namespace norl3d {

using namespace isa;

namespace {

// A loop that was tested before its start has a break behind its do, which later passes need not run.
constexpr i32 SKIP_ENTRY_BREAK = 1;

}  // namespace

bool FlowTranslator::translate(u32 at) {
  using enum TokenOpcode;
  switch (analysis_.code()[at].opcode) {
    case IF_COMPARE_F:
    case IF_COMPARE_I:
    case IF_COMPARE_U:
      code_.emitJump(analysis_.flow().hasElse(at) ? NativeOpcode::IF : NativeOpcode::IFF, emitComparison(at));
      break;
    case IF_TEST: code_.emitJump(NativeOpcode::IF, emitZeroTest(prepareTest(at))); break;
    case ELSE: code_.emitJump(NativeOpcode::ELSE); break;
    case END_IF: code_.emitEndif(); break;
    case LOOP:
    case REPEAT: beginLoop(at); break;
    case WHILE: beginWhile(at); break;
    case FOR: beginCountedLoop(at); break;
    case END_LOOP:
    case UNTIL:
    case END_WHILE:
    case END_FOR: endLoop(at); break;
    case CONTINUE:
    case CONTINUE_TEST: emitContinue(at); break;
    case BREAK: code_.emitJump(NativeOpcode::BREAK); break;
    case BREAK_TEST: code_.emitJump(NativeOpcode::BREAK, emitZeroTest(prepareTest(at))); break;
    case BREAK_COMPARE: code_.emitJump(NativeOpcode::BREAK, emitComparison(at)); break;
    // The token passes have inlined every call, and left a return only at the program's end.
    case FUNCTION:
    case RETURN: break;
    default: return false;
  }
  return true;
}

NativeOperand FlowTranslator::decidingSource(u32 at, u32 slot) {
  // The x is that of the token operand, looked up through its selectors: a source swizzled zyxw
  // decides on z of its register.
  return channelOf(operands_.prepareSource(at, slot), CHANNEL_X);
}

// What a loop reads on every pass is located once, before its start. That will not do if it is a copy of something
// that the loop changes.
void FlowTranslator::requireSteadySource(u32 loop, const TokenOperand& source) {
  const bool isCopy = source.address || source.isArrayElement();
  // An array write counts whichever element it hits, since only the array's index is compared. An
  // output that was copied was reached through an address, so a write to any output may have
  // changed it.
  const auto outdatesCopy = [&](const TokenOperand& written) {
    if (written.isPlainTemp()) return source.address && written.index == source.address->index;
    return written.file == source.file && (source.file == FILE_OUTPUT || written.index == source.index);
  };
  // The scan begins with the loop instruction itself, so a limit that is indexed by the loop's own
  // counter is refused.
  for (u32 at = loop; isCopy && at < analysis_.flow().closerOf(loop); ++at) {
    if (std::ranges::any_of(analysis_.code()[at].usedDestinations(), outdatesCopy)) return code_.refuse();
  }
}

FlowTranslator::Test FlowTranslator::prepareTest(u32 at) {
  const TokenInstruction& instruction = analysis_.code()[at];
  const bool forZero = instruction.mode == TestMode::ZERO;
  if (instruction.sources[0].file == FILE_PREDICATE) {
    const NativePredicate isSet = nativePredicateOf(instruction.sources[0]);
    return {.holds = forZero ? !isSet : isSet};
  }
  return {.value = decidingSource(at, 0), .condition = forZero ? ConditionModifier::Z : ConditionModifier::NZ};
}

FlowTranslator::Test FlowTranslator::prepareRepeatedTest(u32 loop, u32 at) {
  requireSteadySource(loop, analysis_.code()[at].sources[0]);
  const Test test = prepareTest(at);
  // Otherwise finishInstruction() would give back registers that the closing test still reads.
  operands_.holdSourcesForLoop();
  return test;
}

NativePredicate FlowTranslator::emitZeroTest(const Test& test, MaskControl mask) {
  if (test.value) a_.cmp(test.condition, nullReg().ud(), *test.value, immUD(0)).maskControl(mask);
  return test.holds;
}

// This one is also for the vertices that have continued.
NativePredicate FlowTranslator::emitClosingTest(const Test& test) {
  return emitZeroTest(test, style_ == LoopStyle::COUNT_AT_HEAD ? MaskControl::NO_MASK : MaskControl::NO_CMASK);
}

NativePredicate FlowTranslator::emitComparison(u32 at) {
  const NativeOperand x = decidingSource(at, 0);
  const NativeOperand y = decidingSource(at, 1);
  a_.cmp(conditionModifierOf(analysis_.code()[at].condition), nullReg().as(x.type), x, y);
  return onFlag();
}

// A cont jumps straight to the closing test, past anything that would load its operand.
void FlowTranslator::beginLoop(u32 at) {
  const u32 closer = analysis_.flow().closerOf(at);
  Loop loop;
  if (analysis_.hasContinue(at) && analysis_.code()[closer].opcode == TokenOpcode::UNTIL) {
    loop.test = prepareRepeatedTest(at, closer);
  }
  a_.emit(NativeOpcode::DO);
  loops_.push_back(loop);
}

void FlowTranslator::beginWhile(u32 at) {
  const Test test = prepareRepeatedTest(at, at);
  // The first test stands before the do and its break behind it. The closing while repeats the
  // test itself, and so jumps back past that break.
  const NativePredicate runs = emitZeroTest(test);
  a_.emit(NativeOpcode::DO);
  code_.emitJump(NativeOpcode::BREAK, !runs);
  loops_.push_back({.test = test});
}

NativeOperand FlowTranslator::Counter::value() const {
  // The lowest written channel is read back: mask 0b0100 gives channel 2. An empty mask has no
  // such channel, so it falls back to x.
  return destination.replicate(destination.writeMask == 0 ? CHANNEL_X : std::countr_zero(destination.writeMask));
}

void FlowTranslator::beginCountedLoop(u32 at) {
  constexpr u32 START = 0, LIMIT = 1, STEP = 2;
  const TokenInstruction& instruction = analysis_.code()[at];
  requireSteadySource(at, instruction.sources[LIMIT]);
  requireSteadySource(at, instruction.sources[STEP]);
  // Such a counter would be prepared as a temporary, and the loop would step only that copy.
  if (instruction.destinations[0].address || instruction.destinations[0].isArrayElement()) code_.refuse();
  const NativeOperand start = decidingSource(at, START);
  const NativeOperand limit = decidingSource(at, LIMIT);
  const NativeOperand step = decidingSource(at, STEP);
  const Counter counter{operands_.prepareDestination(at, 0), limit, step};
  operands_.holdSourcesForLoop();

  if (style_ == LoopStyle::COUNT_AT_HEAD) {
    // The counter starts one step low because the head adds the step before it tests. From 0 to a
    // limit of 3 by 1 it starts at -1, the body sees 0, 1 and 2, and 3 takes the break.
    a_.add(counter.destination, start, -step);
    a_.emit(NativeOpcode::DO);
    a_.add(counter.destination, counter.value(), step);
    a_.cmp(ConditionModifier::GE, nullReg().d(), counter.value(), limit);
  } else {
    // The counter may be its own start, under a modifier or in another channel.
    const bool overwritesStart = start.number == counter.destination.number;
    // With a start of -r5.x and the counter in r5.x, a 4 becomes -4 here, and reading the start
    // again would give 4. The cmp then takes the counter instead.
    a_.mov(counter.destination, start);
    a_.cmp(ConditionModifier::GE, nullReg().d(), overwritesStart ? counter.value() : start, limit);
    a_.emit(NativeOpcode::DO);
  }
  code_.emitJump(NativeOpcode::BREAK, onFlag());
  loops_.push_back({.counter = counter});
}

void FlowTranslator::endCountedLoop(const Counter& counter) {
  if (style_ == LoopStyle::COUNT_AT_HEAD) return code_.emitJump(NativeOpcode::WHILE);
  // Vertices that have continued must count too, or they would repeat the pass with the old
  // counter.
  const Assembler a = a_.withMask(MaskControl::NO_CMASK);
  a.add(counter.destination, counter.value(), counter.step);
  a.cmp(ConditionModifier::L, nullReg().d(), counter.value(), counter.limit);
  code_.emitJump(NativeOpcode::WHILE, onFlag(), SKIP_ENTRY_BREAK);
}

void FlowTranslator::endLoop(u32 at) {
  const Loop loop = loops_.back();
  loops_.pop_back();
  switch (analysis_.code()[at].opcode) {
    case TokenOpcode::END_FOR: return endCountedLoop(*loop.counter);
    case TokenOpcode::END_WHILE:
      return code_.emitJump(NativeOpcode::WHILE, emitClosingTest(*loop.test), SKIP_ENTRY_BREAK);
    case TokenOpcode::UNTIL: {
      const Test test = loop.test ? *loop.test : prepareTest(at);
      if (!test.value) a_.nop();  // in the place of the test, for a cont to aim at
      return code_.emitJump(NativeOpcode::WHILE, !emitClosingTest(test));
    }
    default: return code_.emitJump(NativeOpcode::WHILE);
  }
}

void FlowTranslator::emitContinue(u32 at) {
  const FlowStructure& flow = analysis_.flow();
  const TokenOpcode closer = analysis_.code()[flow.closerOf(flow.loopOf(at))].opcode;
  // An until has a cmp or a nop in front of its while. An end of while on the token predicate has
  // neither, so there a cont aims at the while itself.
  const bool testsBeforeWhile =
      closer == TokenOpcode::UNTIL || (closer == TokenOpcode::END_WHILE && loops_.back().test->value);
  const NativePredicate taken =
      analysis_.code()[at].opcode == TokenOpcode::CONTINUE_TEST ? emitZeroTest(prepareTest(at)) : NativePredicate{};
  code_.emitJump(NativeOpcode::CONT, taken, style_ == LoopStyle::COUNT_AT_HEAD && testsBeforeWhile ? -1 : 0);
}

}  // namespace norl3d
