#include "norl3d/compiler/passes/token/flow_structure.h"
#include "norl3d/compiler/passes/token/token_passes.h"

// A function with early returns is wrapped in a loop that runs once, and each return breaks out of it. A break
// leaves only the innermost loop or switch, so a return inside one also sets a flag, which is tested behind each.

namespace norl3d {

using namespace tok;
using enum TokenOpcode;

namespace {

void lowerReturn(const TokenInstruction& instruction, const std::optional<TokenOperand>& flag, TokenCode& out) {
  if (instruction.opcode == RETURN) {
    if (flag) out.push_back(make(MOVE, flag->masked(MASK_X), imm(1)));
    out.push_back(make(BREAK));
    return;
  }

  const TokenOperand& tested = instruction.sources[0];
  if (flag && tested.file == FILE_PREDICATE) {  // which no select can read
    out.push_back(make(IF_TEST, instruction.mode, tested));
    out.push_back(make(MOVE, flag->masked(MASK_X), imm(1)));
    out.push_back(make(END_IF));
  } else if (flag) {
    const auto condition = instruction.mode == TestMode::ZERO ? CompareCondition::EQUAL : CompareCondition::NOT_EQUAL;
    out.push_back(make(COMPARE_SELECT_I, condition, flag->masked(MASK_X), tested, imm(0), imm(1), flag->x()));
  }
  out.push_back(make(BREAK_TEST, instruction.mode, tested));
}

Status lowerReturnsOf(TokenCode& body, ProgramCode& code) {
  const bool endsWithReturn = !body.empty() && body.back().opcode == RETURN;
  const auto end = body.end() - (endsWithReturn ? 1 : 0);
  if (std::none_of(body.begin(), end, [](const auto& each) { return isReturn(each.opcode); })) return STATUS_OK;
  body.erase(end, body.end());

  FlowStructure flow;
  RETURN_IF_FAILED(flow.build(body));
  std::optional<TokenOperand> flag;
  for (u32 at = 0; at < body.size() && !flag; ++at) {
    if (isReturn(body[at].opcode) && flow.breakTargetOf(at) != FlowStructure::NO_BLOCK) {
      RETURN_IF_FAILED(code.reserveTemp(flag.emplace()));
    }
  }

  const u32 labelCount = body.front().opcode == FUNCTION ? 1 : 0;
  TokenCode out(body.begin(), body.begin() + labelCount);
  if (flag) out.push_back(make(MOVE, flag->masked(MASK_X), imm(0)));
  out.push_back(make(REPEAT));
  for (u32 at = labelCount; at < body.size(); ++at) {
    const TokenOpcode opcode = body[at].opcode;
    if (isReturn(opcode)) {
      lowerReturn(body[at], flag, out);
    } else {
      out.push_back(std::move(body[at]));
    }
    if (flag && (closesLoop(opcode) || opcode == END_SWITCH)) {
      out.push_back(make(BREAK_TEST, TestMode::NOT_ZERO, flag->x()));
    }
  }
  out.push_back(make(UNTIL, TestMode::ZERO, imm(0)));

  // A subroutine that calls may be returning to itself, where the flag must still be clear.
  const bool mayRecurse = labelCount != 0 && (contains(out, CALL) || contains(out, CALL_TEST));
  if (flag && mayRecurse) out.push_back(make(MOVE, flag->masked(MASK_X), imm(0)));
  out.push_back(make(RETURN));
  body = std::move(out);
  return STATUS_OK;
}

}  // namespace

Status lowerReturns(ProgramCode& code) {
  return code.forEachBody([&](TokenCode& body) { return lowerReturnsOf(body, code); });
}

}  // namespace norl3d
