#pragma once

#include <utility>

#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "norl3d/compiler/translators/stage_translator.h"

namespace norl3d {

// For one of the three IF_COMPARE tokens.
constexpr CompareFlowOpcode comparingIfOf(TokenOpcode opcode) {
  if (opcode == TokenOpcode::IF_COMPARE_F) return CompareFlowOpcode::IF_FCMP;
  return opcode == TokenOpcode::IF_COMPARE_I ? CompareFlowOpcode::IF_ICMP : CompareFlowOpcode::IF_UCMP;
}

// The structured flow of platform 8, for pixels and vertices alike. Its instructions compare by themselves and name
// their targets. One of those is the join label: the next place at which waiting channels come back.
//
// `Builder` is the stage's IL builder. All state is the stage translator's.
template <class Builder>
class LabelledFlow {
 public:
  LabelledFlow(StageTranslator& stage, const Builder& builder) : stage_(stage), b_(builder) {}

  // The operands are those of the test, without the label.
  template <class... Operands>
  void openIf(CompareFlowOpcode opcode, CompareCondition condition, const Operands&... operands) const {
    b_.branch(opcode, condition).fromAll(operands..., pushJoinLabel());
  }

  // The IF sends the channels that fail it behind the ELSE, into the else body. Whatever else leaves the then-part (a
  // break, a continue, the end of a nested if) names the ELSE itself: a thread whose channels have all left goes on
  // past a body that none of them runs, whose unmasked stores would otherwise run.
  void beginElse() const {
    const u32 thenExit = joinLabel();
    FlowInstructionBase* const opener = openerOf(thenExit);
    u32 elseBody = 0;
    b_.note(stage_.popFlowLabel());
    b_.note(stage_.takeLabel(elseBody));
    if (!opener) return b_.fail();
    opener->setJumpTarget(0, elseBody);
    place(thenExit);
    b_.branch(Opcode::ELSE).from(pushJoinLabel());
    place(elseBody);
  }

  // Outside every construct the next join is right behind.
  void endIf() const {
    placeJoinLabel();
    const bool isOutermost = stage_.flowLabelsEmpty();
    b_.branch(Opcode::ENDIF).from(isOutermost ? pushJoinLabel() : joinLabel());
    if (isOutermost) placeJoinLabel();
  }

  void openLoop() const {
    reserveLoopLabels();
    b_.branch(Opcode::LOOP);
    place(stage_.loopStartLabel());
  }

  // The caller goes on with the test, which is the loop's opening instruction and names its exit label.
  void openTestedLoop() const {
    reserveLoopLabels();
    place(stage_.loopStartLabel());
  }

  // `repeat(start)` adds what every pass ends with, also one that was cut short, up to the jump to label `start`.
  template <class Repeat>
  void closeLoop(Repeat repeat) const {
    placeJoinLabel();
    place(stage_.loopContinueLabel());
    repeat(stage_.loopStartLabel());
    place(stage_.loopExitLabel());
    b_.note(stage_.popLoopLabels());
  }
  void closeLoop() const {
    closeLoop([&](u32 start) { b_.branch(Opcode::ENDLOOP).from(start); });
  }

  // With a flag only where it holds, and else for all channels.
  template <class... Flag>
  void breakOut(const Flag&... condition) const {
    b_.branch(sizeof...(Flag) ? Opcode::BREAK_F : Opcode::BREAK)
        .fromAll(condition..., joinLabel(), stage_.loopExitLabel());
  }
  template <class... Flag>
  void continueLoop(const Flag&... condition) const {
    b_.branch(sizeof...(Flag) ? Opcode::CONTINUE_F : Opcode::CONTINUE)
        .fromAll(condition..., joinLabel(), stage_.loopContinueLabel());
  }

  // The channels that match no label yet go from one test to the next, by way of the join label. The selector's
  // register must keep its value until the switch is closed.
  void openSwitch(u32 selector) const {
    stage_.openSwitches().push_back({selector});
    pushJoinLabel();
    b_.note(stage_.pushLoopLabel());
  }
  bool isInSwitch() const { return !stage_.openSwitches().empty(); }
  u32 selector() const { return stage_.openSwitches().back().selector; }

  // `tested()` gives the value that must equal `number`. A body that falls through jumps over the test.
  template <class Tested>
  void beginCase(u32 number, Tested tested) const {
    const auto* last = b_.list().back().template as<IlCompareFlowInstruction>();
    const bool followsCase = std::exchange(stage_.openSwitches().back().hasCase, true);
    const bool fallsThrough = followsCase && !(last && last->opcode() == Opcode::BREAK);
    if (fallsThrough) {
      b_.note(stage_.pushLoopLabel());
      b_.branch(Opcode::BREAK).fromAll(stage_.loopExitLabel(), stage_.loopExitLabel());
    }
    placeJoinLabel();
    openIf(Opcode::CASE, CompareCondition::EQUAL, tested(), number);
    if (fallsThrough) placeExitLabel();
  }

  // A default that is not the last label must leave the later labels their channels: `matchesAny(numbers)` gives a
  // value that is 0 where the selector is none of these. One that follows a case is tested even when it is the last:
  // a thread whose channels have all left by a break must jump over the body, whose unmasked stores would run.
  template <class MatchesAny>
  void beginDefault(MatchesAny matchesAny) const {
    const std::vector<u32> laterCases = stage_.laterCaseValues();
    if (!laterCases.empty() || stage_.openSwitches().back().hasCase) {
      return beginCase(0, [&] { return matchesAny(laterCases); });
    }
    placeJoinLabel();
    pushJoinLabel();
  }

  void closeSwitch() const {
    placeJoinLabel();
    placeExitLabel();
    stage_.openSwitches().pop_back();
  }

  u32 pushJoinLabel() const {
    b_.note(stage_.pushFlowLabel());
    return joinLabel();
  }
  void placeJoinLabel() const {
    place(joinLabel());
    b_.note(stage_.popFlowLabel());
  }

 private:
  using Opcode = CompareFlowOpcode;

  u32 joinLabel() const { return stage_.currentFlowLabel(); }

  // The if whose join label is `label`. The exits of its then-part name that label too, but none of them is an if.
  FlowInstructionBase* openerOf(u32 label) const {
    for (u32 k = b_.list().size(); k-- > 0;) {
      auto* flow = b_.list()[k].template as<FlowInstructionBase>();
      if (flow && flow->isIf() && flow->getJumpTarget(0) == label) return flow;
    }
    return nullptr;
  }
  void place(u32 label) const { b_.list().template add<IlLabelInstruction>(label); }

  void reserveLoopLabels() const {
    b_.note(stage_.pushLoopLabels());
    pushJoinLabel();
  }
  void placeExitLabel() const {
    place(stage_.loopExitLabel());
    b_.note(stage_.popLoopLabel());
  }

  StageTranslator& stage_;
  Builder b_;
};

}  // namespace norl3d
