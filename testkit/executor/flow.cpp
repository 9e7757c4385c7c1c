#include <algorithm>
#include <utility>

#include "testkit/executor/executor.h"

// Flow control, lane by lane: a lane that leaves the common path is parked at the instruction where it rejoins, and the
// thread skips ahead whenever no lane is left. This gives what the chip's mask stacks give, without their depth limits.
namespace testkit {

using namespace native;
using enum Opcode;

namespace {

u32 knownBits(Word word, const char* what) {
  if (!word.isKnown()) throw KernelFault(std::string(what) + " depends on an unwritten value");
  return word.bits;
}

}  // namespace

// Lanes beyond the instruction's size go along with the channels below it, so that a narrow branch moves all of them.
u32 Executor::lanesWhereTrue(const Step& step) {
  u32 lanes = 0;
  for (u32 lane = 0; lane < LANE_COUNT; ++lane) {
    if (!hasChannel(lanes_, lane)) continue;
    const u32 channel = lane % step.size;
    const std::optional<bool> holds =
        step.condition != ConditionModifier::NONE ? compareSources(step, channel) : predicateOf(step, channel);
    if (!holds) throw KernelFault("the branch of lane " + std::to_string(lane) + " depends on an unwritten value");
    lanes |= u32{*holds} << lane;
  }
  return lanes;
}

void Executor::park(u32 lanes, u32 index) {
  if (lanes != 0) parked_.push_back({lanes, index, callDepth()});
  lanes_ &= ~lanes;
}

void Executor::wakeParkedLanes() {
  std::erase_if(parked_, [&](const Parked& parked) {
    const bool arrived = parked.index == current_ && parked.callDepth == callDepth();
    if (arrived) lanes_ |= parked.lanes;
    return arrived;
  });
}

void Executor::skipIfIdle(u32 limit) {
  if (lanes_ != 0) return;
  next_ = limit;
  for (const Parked& parked : parked_) {
    if (parked.callDepth == callDepth() && parked.index > current_) next_ = std::min(next_, parked.index);
  }
}

void Executor::leaveLoop(const Step& step) {
  const u32 target = code_.target(current_, code_.isP8() ? flow::SECOND_JUMP_P8 : flow::JUMP);
  park(lanesWhereTrue(step), target);
  // Before platform 8 the thread jumps only when no lane will rejoin on the way, and else runs on with none enabled.
  const u32 following = next_;
  skipIfIdle(code_.target(current_, flow::JUMP));
  if (!code_.isP8() && next_ != target) next_ = following;
}

// A write to ip moves the whole thread. Lanes that wait just behind it are those of a stack fix-up block, which it
// skips.
void Executor::jumpByAdding(const Step& step) {
  if (step.opcode != ADD && step.opcode != MOV) throw KernelFault("only add and mov may write ip");
  if (predicateOf(step, 0) == false) return;
  u32 address = knownBits(readSource(step, step.sources[0], 0), "the jump");
  if (step.opcode == ADD) address += knownBits(readSource(step, step.sources[1], 0), "the jump");
  next_ = code_.indexAt(address);
  for (Parked& parked : parked_) {
    if (parked.index == current_ + 1 && next_ > current_) parked.index = next_;
  }
}

// Makes one half of a 32-pixel thread the thread's lanes; the source names that half's mask in the state register.
void Executor::fork(const Step& step) {
  constexpr u32 LOW_MASK_BYTE = 8, HIGH_MASK_BYTE = 10;
  const Operand& mask = step.sources[0];
  if (!mask.isArf(ArfKind::STATE) || (mask.byteOffset != LOW_MASK_BYTE && mask.byteOffset != HIGH_MASK_BYTE)) {
    throw KernelFault("a fork that the executor does not know");
  }
  lanes_ = (mask.byteOffset == HIGH_MASK_BYTE ? dispatchMask >> LANE_COUNT : dispatchMask) & 0xFFFF;
  skipIfIdle(code_.target(current_, flow::BRANCH_COUNT_P8));
}

void Executor::call(const Step& step) {
  if (lanes_ == 0) return;
  writeDestination(step, 0, Word::of(step.endOffset));
  writeDestination(step, 1, Word::of(lanes_));
  next_ = code_.target(current_, flow::JUMP);
  callerLanes_.push_back(lanes_);
}

// The return takes back the channels that called from the second dword of what `call` wrote.
void Executor::returnFromCall(const Step& step) {
  if (callerLanes_.empty()) throw KernelFault("a return without a call");
  const u32 caller = code_.indexAt(knownBits(readSource(step, step.sources[0], 0), "the return address"));
  if (knownBits(readSource(step, step.sources[0], 1), "the channels of the call") != callerLanes_.back()) {
    throw KernelFault("the channels of a call were overwritten before its return");
  }
  if (lanes_ != 0) parked_.push_back({std::exchange(lanes_, 0), caller, callDepth() - 1});
  skipIfIdle(code_.end());
  if (next_ != code_.end()) return;
  next_ = caller;
  callerLanes_.pop_back();
}

// False for an instruction that is not about flow.
bool Executor::executeFlow(const Step& step) {
  const bool p8 = code_.isP8();
  const auto target = [&] { return code_.target(current_, p8 ? flow::BRANCH_COUNT_P8 : flow::JUMP); };
  const auto branchOff = [&](u32 lanes, u32 index) {
    park(lanes, index);
    skipIfIdle(index);
  };
  switch (step.opcode) {
    case JMPI: {
      const std::optional<bool> taken = predicateOf(step, 0);
      if (!taken) throw KernelFault("the jump depends on an unwritten flag");
      if (!*taken) break;
      const i32 distance = flow::JUMP.decodeSigned(knownBits(readSource(step, step.sources[1], 0), "the jump"));
      next_ = code_.indexAt(i64{step.endOffset} + distance * code_.jumpUnit());
      break;
    }
    case IF:
    case IFF: {
      // Before platform 8 an if names its else, and the other lanes start behind that.
      const u32 index = target();
      const bool namesElse = !p8 && step.opcode == IF && code_.steps()[index].opcode == ELSE;
      branchOff(lanes_ & ~lanesWhereTrue(step), namesElse ? code_.indexBehind(index) : index);
      break;
    }
    case DO: break;
    case CASE: branchOff(lanes_ & ~lanesWhereTrue(step), target()); break;
    case ELSE: branchOff(lanes_, target()); break;
    case ENDIF:
      if (p8) skipIfIdle(target());
      break;
    case WHILE:
      park(lanes_ & ~lanesWhereTrue(step), code_.indexBehind(current_));
      if (lanes_ != 0) next_ = target();
      break;
    case BREAK:
    case CONT: leaveLoop(step); break;
    case FORK: fork(step); break;
    case CALL: call(step); break;
    case RET: returnFromCall(step); break;
    case POP: break;
    default:
      if (!step.destination.isArf(ArfKind::IP)) return false;
      jumpByAdding(step);
  }
  return true;
}

}  // namespace testkit
