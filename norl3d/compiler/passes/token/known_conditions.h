#pragma once

#include <optional>
#include <vector>

#include "norl3d/tokens/token_instruction.h"

namespace norl3d {

// One channel of a temporary has, or does not have, these bits.
struct ConditionFact {
  u32 temp = 0;
  u32 channel = 0;
  bool equal = true;
  u32 value = 0;
};

// The facts that hold at one point of a function, in nested scopes.
class KnownConditionSet {
 public:
  // A loop's scope hides the facts outside it: a later instruction of the loop may undo them for the next round.
  void openScope(bool isLoop = false);
  void closeScope();
  // Forgets what was added to the innermost scope.
  void clearScope() { facts_.resize(scopes_.back().firstFact); }

  void addFact(const ConditionFact& fact) { facts_.emplace_back(fact); }

  // Forgets, in every scope, what the instruction may make untrue.
  void killWritten(const TokenInstruction& instruction);

  // Whether the query holds; nothing when the facts do not say.
  std::optional<bool> decide(const ConditionFact& query) const;

 private:
  struct Scope {
    std::size_t firstFact = 0;
    std::size_t firstVisibleFact = 0;
  };

  std::vector<std::optional<ConditionFact>> facts_;  // a killed fact keeps its place
  std::vector<Scope> scopes_{Scope{}};
};

}  // namespace norl3d
