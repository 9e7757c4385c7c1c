/*
 * Removes switches from function bodies in two independent ways. A switch with at most one label
 * and only plain breaks at its own level becomes a conditional or plain code, and needs no loop or
 * temporaries. The general lowering emits a loop and tracks in two flags whether a label has
 * matched and whether the default still applies. Both walk the old body by index, using flow facts
 * built from it, and write to a new one that replaces it at the end.
 */
#include "norl3d/compiler/passes/token/flow_structure.h"
#include "norl3d/compiler/passes/token/token_passes.h"

namespace norl3d {

using namespace tok;
using enum TokenOpcode;

namespace {

constexpr u32 ALL_ONES = ~0u;

// What stands directly in one switch.
struct SwitchInfo {
  u32 closer = 0;
  std::vector<u32> labels;
  bool hasConditionalBreak = false;

  SwitchInfo(const TokenCode& body, const FlowStructure& flow, u32 opener) : closer(flow.closerOf(opener)) {
    for (u32 at = opener + 1; at < closer; ++at) {
      const TokenOpcode opcode = body[at].opcode;
      const bool direct = flow.parentOf(at) == opener;
      if (direct && isOneOf(opcode, CASE, DEFAULT)) labels.push_back(at);
      // Counts any break out of this switch that is not a plain BREAK at its top level, so also a
      // BREAK inside a nested conditional. Breaks that leave an inner loop or switch have another
      // target and do not count.
      hasConditionalBreak |= isBreak(opcode) && flow.breakTargetOf(at) == opener && !(direct && opcode == BREAK);
    }
  }

  // Nothing before this can run.
  u32 firstReachable() const { return labels.empty() ? closer : labels.front(); }
};

TokenOperand caseValue(const TokenInstruction& label) { return imm(label.sources[0].immediate(CHANNEL_X)); }

Status lowerSingleLabelSwitchesOf(TokenCode& body) {
  if (!contains(body, SWITCH)) return STATUS_OK;
  FlowStructure flow;
  RETURN_IF_FAILED(flow.build(body));

  struct Converted {
    u32 opener;
    bool isConditional;
  };
  std::vector<Converted> converted;  // around the current instruction
  TokenCode out;
  for (u32 at = 0; at < body.size(); ++at) {
    const TokenInstruction& instruction = body[at];
    if (!converted.empty()) {
      const auto [opener, isConditional] = converted.back();
      // With one label, nothing behind a top-level BREAK can be reached, so the walk goes straight
      // to the END_SWITCH, which is dropped as well. The BREAK of an inner switch that was kept
      // has a different parent and is copied.
      if (at == flow.closerOf(opener) || (instruction.opcode == BREAK && flow.parentOf(at) == opener)) {
        if (isConditional) out.push_back(make(END_IF));
        at = flow.closerOf(opener);
        converted.pop_back();
        continue;
      }
    }
    if (instruction.opcode != SWITCH) {
      out.push_back(instruction);
      continue;
    }

    const SwitchInfo info(body, flow, at);
    if (info.labels.size() > 1 || info.hasConditionalBreak) {
      out.push_back(instruction);
      continue;
    }
    const TokenInstruction& label = body[info.firstReachable()];
    // A lone CASE needs the test; a lone DEFAULT runs unconditionally. Without labels this is the
    // END_SWITCH, and the whole switch disappears.
    if (label.opcode == CASE) {
      out.push_back(make(IF_COMPARE_U, CompareCondition::EQUAL, instruction.sources[0], caseValue(label)));
    }
    if (!info.labels.empty()) converted.push_back({at, label.opcode == CASE});
    at = info.firstReachable();
  }
  body = std::move(out);
  return STATUS_OK;
}

// Rewrites the switches of one function. Each becomes a loop that runs once, so that its breaks keep working, with
// one conditional for each label. Once a label has matched, all later conditionals hold: that is the fall-through.
class SwitchLowering {
 public:
  SwitchLowering(ProgramCode& code, TokenCode& body) : code_(code), body_(body) {}

  Status run() {
    RETURN_IF_FAILED(flow_.build(body_));
    for (u32 at = 0; at < body_.size(); ++at) {
      const TokenOpcode opcode = body_[at].opcode;
      // What a break would leave here is a switch that stands inside the loop to be continued.
      if (isContinue(opcode) && flow_.breakTargetOf(at) != flow_.loopOf(at)) return STATUS_INVALID;
      switch (opcode) {
        case SWITCH: RETURN_IF_FAILED(open(at)); break;
        case CASE: enterCase(at); break;
        case DEFAULT: enterDefault(at); break;
        case END_SWITCH: close(); break;
        case END_IF: endConditional(); break;
        default: out_.push_back(body_[at]);
      }
    }
    body_ = std::move(out_);
    return STATUS_OK;
  }

