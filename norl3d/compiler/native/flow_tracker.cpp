#include "norl3d/compiler/native/flow_tracker.h"

#include <algorithm>
#include <utility>

#include "norl3d/compiler/native/code_builder.h"
#include "norl3d/compiler/native/decoder.h"
#include "norl3d/compiler/native/instruction_builder.h"

namespace norl3d {

using namespace isa;
using namespace isa::field;

namespace {

constexpr ModeSetup SAVE_IF_STACK{.ifStack = true};
constexpr ModeSetup RESTORE_IF_STACK{.ifStack = true, .restore = true};
constexpr ModeSetup SAVE_LOOP_STACK{.loopStack = true};
constexpr ModeSetup RESTORE_LOOP_STACK{.loopStack = true, .restore = true};

}  // namespace

// The appending of one instruction.
class FlowTracker::Step {
 public:
  Step(FlowTracker& flow, NativeCodeBuilder& code) : flow_(flow), code_(code) {}

  Status append(NativeInstruction instruction) {
    RETURN_IF_FAILED(beforeInstruction(instruction));
    if (InstructionDecoder(code_.platform(), instruction).getMaskControl() == MaskControl::NO_CMASK) {
      RETURN_IF_FAILED(closeConts(flow_.innermostLoop()));
    }
    if (contFixup_) RETURN_IF_FAILED(emitFixupBlock(*contFixup_));
    const u32 index = here();
    RETURN_IF_FAILED(code_.getKernelBuffer()->append(instruction));
    return afterInstruction(instruction.opcode(), index);
  }

  // Pops the if levels that a break or cont could not pop itself, because they lie in saved units of the stack.
  // Marked jumps enter behind the first instruction; code that falls in takes that one over the block.
  Status emitFixupBlock(u32 levels) {
    const u32 skip = here();
    RETURN_IF_FAILED(code_.appendOwn(scalar(NativeOpcode::ADD).destination(ip()).source(0, ip()).source(1, immD(0))));
    RETURN_IF_FAILED(code_.appendModeSetup(RESTORE_IF_STACK));
    while (levels != 0) {
      const u32 popped = std::min(levels, ifUnit());
      levels -= popped;
      RETURN_IF_FAILED(code_.appendOwn(scalar(NativeOpcode::POP)
                                           .destination(arf(ArfKind::MASK_STACK).ud())
                                           .source(0, immUD(POP_COUNT.encode(popped)))));
      if (flow_.ifDepth() >= ifUnit()) RETURN_IF_FAILED(code_.appendModeSetup(RESTORE_IF_STACK));
    }
    at(skip).set(IMMEDIATE, (here() - skip) * INSTRUCTION_BYTES);
    return STATUS_OK;
  }

 private:
  Status beforeInstruction(NativeInstruction& instruction) {
    switch (instruction.opcode()) {
      case NativeOpcode::IF:
      case NativeOpcode::IFF:
        if (atUnitBoundary(flow_.ifDepth(), ifUnit())) RETURN_IF_FAILED(code_.appendModeSetup(SAVE_IF_STACK));
        return giveLabel(instruction);
      case NativeOpcode::ELSE: return closeIfAtElse(instruction);
      case NativeOpcode::ENDIF: return closeIfAtEndif(instruction);
      case NativeOpcode::DO:
        return atUnitBoundary(flow_.loopDepth(), loopUnit()) ? code_.appendModeSetup(SAVE_LOOP_STACK) : STATUS_OK;
      case NativeOpcode::WHILE: return closeLoop(instruction);
      default: return STATUS_OK;
    }
  }

  Status afterInstruction(NativeOpcode opcode, u32 index) {
    const Exit exit{index, flow_.ifDepth() - flow_.innermostLoop().outerIfDepth};
    switch (opcode) {
      case NativeOpcode::IF:
      case NativeOpcode::IFF:
      case NativeOpcode::ELSE: flow_.openIfs_.push_back(index); break;
      case NativeOpcode::DO:
        flow_.openLoops_.push_back({index, flow_.ifDepth(), flow_.breaks_.size(), flow_.conts_.size()});
        break;
      case NativeOpcode::BREAK: flow_.breaks_.push_back(exit); break;
      case NativeOpcode::CONT: flow_.conts_.push_back(exit); break;
      case NativeOpcode::ENDIF:
        if (labelBehindEndif_) RETURN_IF_FAILED(code_.markLabel(*labelBehindEndif_));
        if (atUnitBoundary(flow_.ifDepth(), ifUnit())) return code_.appendModeSetup(RESTORE_IF_STACK);
        break;
      default: break;
    }
    return STATUS_OK;
  }

  Status giveLabel(NativeInstruction& instruction) {
    if (!code_.keepsLabels()) return STATUS_OK;
    const std::optional<Label> label = code_.takeLabel();
    if (!label) return STATUS_INVALID;
    instruction.set(IMMEDIATE, label->id);
    return STATUS_OK;
  }

  // An if may not end inside a loop that began after it.
  std::optional<u32> popIf() {
    if (flow_.ifDepth() <= flow_.innermostLoop().outerIfDepth) return std::nullopt;
    const u32 index = flow_.openIfs_.back();
    flow_.openIfs_.pop_back();
    return index;
  }

