/*
 * Recognizes loops that count a temporary's channel from one immediate to another, and works out
 * how often they run. The pattern is a MOVE just before the opener, then a compare and a
 * BREAK_TEST at fixed places in the body. analyze matches these, then walks the rest of the body,
 * adding up increments and giving up the counter at any other write or exit. It needs a
 * FlowStructure built from the same code. computeTripCount then works from the collected start,
 * end and step alone.
 */
#include "norl3d/compiler/passes/token/loop_info.h"

#include <limits>

namespace norl3d {

using enum TokenOpcode;
using Counter = LoopInfo::Counter;

namespace {

bool readsChannel(const TokenRegister& source, u32 temp, u32 channel) {
  return source.file == FILE_TEMP && source.index == temp && source.swizzle == Swizzle::replicate(channel) &&
         !source.offset && !source.hasModifier();
}

bool writesChannel(const TokenOperand& destination, u32 temp, u32 channel) {
  return destination.isPlainTemp() && destination.index == temp && destination.writes(channel);
}

// The instruction writes a plain temporary always, and with the very value that it computes.
bool writesTempPlainly(const TokenInstruction& instruction) {
  // A predicated write may leave the old value in place, and saturate would clamp the new one to
  // between 0 and 1.
  return !instruction.isPredicated() && instruction.destinations[0].isPlainTemp() &&
         !instruction.destinations[0].saturate;
}

// Matches a loop that is left as soon as counter >= end, tested before the rest of the body. The
// compare must write a single channel, so that its mask names the one the exit has to test: mask
// 0b0100 gives channel 2. That channel must not be the counter's, or the result would overwrite
// the count.
std::optional<Counter> matchCounter(const TokenInstruction& move, const TokenInstruction& compare,
                                    const TokenInstruction& exit) {
  if (move.opcode != MOVE || !writesTempPlainly(move) || !move.sources[0].isImmediate()) return {};
  if (!isInRange(compare.opcode, COMPARE_MASK_F, COMPARE_MASK_U) || !writesTempPlainly(compare)) return {};
  if (exit.opcode != BREAK_TEST || exit.isPredicated() || exit.mode != TestMode::NOT_ZERO) return {};

  const TokenOperand& done = compare.destinations[0];
  const TokenOperand& tested = compare.sources[0];
  const TokenOperand& end = compare.sources[1];
  Counter counter{.temp = tested.index, .channel = tested.swizzle[CHANNEL_X], .type = compare.getDataType()};
  const bool matches = compare.condition == CompareCondition::GREATER_EQUAL && channelCount(done.writeMask) == 1 &&
                       tested.isPlainTemp() && counter.isReadBy(tested) && end.isImmediate() && end.index == 1 &&
                       writesChannel(move.destinations[0], counter.temp, counter.channel) &&
                       !writesChannel(done, counter.temp, counter.channel) && exit.sources[0].isPlainTemp() &&
                       readsChannel(exit.sources[0], done.index, static_cast<u32>(std::countr_zero(done.writeMask)));
  if (!matches) return {};
  counter.start = move.sources[0].immediate(counter.channel);
  counter.end = end.immediate(CHANNEL_X);
  return counter;
}

bool isIncrement(const TokenInstruction& instruction, const Counter& counter) {
  return instruction.opcode == (counter.type == TokenDataType::FLOAT ? ADD : I_ADD) && writesTempPlainly(instruction) &&
         writesChannel(instruction.destinations[0], counter.temp, counter.channel) &&
         instruction.sources[0].isPlainTemp() && counter.isReadBy(instruction.sources[0]) &&
         instruction.sources[1].isImmediate();
}

void addIncrement(Counter& counter, const TokenInstruction& increment, u32 at) {
  const u32 amount = increment.sources[1].immediate(counter.channel);
  // Integer amounts wrap, so adding 0xFFFFFFFF takes one away; increments of 1 and 2 together
  // raise the step by 3.
  counter.step = counter.type == TokenDataType::FLOAT
                     ? std::bit_cast<u32>(std::bit_cast<float>(counter.step) + std::bit_cast<float>(amount))
                     : counter.step + amount;
  ++counter.incrementCount;
  counter.incrementIndex = at;
}

// A subroutine may write any temporary, and nobody knows what the reserved opcodes do.
bool mayChange(const TokenInstruction& instruction, const Counter& counter) {
  if (isCall(instruction.opcode) || isInRange(instruction.opcode, RESERVED_25, RESERVED_29)) return true;
  const auto destinations = instruction.usedDestinations();
  return std::any_of(destinations.begin(), destinations.end(), [&](const TokenOperand& destination) {
    return writesChannel(destination, counter.temp, counter.channel);
  });
}

template <typename Integer>
std::optional<u32> integerTripCount(const Counter& counter, u32 limit) {
  // Widened to 64 bits so that the sums below cannot overflow.
  const i64 start = static_cast<Integer>(counter.start);
  const i64 end = static_cast<Integer>(counter.end);
  const i64 step = static_cast<Integer>(counter.step);
  if (step <= 0) return {};
  // Rounds up: from 0 to 10 by 3 takes (10 + 2) / 3 = 4 trips and ends at 12. That last value must
  // still fit the type, or the counter would wrap around and the loop would go on. Unsigned 5 to
  // 10 with step 0xFFFFFFFF is refused this way.
  const i64 trips = start < end ? (end - start + step - 1) / step : 0;
  if (trips > limit || start + trips * step > std::numeric_limits<Integer>::max()) return {};
  return static_cast<u32>(trips);
}

// Each step rounds, so the count is that of the very additions that the loop makes; a quotient can be one off.
// Several increments round differently from their sum, and are not counted.
std::optional<u32> floatTripCount(const Counter& counter, u32 limit) {
  const auto end = std::bit_cast<float>(counter.end);
  const auto step = std::bit_cast<float>(counter.step);
  if (!(step > 0.0f) || counter.incrementCount != 1) return {};
  auto value = std::bit_cast<float>(counter.start);
  // From 0 to 1 by 0.25, the fifth test sees 1 and returns 4. The limit also ends the search when
  // adding no longer changes the value, as with 16777216 + 1.
  for (u32 trips = 0; trips <= limit; ++trips, value += step) {
    if (value >= end) return trips;
  }
  return {};
}

}  // namespace

bool Counter::isReadBy(const TokenRegister& source) const { return readsChannel(source, temp, channel); }

std::optional<u32> Counter::computeTripCount(u32 limit) const {
  switch (type) {
    case TokenDataType::SIGNED: return integerTripCount<i32>(*this, limit);
    case TokenDataType::UNSIGNED: return integerTripCount<u32>(*this, limit);
    default: return floatTripCount(*this, limit);
  }
}

LoopInfo LoopInfo::analyze(const TokenCode& code, const FlowStructure& flow, u32 open) {
  LoopInfo loop{.openIndex = open, .closeIndex = flow.closerOf(open)};
  // Keeps all three lookups in range, with the compare and exit inside this loop's body.
  if (open > 0 && open + EXIT_OFFSET < loop.closeIndex) {
    loop.counter = matchCounter(code[open - 1], code[open + COMPARE_OFFSET], code[open + EXIT_OFFSET]);
  }

  bool hasExit = loop.counter.has_value();
  // Starts behind the matched exit, which would otherwise count as a second way out and drop the
  // counter.
  for (u32 at = open + 1 + (loop.counter ? EXIT_OFFSET : 0); at < loop.closeIndex; ++at) {
    const TokenInstruction& instruction = code[at];
    const TokenOpcode opcode = instruction.opcode;
    const bool atTopLevel = flow.parentOf(at) == open;
    loop.hasInnerLoop |= opcode == LOOP;

    // Breaks that leave an inner switch or loop do not matter here. A break or continue of this
    // loop makes the trip count unknown, since it can cut the counting short or skip an increment.
    if ((isBreak(opcode) && flow.breakTargetOf(at) == open) || (isContinue(opcode) && flow.loopOf(at) == open)) {
      if (opcode == BREAK && atTopLevel && !hasExit) loop.singlePassExit = at;
      hasExit = true;
      loop.counter.reset();
    } else if (loop.counter && atTopLevel && isIncrement(instruction, *loop.counter)) {
      addIncrement(*loop.counter, instruction, at);
    } else if (loop.counter && mayChange(instruction, *loop.counter)) {
      loop.counter.reset();
    }
  }
  return loop;
}

}  // namespace norl3d
