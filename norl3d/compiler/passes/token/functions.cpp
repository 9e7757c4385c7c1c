/*
 * Cuts the program's single instruction list into one body per function, links the functions by
 * their calls, and rewrites calls into forms that later steps can handle. splitFunctions comes
 * first, since buildCallGraph finds callees among the functions it registers. guardCallDepth
 * relies on the recursion and depth facts of the call graph, and wraps plain CALLs only, so
 * conditional calls must be expanded before it.
 */
#include "norl3d/compiler/passes/token/flow_structure.h"
#include "norl3d/compiler/passes/token/token_passes.h"

namespace norl3d {

using namespace tok;
using enum TokenOpcode;

namespace {

// The return stack of the chip's kernels.
constexpr u32 MAX_CALL_DEPTH = 32;

// A function's index is the position its body takes in the list, so the main function has to be
// added first. The label is read before the body is moved away.
Status addFunction(ProgramCode& code, TokenCode body) {
  RETURN_IF_FAILED(FlowStructure().build(body));
  const auto index = static_cast<u32>(code.bodies().size());
  const bool isMain = index == 0;
  RefPtr<ProgramFunction> function;
  RETURN_IF_FAILED(createProgramFunction(isMain, index, isMain ? 0 : body.front().label, function));
  code.bodies().push_back(std::move(body));
  return code.program().addFunction(std::move(function));
}

// Only a return outside all blocks surely ends the body; code behind one in a conditional can
// still run. The cut comes before addFunction checks the nesting, which thus covers only what is
// left.
void dropCodeAfterReturn(TokenCode& body) {
  u32 depth = 0;
  for (auto instruction = body.begin(); instruction != body.end(); ++instruction) {
    if (opensBlock(instruction->opcode)) ++depth;
    if (closesBlock(instruction->opcode)) --depth;
    if (instruction->opcode == RETURN && depth == 0) {
      body.erase(instruction + 1, body.end());
      return;
    }
  }
}

// Calls `replace(instruction, out)` for each instruction with the opcode and keeps the others.
template <typename Replace>
void replaceEach(TokenCode& body, TokenOpcode opcode, Replace replace) {
  if (!contains(body, opcode)) return;
  TokenCode out;
  for (TokenInstruction& instruction : body) {
    if (instruction.opcode == opcode) {
      // What lands in `out` is not visited again, so a replacement may contain the opcode it
      // replaces, as the guarded CALL does.
      replace(instruction, out);
    } else {
      out.push_back(std::move(instruction));
    }
  }
  body = std::move(out);
}

}  // namespace

Status splitFunctions(ProgramCode& code) {
  TokenCode rest = std::move(code.bodies().front());
  rest.erase(std::find_if(rest.begin(), rest.end(), [](const auto& each) { return each.opcode == END; }), rest.end());

  // Subroutines are cut off the end, so that the main function, usually all there is, is never copied.
  std::vector<TokenCode> pieces;
  for (auto start = rest.end(); start != rest.begin();) {
    if ((--start)->opcode != FUNCTION) continue;
    pieces.emplace_back(std::make_move_iterator(start), std::make_move_iterator(rest.end()));
    // `start` is now the new end, so the next decrement lands on the instruction before the
    // removed FUNCTION.
    start = rest.erase(start, rest.end());
  }
  pieces.push_back(std::move(rest));

  code.bodies().clear();
  // The pieces of main, A, B were collected as B, A, main; walking them backwards makes main
  // function 0 again.
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
    dropCodeAfterReturn(*piece);
    RETURN_IF_FAILED(addFunction(code, std::move(*piece)));
  }
  return STATUS_OK;
}

Status buildCallGraph(ProgramCode& code) {
  const TokenProgram& program = code.program();
  const auto functions = program.getFunctions();
  for (const auto& function : functions) function->resetCallFacts();

  for (auto caller = functions.rbegin(); caller != functions.rend(); ++caller) {
    for (const TokenInstruction& instruction : code.bodyOf(**caller)) {
      if (!isCall(instruction.opcode)) continue;
      ProgramFunction* callee = program.findFunction(instruction.label);
      RETURN_IF_FAILED(callee ? (*caller)->addCallee(*callee) : STATUS_INVALID);
    }
  }
  program.getMainFunction()->computeCallDepth();

  // Counts call instructions, not callers: two calls in one body count as two, and those in
  // unreachable functions count as none. Every label was resolved above, so the lookup cannot come
  // back empty here.
  for (const auto& caller : functions) {
    if (!caller->isReachable() || caller->getCallees().empty()) continue;
    for (const TokenInstruction& instruction : code.bodyOf(*caller)) {
      if (isCall(instruction.opcode)) program.findFunction(instruction.label)->countCallSite();
    }
  }
  return STATUS_OK;
}

Status expandConditionalCalls(ProgramCode& code) {
  for (TokenCode& body : code.bodies()) {
    replaceEach(body, CALL_TEST, [](const TokenInstruction& call, TokenCode& out) {
      out.push_back(make(IF_TEST, call.mode, call.sources[0]));
      out.push_back(make(CALL, Label{call.label}));
      out.push_back(make(END_IF));
    });
  }
  return STATUS_OK;
}

Status guardCallDepth(ProgramCode& code) {
  const ProgramFunction& main = *code.program().getMainFunction();
  if (!main.isRecursive() && main.getCallDepth() < MAX_CALL_DEPTH) return STATUS_OK;

  TokenOperand depth;
  RETURN_IF_FAILED(code.reserveTemp(depth));
  TokenCode& mainBody = code.bodyOf(main);
  mainBody.insert(mainBody.begin(), make(MOVE, depth.masked(MASK_X), imm(0)));
  for (TokenCode& body : code.bodies()) {
    replaceEach(body, CALL, [&](const TokenInstruction& call, TokenCode& out) {
      // The count goes up before the test and down outside the conditional, so it balances whether
      // or not the call is made. At a depth of 32 it becomes 33, the call is skipped, and it
      // returns to 32.
      out.push_back(make(I_ADD, depth.masked(MASK_X), depth.x(), imm(1)));
      out.push_back(make(IF_COMPARE_I, CompareCondition::LESS_EQUAL, depth.x(), imm(MAX_CALL_DEPTH)));
      out.push_back(call);
      out.push_back(make(END_IF));
      out.push_back(make(I_ADD, depth.masked(MASK_X), depth.x(), imm(-1)));
    });
  }
  return STATUS_OK;
}

}  // namespace norl3d
