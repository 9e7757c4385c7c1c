#pragma once

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/core/shader_enums.h"

namespace norl3d {

// The part that a flow instruction plays in the structure of a function.
enum class FlowRole : u8 { IF, ELSE, END_IF, LOOP, END_LOOP, BREAK, CONTINUE, CASE };

// What the middle end sees of the flow instructions of every platform.
class FlowInstructionBase : public IlInstruction {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::FLOW || kind == IlKind::COMPARE_FLOW; }

  FlowRole role() const { return role_; }
  bool isIf() const { return role_ == FlowRole::IF; }
  bool isElse() const { return role_ == FlowRole::ELSE; }
  bool isEndIf() const { return role_ == FlowRole::END_IF; }
  bool isLoop() const { return role_ == FlowRole::LOOP; }
  bool isEndLoop() const { return role_ == FlowRole::END_LOOP; }
  bool isBreak() const { return role_ == FlowRole::BREAK; }
  bool isContinue() const { return role_ == FlowRole::CONTINUE; }
  bool isCase() const { return role_ == FlowRole::CASE; }

  // The labels of a platform-8 instruction: its last immediates. The other platforms' flow goes by nesting.
  u32 jumpTargetCount() const { return jumpTargetCount_; }
  u32 getJumpTarget(u32 i) const { return immediates().last(jumpTargetCount_)[i]; }
  void setJumpTarget(u32 i, u32 label) {
    setImmediate(static_cast<u32>(immediates().size()) - jumpTargetCount_ + i, label);
  }

 protected:
  using IlInstruction::IlInstruction;

  FlowRole role_ = FlowRole::IF;
  u8 jumpTargetCount_ = 0;
};

// The _F forms are decided by flag source 0. Those that end or leave a loop carry their label in immediate 0.
enum class FlowOpcode : u8 {
  IF_F = 31,
  ELSE,
  ENDIF,
  LOOP,
  ENDLOOP,
  CONTINUE,
  CONTINUE_F,
  BREAK,
  BREAK_F,
  ENDLOOP_F,
};

// Structured flow on platforms 3 to 7.
class IlFlowInstruction final : public FlowInstructionBase {
 public:
  IlFlowInstruction(IlArena& arena, FlowOpcode opcode, u32 executionWidth);

  static bool isKind(IlKind kind) { return kind == IlKind::FLOW; }
  FlowOpcode opcode() const { return static_cast<FlowOpcode>(subOpcode()); }

 private:
  Status emit(KernelCodeEmitter& emitter) const override;
};

// The _I forms compare with immediate 0, and a fork has its ForkMask there.
enum class CompareFlowOpcode : u8 {
  IF_FCMP = 0,
  IF_ICMP,
  FOR_ICMP,
  WHILE_ICMP_I,
  WHILE_F,
  IF_UCMP,
  ELSE,
  ENDIF,
  IF_ICMP_I,
  IF_F,
  LOOP,
  ENDLOOP,
  ENDLOOP_F,
  ENDLOOP_I,
  CASE,
  CONTINUE,
  CONTINUE_F,
  BREAK,
  BREAK_F,
  FORK = 23,
  FORK_F,
  ENDFORK,
};

// The word of the state register that holds the channels with which a fork goes on.
enum class ForkMask : u32 { NONE = 0, DISPATCH_LOW = 1, DISPATCH_HIGH = 2, VECTOR_LOW = 3, VECTOR_HIGH = 4 };

// Flow on platform 8, where one instruction compares and jumps.
class IlCompareFlowInstruction final : public FlowInstructionBase {
 public:
  // A lowered instruction belongs to a vertex or geometry kernel: its sources are swizzled vectors.
  IlCompareFlowInstruction(IlArena& arena, CompareFlowOpcode opcode, u32 executionWidth, u32 span = 1,
                           bool lowered = false);

  static bool isKind(IlKind kind) { return kind == IlKind::COMPARE_FLOW; }
  CompareFlowOpcode opcode() const { return static_cast<CompareFlowOpcode>(subOpcode()); }
  CompareCondition condition() const { return condition_; }
  void setCondition(CompareCondition condition) {
    if (condition != CompareCondition::NONE) condition_ = condition;
  }

 private:
  Status emit(KernelCodeEmitter& emitter) const override;

  bool lowered_;
  CompareCondition condition_ = CompareCondition::NONE;
};

}  // namespace norl3d
