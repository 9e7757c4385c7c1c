/*
 * Answers queries from one flat list of facts, in which each scope marks where its own facts start
 * and where the visible ones start.
 */
#include "norl3d/compiler/passes/token/known_conditions.h"

namespace norl3d {
namespace {

std::optional<bool> compareFacts(const ConditionFact& known, const ConditionFact& query) {
  if (known.temp != query.temp || known.channel != query.channel) return {};
  if (known.value == query.value) return known.equal == query.equal;
  // A channel known to be 5 is surely not 7, but one known only not to be 5 may or may not be 7.
  if (known.equal) return !query.equal;
  return {};
}

bool overwrites(const TokenInstruction& instruction, const ConditionFact& fact) {
  if (isCall(instruction.opcode)) return true;
  for (const TokenOperand& destination : instruction.usedDestinations()) {
    if (destination.isPlainTemp() && destination.index == fact.temp && destination.writes(fact.channel)) return true;
  }
  return false;
}

}  // namespace

void KnownConditionSet::openScope(bool isLoop) {
  // Other scopes inherit the visible start, so a conditional inside a loop still cannot see facts
  // from before the loop.
  scopes_.push_back({facts_.size(), isLoop ? facts_.size() : scopes_.back().firstVisibleFact});
}

void KnownConditionSet::closeScope() {
  clearScope();
  scopes_.pop_back();
}

void KnownConditionSet::killWritten(const TokenInstruction& instruction) {
  for (auto& fact : facts_) {
    // Emptied rather than erased, because the scopes hold indexes into facts_.
    if (fact && overwrites(instruction, *fact)) fact.reset();
  }
}

std::optional<bool> KnownConditionSet::decide(const ConditionFact& query) const {
  for (std::size_t index = scopes_.back().firstVisibleFact; index < facts_.size(); ++index) {
    if (!facts_[index]) continue;
    if (const auto answer = compareFacts(*facts_[index], query)) return answer;
  }
  return {};
}

}  // namespace norl3d
