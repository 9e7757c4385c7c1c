#include <cmath>

#include "norl3d/compiler/passes/token/known_conditions.h"
#include "norl3d/compiler/passes/token/token_passes.h"

namespace norl3d {

using enum TokenOpcode;

namespace {

// The channel that a flow instruction tests, if facts can be kept about it.
std::optional<ConditionFact> subjectOf(const TokenInstruction& instruction) {
  const TokenOperand& source = instruction.sources[0];
  if (!source.isPlainTemp() || !source.swizzle.isReplicate() || source.hasModifier()) return {};
  return ConditionFact{.temp = source.index, .channel = source.swizzle[CHANNEL_X]};
}

// Facts are about bits. A float equals other bits than its own when the chip takes it for zero, and none when it
// is not a number.
bool comparesLikeBits(u32 floatBits) {
  const auto value = std::bit_cast<float>(floatBits);
  return std::isnormal(value) || std::isinf(value);
}

// What holds in the first branch of a conditional.
std::optional<ConditionFact> makeFact(const TokenInstruction& conditional) {
  auto fact = subjectOf(conditional);
  if (!fact) return {};
  if (conditional.opcode == IF_TEST) {
    fact->equal = conditional.mode == TestMode::ZERO;
    return fact->equal || conditional.mode == TestMode::NOT_ZERO ? fact : std::nullopt;
  }

  fact->equal = conditional.condition == CompareCondition::EQUAL;
  fact->value = conditional.sources[1].immediate(CHANNEL_X);
  const bool usable = conditional.sources[1].isImmediate() &&
                      (fact->equal || conditional.condition == CompareCondition::NOT_EQUAL) &&
                      (conditional.opcode != IF_COMPARE_F || comparesLikeBits(fact->value));
  return usable ? fact : std::nullopt;
}

// Follows one function, whose flow must nest properly, and tells which of its instructions are still needed.
class FlowTracker {
 public:
  bool keeps(const TokenInstruction& instruction) {
    const TokenOpcode opcode = instruction.opcode;
    if (reachable_) facts_.killWritten(instruction);
    if (opensBlock(opcode)) return open(instruction);
    if (closesBlock(opcode)) return close();
    if (opcode == ELSE) return enterElse();
    if (opcode == CASE || opcode == DEFAULT) return enterLabel(instruction);
    // Nothing falls through a break that stands directly in a switch.
    if (opcode == BREAK && blocks_.back().selector) return std::exchange(reachable_, false);
    return reachable_;
  }

 private:
  struct Block {
    bool entered = false;                   // its opener can be reached
    std::optional<bool> outcome;            // of a conditional that the facts decide
    std::optional<ConditionFact> selector;  // of a switch whose labels are followed

    bool isKept() const { return entered && !outcome; }
  };

  bool open(const TokenInstruction& opener) {
    facts_.openScope(opensLoop(opener.opcode));
    Block& block = blocks_.emplace_back(Block{.entered = reachable_});
    if (!block.entered) return false;

    if (opener.opcode == SWITCH) {
      block.selector = subjectOf(opener);
      reachable_ = !block.selector;
    } else if (const auto fact = opensConditional(opener.opcode) ? makeFact(opener) : std::nullopt) {
      block.outcome = facts_.decide(*fact);
      if (!block.outcome) facts_.addFact(*fact);
      reachable_ = block.outcome.value_or(true);
    }
    return block.isKept();
  }

  bool close() {
    const Block block = blocks_.back();
    blocks_.pop_back();
    facts_.closeScope();
    reachable_ = block.entered;
    return block.isKept();
  }

  bool enterElse() {
    const Block& block = blocks_.back();
    facts_.clearScope();
    reachable_ = block.entered && !block.outcome.value_or(false);
    return block.isKept();
  }

  bool enterLabel(const TokenInstruction& label) {
    auto fact = blocks_.back().selector;
    if (!fact) return reachable_;
    facts_.clearScope();

    // A label that the code above falls into says nothing about the selector.
    if (reachable_ || label.opcode == DEFAULT) return reachable_ = true;
    fact->value = label.sources[0].immediate(CHANNEL_X);
    const auto matches = facts_.decide(*fact);
    if (!matches) facts_.addFact(*fact);
    return reachable_ = matches.value_or(true);
  }

  KnownConditionSet facts_;
  std::vector<Block> blocks_;
  bool reachable_ = true;
};

}  // namespace

Status pruneKnownConditions(ProgramCode& code) {
  for (TokenCode& body : code.bodies()) {
    FlowTracker tracker;
    auto kept = body.begin();
    for (TokenInstruction& instruction : body) {
      if (!tracker.keeps(instruction)) continue;
      if (&*kept != &instruction) *kept = std::move(instruction);
      ++kept;
    }
    body.erase(kept, body.end());
  }
  return STATUS_OK;
}

}  // namespace norl3d