 private:
  // The state of one open switch. Both flags hold zero or all ones, so OR can combine them;
  // inLabel tells that a label's conditional is open in the output.
  struct Level {
    TokenOperand selector;
    TokenOperand defaultApplies;
    TokenOperand matched;
    bool inLabel = false;
    bool pastDefault = false;
  };

  Status open(u32& at) {
    Level& level = levels_.emplace_back(Level{.selector = body_[at].sources[0]});
    TokenOperand spare;  // a switch takes three temporaries, though it uses two
    for (TokenOperand* temporary : {&level.defaultApplies, &level.matched, &spare}) {
      RETURN_IF_FAILED(code_.reserveTemp(*temporary));
    }
    out_.push_back(make(MOVE, level.matched, imm(0)));
    out_.push_back(make(MOVE, level.defaultApplies, imm(ALL_ONES)));

    // The cases behind the default are reached too late to cancel it, so they are tested up front.
    const SwitchInfo info(body_, flow_, at);
    bool pastDefault = false;
    for (u32 label : info.labels) {
      pastDefault |= body_[label].opcode == DEFAULT;
      // For case 1, default, case 2, a selector of 2 clears the flag here, so the default is
      // skipped and case 2 matches later. A selector of 7 leaves it set: the default runs and
      // falls into case 2.
      if (pastDefault && body_[label].opcode == CASE) setOnMatch(level.defaultApplies, 0, body_[label]);
    }
    out_.push_back(make(REPEAT));
    // The increment in run() then lands on the first label, or on the END_SWITCH when there is
    // none. Code before the first label is left out.
    at = info.firstReachable() - 1;
    return STATUS_OK;
  }

  void enterCase(u32 at) {
    const Level& level = endLabel();
    setOnMatch(level.matched, ALL_ONES, body_[at]);
    out_.push_back(make(IF_TEST, TestMode::NOT_ZERO, level.matched.x()));
    // Directly before another CASE this can wait: the next conditional holds as well and does the
    // clearing. The conditional here then stays empty and can be dropped.
    if (!level.pastDefault && body_[at + 1].opcode != CASE) out_.push_back(make(MOVE, level.defaultApplies, imm(0)));
  }

  void enterDefault(u32 at) {
    // After a BREAK, whatever matched has left the loop, so the match flag is zero and may be
    // overwritten. Without one, an earlier match has to survive into the default, even though that
    // match has cleared defaultApplies.
    const bool fallenInto = levels_.back().inLabel && body_[at - 1].opcode != BREAK;
    Level& level = endLabel();
    out_.push_back(fallenInto ? make(OR, level.matched, level.matched, level.defaultApplies)
                              : make(MOVE, level.matched, level.defaultApplies));
    out_.push_back(make(IF_TEST, TestMode::NOT_ZERO, level.matched.x()));
    level.pastDefault = true;
  }

  void close() {
    endLabel();
    // Zero always passes this test, so the loop ends after its first pass.
    out_.push_back(make(UNTIL, TestMode::ZERO, imm(0)));
    levels_.pop_back();
  }

  Level& endLabel() {
    // The first label has no conditional to close; each later one, and the end of the switch,
    // closes the one before.
    if (std::exchange(levels_.back().inLabel, true)) endConditional();
    return levels_.back();
  }

  // A label that only falls into the next leaves an empty conditional, which goes.
  void endConditional() {
    if (out_.back().opcode == IF_TEST) {
      out_.pop_back();
    } else {
      out_.push_back(make(END_IF));
    }
  }

  void setOnMatch(const TokenOperand& flag, u32 value, const TokenInstruction& label) {
    const TokenOperand& selector = levels_.back().selector;
    // Without a match the flag is selected as its own new value, so what earlier labels set is
    // kept.
    out_.push_back(make(COMPARE_SELECT_U, CompareCondition::EQUAL, flag, selector, caseValue(label), imm(value), flag));
  }

  ProgramCode& code_;
  TokenCode& body_;
  FlowStructure flow_;
  std::vector<Level> levels_;
  TokenCode out_;
};

}  // namespace

Status lowerSingleLabelSwitches(ProgramCode& code) { return code.forEachBody(lowerSingleLabelSwitchesOf); }

Status lowerSwitches(ProgramCode& code) {
  return code.forEachBody(
      [&](TokenCode& body) { return contains(body, SWITCH) ? SwitchLowering(code, body).run() : STATUS_OK; });
}

}  // namespace norl3d
