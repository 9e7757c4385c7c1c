#include "norl3d/compiler/passes/token/token_passes.h"

namespace norl3d {

using enum TokenOpcode;

namespace {

// Inlining can double a program with every level of calls. One that gets this far would only go on to exhaust the
// process's memory, so it fails at once in the same way.
constexpr std::size_t MAX_INLINED_INSTRUCTIONS = 1 << 17;

class Inliner {
 public:
  Inliner(ProgramCode& code, const InlinePolicy& policy)
      : code_(code), program_(code.program()), policy_(policy), allowance_(program_.getFunctionCount()) {}

  Status run() {
    if (policy_.mode == InlineMode::ALWAYS && program_.getMainFunction()->isRecursive()) return STATUS_INVALID;

    for (const auto& function : program_.getFunctions()) {
      if (function->getCallSiteCount() == 1 && !function->isInCycle()) allowance_[function->getIndex()] = 1;
    }
    RETURN_IF_FAILED(sweep());
    RETURN_IF_FAILED(buildCallGraph(code_));
    spendBudget();
    return sweep();
  }

 private:
  i64 sizeOf(const ProgramFunction& function) const { return static_cast<i64>(code_.bodyOf(function).size()); }

  // Decides how many calls of each function to inline, smallest function first.
  void spendBudget() {
    std::fill(allowance_.begin(), allowance_.end(), 0);
    i64 total = 0;
    std::vector<const ProgramFunction*> candidates;
    for (const auto& function : program_.getFunctions()) {
      if (!function->isReachable()) continue;
      total += sizeOf(*function);
      if (function->getCallSiteCount() != 0 && !function->isInCycle()) candidates.push_back(function.get());
    }
    std::sort(candidates.begin(), candidates.end(), [&](const ProgramFunction* a, const ProgramFunction* b) {
      return sizeOf(*a) != sizeOf(*b) ? sizeOf(*a) < sizeOf(*b) : a->getIndex() > b->getIndex();
    });

    for (const ProgramFunction* function : candidates) {
      const i64 size = sizeOf(*function);
      if (total + size > policy_.budget) break;
      u32 calls = function->getCallSiteCount();
      for (; calls > 1 && total + size <= policy_.budget; --calls) total += size - policy_.callCost;
      if (calls == 1) {  // the last copy takes the place of the function itself
        total -= policy_.callCost;
        calls = 0;
      }
      allowance_[function->getIndex()] = function->getCallSiteCount() - calls;
    }
  }

  Status sweep() {
    std::vector<bool> visited(program_.getFunctionCount());
    return inlineBelow(*program_.getMainFunction(), visited);
  }

  // Callees first, so that a body is complete before it is copied.
  Status inlineBelow(const ProgramFunction& function, std::vector<bool>& visited) {
    visited[function.getIndex()] = true;
    for (const ProgramFunction* callee : function.getCallees()) {
      if (!visited[callee->getIndex()] && !callee->isInCycle()) RETURN_IF_FAILED(inlineBelow(*callee, visited));
    }
    return function.getCallees().empty() ? STATUS_OK : inlineInto(code_.bodyOf(function));
  }

  Status inlineInto(TokenCode& body) {
    TokenCode out;
    for (TokenInstruction& instruction : body) {
      const auto copy =
          instruction.opcode == CALL ? takeCopyOf(*program_.findFunction(instruction.label)) : std::nullopt;
      if (!copy) {
        out.push_back(std::move(instruction));
        continue;
      }
      inlinedCount_ += copy->size();
      if (inlinedCount_ > MAX_INLINED_INSTRUCTIONS) return STATUS_OUT_OF_MEMORY;
      out.insert(out.end(), copy->begin(), copy->end());
    }
    body = std::move(out);
    return STATUS_OK;
  }

  // What takes the place of a call, if it is to be inlined: the callee between its label and its final return.
  std::optional<std::span<const TokenInstruction>> takeCopyOf(const ProgramFunction& callee) {
    u32& allowance = allowance_[callee.getIndex()];
    if (policy_.mode == InlineMode::NEVER || (policy_.mode == InlineMode::BY_SIZE && allowance == 0)) return {};

    std::span<const TokenInstruction> copy = std::span(code_.bodyOf(callee)).subspan(1);
    if (!copy.empty() && copy.back().opcode == RETURN) copy = copy.first(copy.size() - 1);
    // An early return that was not lowered would leave the caller.
    if (std::any_of(copy.begin(), copy.end(), [](const auto& each) { return isReturn(each.opcode); })) return {};

    if (policy_.mode == InlineMode::BY_SIZE) --allowance;
    return copy;
  }

  ProgramCode& code_;
  const TokenProgram& program_;
  const InlinePolicy& policy_;
  std::vector<u32> allowance_;  // by function: how many more of its calls BY_SIZE inlines
  std::size_t inlinedCount_ = 0;
};

}  // namespace

Status inlineFunctions(ProgramCode& code, const InlinePolicy& policy) { return Inliner(code, policy).run(); }

}  // namespace norl3d