  Status closeIfAtElse(NativeInstruction& instruction) {
    const std::optional<u32> opener = popIf();
    if (!opener) return STATUS_INVALID;
    if (code_.keepsLabels()) RETURN_IF_FAILED(code_.markLabel(at(*opener).get(JUMP)));
    RETURN_IF_FAILED(aim(at(*opener), *opener, here(), 1));
    return giveLabel(instruction);
  }

  // An if jumps to its endif. An iff, which pushed nothing, and an else, which pops for itself, jump past it.
  Status closeIfAtEndif(NativeInstruction& instruction) {
    const std::optional<u32> index = popIf();
    if (!index) return STATUS_INVALID;
    NativeInstruction& opener = at(*index);
    const bool jumpsPast = opener.opcode() != NativeOpcode::IF;
    if (code_.keepsLabels()) {
      if (jumpsPast) {
        labelBehindEndif_ = opener.get(JUMP);
      } else {
        RETURN_IF_FAILED(code_.markLabel(opener.get(JUMP)));
      }
    }
    instruction.set(IMMEDIATE, POP_COUNT.encode(1));
    return aim(opener, *index, here() + jumpsPast, opener.opcode() == NativeOpcode::ELSE);
  }

  // A loop may not end inside an if that began in it.
  Status closeLoop(NativeInstruction& instruction) {
    if (flow_.openLoops_.empty() || flow_.ifDepth() != flow_.openLoops_.back().outerIfDepth) return STATUS_INVALID;
    const Loop loop = flow_.openLoops_.back();
    flow_.openLoops_.pop_back();
    if (atUnitBoundary(flow_.loopDepth(), loopUnit())) flow_.loopStackRestorePending_ = true;
    RETURN_IF_FAILED(closeExits(flow_.breaks_, loop.firstBreak, here() + 1, flow_.breakFixup_));
    RETURN_IF_FAILED(closeConts(loop));
    return aim(instruction, here(), loop.doIndex + 1, 0);
  }

  Status closeConts(const Loop& loop) { return closeExits(flow_.conts_, loop.firstCont, here(), contFixup_); }

  Status closeExits(std::vector<Exit>& exits, size_t first, u32 target, std::optional<u32>& fixup) {
    for (; exits.size() > first; exits.pop_back()) {
      const Exit exit = exits.back();
      const std::optional<u32> rest = levelsBeyondUnit(exit.ifsLeft);
      if (rest) {
        // There is one way into a fix-up block, and only a label can lead there.
        if (!code_.keepsLabels() || (fixup && fixup != rest)) return STATUS_INVALID;
        fixup = rest;
      }
      RETURN_IF_FAILED(aim(at(exit.index), exit.index, target, exit.ifsLeft - rest.value_or(0)));
      at(exit.index).set(FIXUP_MARKER, rest.has_value());
    }
    return STATUS_OK;
  }

  // Of the if levels that an exit leaves, those outside the unit that the chip holds at that point. Nothing if it stays
  // within that unit; 0 if it just empties it, so that the unit below has to be restored.
  std::optional<u32> levelsBeyondUnit(u32 ifsLeft) const {
    if (code_.isModeSetupSuppressed() || ifsLeft == 0) return std::nullopt;
    const u32 depth = flow_.ifDepth();
    if (!atUnitBoundary(depth, ifUnit()) && depth % ifUnit() + ifsLeft <= ifUnit()) return std::nullopt;
    const u32 heldLevels = (depth + ifsLeft - 1) % ifUnit() + 1;
    return ifsLeft - heldLevels;
  }

  // Completes a jump. With labels its field already names the target; without, it holds a bias to add to the distance.
  Status aim(NativeInstruction& jump, u32 index, u32 target, u32 popCount) const {
    i32 value = jump.getSigned(JUMP);
    if (!code_.keepsLabels()) {
      value = (value + static_cast<i32>(target - index)) * code_.jumpScale();
      if (value < code_.kernelLimits().jumpMin || value > code_.kernelLimits().jumpMax) return STATUS_INVALID;
    }
    jump.set(IMMEDIATE, JUMP.encode(value) | POP_COUNT.encode(popCount));
    return STATUS_OK;
  }

  bool atUnitBoundary(u32 depth, u32 unit) const {
    return !code_.isModeSetupSuppressed() && depth != 0 && depth % unit == 0;
  }
  u32 ifUnit() const { return code_.kernelLimits().nestingUnit; }
  u32 loopUnit() const { return ifUnit() / 2; }

  InstructionBuilder scalar(NativeOpcode opcode) const { return {code_.platform(), opcode, UNMASKED_SCALAR}; }
  u32 here() const { return code_.instructionCount(); }
  NativeInstruction& at(u32 index) const { return code_.getKernelBuffer()->instructions()[index]; }

  FlowTracker& flow_;
  NativeCodeBuilder& code_;
  std::optional<u32> contFixup_;
  std::optional<u32> labelBehindEndif_;
};

Status FlowTracker::append(NativeCodeBuilder& code, NativeInstruction instruction) {
  RETURN_IF_FAILED(emitLoopExit(code));
  return Step(*this, code).append(instruction);
}

// This waits for the next instruction so that the emitter can first mark the label at which the breaks arrive.
Status FlowTracker::emitLoopExit(NativeCodeBuilder& code) {
  if (breakFixup_) RETURN_IF_FAILED(Step(*this, code).emitFixupBlock(*std::exchange(breakFixup_, std::nullopt)));
  return std::exchange(loopStackRestorePending_, false) ? code.appendModeSetup(RESTORE_LOOP_STACK) : STATUS_OK;
}

}  // namespace norl3d
