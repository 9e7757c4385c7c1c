#include <utility>

#include "norl3d/compiler/translators/lowering/il_lowering_p8.h"

namespace norl3d {

using enum CompareFlowOpcode;
using Condition = CompareCondition;

VectorInstruction IlLoweringP8::branch(CompareFlowOpcode opcode, Condition condition) const {
  return b_.add<IlCompareFlowInstruction>(opcode, b_.width(), 1u, true)
      .with<IlCompareFlowInstruction>([&](IlCompareFlowInstruction& flow) { flow.setCondition(condition); });
}

void IlLoweringP8::branchOnTest(Token token, bool staysIf, CompareFlowOpcode onFlag, CompareFlowOpcode onValue,
                                u32 label) const {
  if (token.sources[0].file == FILE_PREDICATE) {
    const VectorFlag stays = testSource(token).invertedIf(!staysIf);
    branch(onFlag).fromAll(stays, label);
    return;
  }
  const VectorValue tested = operands().loadSource(token, 0, MASK_X).x();
  branch(onValue, holdsOnZero(token.mode) == staysIf ? Condition::EQUAL : Condition::NOT_EQUAL)
      .fromAll(tested, 0u, label);
}

u32 IlLoweringP8::pushJoinLabel() {
  b_.note(stage_.pushFlowLabel());
  return joinLabel();
}

void IlLoweringP8::placeJoinLabel() {
  b_.label(joinLabel());
  b_.note(stage_.popFlowLabel());
}

// Conditionals.

void IlLoweringP8::openIf(const VectorFlag& condition) { branch(IF_F).fromAll(condition, pushJoinLabel()); }

void IlLoweringP8::lowerElse() {
  const u32 elsePart = joinLabel();
  b_.note(stage_.popFlowLabel());
  branch(ELSE).from(pushJoinLabel());
  b_.label(elsePart);
}

// Outside every construct the next join is right behind.
void IlLoweringP8::lowerEndIf() {
  placeJoinLabel();
  const bool isOutermost = stage_.flowLabelsEmpty();
  branch(ENDIF).from(isOutermost ? pushJoinLabel() : joinLabel());
  if (isOutermost) placeJoinLabel();
}

void IlLoweringP8::lowerCompareFlow(Token token) {
  if (token.opcode == TokenOpcode::BREAK_COMPARE) return IlLoweringP7::lowerCompareFlow(token);
  const std::array in{operands().loadSource(token, 0, MASK_X).x(), operands().loadSource(token, 1, MASK_X).x()};
  const CompareFlowOpcode opcode = token.opcode == TokenOpcode::IF_COMPARE_F   ? IF_FCMP
                                   : token.opcode == TokenOpcode::IF_COMPARE_I ? IF_ICMP
                                                                               : IF_UCMP;
  branch(opcode, token.condition).fromAll(in[0], in[1], pushJoinLabel());
}

void IlLoweringP8::lowerConditionalFlow(Token token) {
  switch (token.opcode) {
    case TokenOpcode::IF_TEST: return branchOnTest(token, true, IF_F, IF_ICMP_I, pushJoinLabel());
    case TokenOpcode::BREAK_TEST: return breakIf(testSource(token));
    case TokenOpcode::CONTINUE_TEST: {
      const VectorFlag holds = testSource(token);
      branch(CONTINUE_F).fromAll(holds, joinLabel(), stage_.loopContinueLabel());
      return;
    }
    default:
      endLoopBody();
      branchOnTest(token, false, ENDLOOP_F, ENDLOOP_I, stage_.loopStartLabel());
      return finishLoop();
  }
}

// Loops.

void IlLoweringP8::startLoop() {
  b_.note(stage_.pushLoopLabels());
  pushJoinLabel();
}

void IlLoweringP8::endLoopBody() {
  placeJoinLabel();
  b_.label(stage_.loopContinueLabel());
}

void IlLoweringP8::finishLoop() {
  b_.label(stage_.loopExitLabel());
  b_.note(stage_.popLoopLabels());
}

void IlLoweringP8::lowerLoop() {
  startLoop();
  branch(LOOP);
  b_.label(stage_.loopStartLabel());
}

void IlLoweringP8::lowerEndLoop() {
  endLoopBody();
  branch(ENDLOOP).from(stage_.loopStartLabel());
  finishLoop();
}

void IlLoweringP8::breakIf(const VectorFlag& condition) {
  branch(BREAK_F).fromAll(condition, joinLabel(), stage_.loopExitLabel());
}

void IlLoweringP8::lowerFlowToken(Token token) {
  if (token.opcode == TokenOpcode::BREAK) {
    branch(BREAK).fromAll(joinLabel(), stage_.loopExitLabel());
  } else if (token.opcode == TokenOpcode::CONTINUE) {
    branch(CONTINUE).fromAll(joinLabel(), stage_.loopContinueLabel());
  } else {
    IlLoweringP7::lowerFlowToken(token);
  }
}

void IlLoweringP8::lowerCountedLoopBegin(Token token) {
  setCounter(token, operands().loadSource(token, LOOP_START, MASK_X).x());
  startLoop();
  b_.label(stage_.loopStartLabel());
  const VectorValue counter = loadCounter(token), limit = operands().loadSource(token, LOOP_LIMIT, MASK_X).x();
  branch(FOR_ICMP, Condition::LESS).fromAll(counter, limit, stage_.loopExitLabel());
}

void IlLoweringP8::lowerCountedLoopEnd(Token opener) {
  endLoopBody();
  advanceCounter(opener);
  branch(ENDLOOP).from(stage_.loopStartLabel());
  finishLoop();
}

void IlLoweringP8::lowerConditionLoopBegin(Token token) {
  startLoop();
  b_.label(stage_.loopStartLabel());
  branchOnTest(token, true, WHILE_F, WHILE_ICMP_I, stage_.loopExitLabel());
}

// Switches. The vertices that match no label yet go from one test to the next, by way of the join label.

// `test()` gives the value and the number that it must equal. A body that falls through jumps over the test.
template <class Test>
void IlLoweringP8::lowerCaseLabel(Test test) {
  const auto* last = b_.list().back().as<IlCompareFlowInstruction>();
  const bool fallsThrough = !std::exchange(firstCasePending_, false) && !(last && last->opcode() == BREAK);
  if (fallsThrough) {
    b_.note(stage_.pushLoopLabel());
    branch(BREAK).fromAll(stage_.loopExitLabel(), stage_.loopExitLabel());
  }
  placeJoinLabel();
  const auto [value, number] = test();
  branch(CASE, Condition::EQUAL).fromAll(value, number, pushJoinLabel());
  if (!fallsThrough) return;
  b_.label(stage_.loopExitLabel());
  b_.note(stage_.popLoopLabel());
}

// A default that is not the last label must leave the later labels their vertices.
void IlLoweringP8::lowerDefault() {
  const std::vector<u32> laterCases = stage_.laterCaseValues();
  if (laterCases.empty()) {
    placeJoinLabel();
    pushJoinLabel();
    return;
  }
  lowerCaseLabel([&] {
    const VectorValue matches = work();
    b_.alu(NodeOpcode::MOV_I, matches, 0u);
    for (const u32 value : laterCases) {
      b_.compare(NodeOpcode::ICMP_I, Condition::EQUAL, ownFlag(), switchStack_.back(), value);
      b_.when(ownFlag()).alu(NodeOpcode::MOV_I, matches, 1u);
    }
    return std::pair(matches, 0u);
  });
}

void IlLoweringP8::lowerSwitch(Token token) {
  if (token.opcode == TokenOpcode::SWITCH) {
    const VectorValue selector = operands().loadSource(token, 0, MASK_X).x();
    switchStack_.push_back(b_.move({stage_.layout().nextRegister()}, selector, NodeOpcode::IMOV));
    pushJoinLabel();
    b_.note(stage_.pushLoopLabel());
    firstCasePending_ = true;
    return;
  }
  if (switchStack_.empty()) return b_.fail();
  if (token.opcode == TokenOpcode::DEFAULT) return lowerDefault();
  if (token.opcode == TokenOpcode::CASE) {
    return lowerCaseLabel([&] { return std::pair(switchStack_.back(), token.sources[0].immediate(CHANNEL_X)); });
  }
  placeJoinLabel();
  b_.label(stage_.loopExitLabel());
  b_.note(stage_.popLoopLabel());
  switchStack_.pop_back();
  firstCasePending_ = false;
}

}  // namespace norl3d
