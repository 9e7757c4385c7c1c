#include "norl3d/compiler/passes/regalloc/value_numbering.h"

#include <limits>

#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/regalloc/operand_runs.h"

namespace norl3d {
namespace {

class ValueNumberer {
 public:
  ValueNumberer(IlProgram& program, RegisterClasses& classes)
      : program_(program), classes_(classes), facts_(program.numberCount) {}

  Status run(ValueTable& table) {
    const auto note = [this](std::span<u32> numbers, ValueKind kind) { noteOperand(numbers, kind); };
    forEachInstruction(program_, [&](IlInstruction& instruction) {
      forEachSourceRun(instruction, note);
      forEachDestinationRun(instruction, note);
    });
    if (!consistent_) return STATUS_INVALID;

    for (u32 head = 0; head < facts_.size() && consistent_; ++head) {
      const ClassFacts& facts = facts_[head];
      if (facts.previous == NO_NUMBER && (facts.kind != ValueKind::UNUSED || program_.isPayload(head))) numberRun(head);
    }
    // A ring of neighbours has no head.
    const auto isLeftOut = [](const ClassFacts& f) { return f.kind != ValueKind::UNUSED && f.value == NO_NUMBER; };
    if (!consistent_ || std::ranges::any_of(facts_, isLeftOut)) return STATUS_INVALID;

    forEachBlock(program_, [this](IlBlock& block) { renameRegistersToValues(block); });
    for (IlFunction& function : program_.functions) remapSetToValues(function.mustWritten);
    remapSetToValues(program_.spillTemporaries);
    program_.numberCount = static_cast<u32>(values_.size());
    table = ValueTable(program_.baseRegister, std::move(values_));
    return STATUS_OK;
  }

 private:
  struct ClassFacts {
    u32 previous = NO_NUMBER;  // the classes in the registers beside this one's
    u32 next = NO_NUMBER;
    u32 value = NO_NUMBER;
    ValueKind kind = ValueKind::UNUSED;
    bool startsOperand = false;
    bool endsOperand = false;
  };

  // Leaves the roots of their classes in place of the numbers.
  void noteOperand(std::span<u32> numbers, ValueKind kind) {
    u32 previous = NO_NUMBER;
    for (u32& number : numbers) {
      number = classes_.find(number);
      ClassFacts& facts = facts_[number];
      consistent_ &= facts.kind == ValueKind::UNUSED || facts.kind == kind;
      facts.kind = kind;
      if (previous != NO_NUMBER) {
        settle(facts.previous, previous);
        settle(facts_[previous].next, number);
      }
      previous = number;
    }
    facts_[numbers.front()].startsOperand = true;
    facts_[numbers.back()].endsOperand = true;
  }

  void settle(u32& neighbor, u32 number) {
    consistent_ &= neighbor == NO_NUMBER || neighbor == number;
    neighbor = number;
  }

  void numberRun(u32 head) {
    const u32 runBase = static_cast<u32>(values_.size());
    bool cut = true;
    for (u32 number = head; number != NO_NUMBER; number = facts_[number].next) {
      ClassFacts& facts = facts_[number];
      facts.value = static_cast<u32>(values_.size());
      if (program_.isPayload(number) || program_.isPayload(runBase)) {
        consistent_ &= program_.isPayload(number) && facts.value == number && facts.kind != ValueKind::FLAG;
      }
      const u32 partBase = cut || facts.startsOperand ? facts.value : values_.back().partBase;
      values_.push_back({.runBase = runBase, .partBase = partBase, .kind = facts.kind});
      ++values_[partBase].partLength;
      cut = facts.endsOperand;
    }
    const std::span<Value> run = std::span(values_).subspan(runBase);
    consistent_ &= run.size() <= std::numeric_limits<u16>::max();
    for (Value& value : run) {
      value.runLength = static_cast<u16>(run.size());
      value.partLength = values_[value.partBase].partLength;
    }
  }

  void renameRegistersToValues(IlBlock& block) {
    std::erase_if(block.instructions, [this](IlInstruction* instruction) {
      for (u32& number : instruction->sourceList()) number = facts_[number].value;
      for (u32& number : instruction->destinationList()) number = facts_[number].value;
      // An old flag value that nothing needs may still have its entry; it must not name a value of its own.
      for (u32 d = 0; d < instruction->trailingFlagSourceCount(); ++d) {
        const u32 i = instruction->getTrailingFlagSourceIndex(d);
        if (instruction->flagSource(i).span == 0) continue;
        if (instruction->isEmptyTrailingFlagSource(i)) instruction->setSourceFlag(i, instruction->getDestFlag(d));
      }
      return isCoalescedCopy(*instruction);
    });
    remapSetToValues(block.liveIn);
    remapSetToValues(block.liveOut);
  }

  // Numbers of one class leave duplicates behind, which no reader of the sets minds.
  void remapSetToValues(NumberList& set) {
    for (u32& number : set) number = facts_[classes_.find(number)].value;
    std::erase(set, NO_NUMBER);
  }

  IlProgram& program_;
  RegisterClasses& classes_;
  std::vector<ClassFacts> facts_;  // by root
  std::vector<Value> values_;
  bool consistent_ = true;
};

}  // namespace

void joinPhiWebs(IlProgram& program, RegisterClasses& classes) {
  forEachBlock(program, [&](IlBlock& block) {
    for (const IlInstruction* phi : block.phis) {
      const u32 joined = phi->destinationList()[0];
      for (const u32 input : phi->sourceList()) {
        // The lowest number survives, and so a payload register does.
        const u32 a = classes.find(joined);
        const u32 b = classes.find(input);
        classes.unite(std::max(a, b), std::min(a, b));
      }
      block.liveIn.push_back(joined);
    }
    block.phis.clear();
  });
}

Status numberValues(IlProgram& program, RegisterClasses& classes, ValueTable& values) {
  return ValueNumberer(program, classes).run(values);
}

}  // namespace norl3d
