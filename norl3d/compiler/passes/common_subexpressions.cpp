#include <numeric>
#include <utility>

#include "norl3d/compiler/passes/expression_table.h"
#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/number_set.h"
#include "norl3d/compiler/passes/optimisations.h"
#include "norl3d/compiler/passes/ssa.h"

namespace norl3d {
namespace {

// For each number, the oldest one that is known to hold the same. Instructions are shown to it in dominator order.
class CopyAliases {
 public:
  CopyAliases(const IlProgram& program, const PinnedNumbers& pinned) : pinned_(pinned), roots_(program.numberCount) {
    std::iota(roots_.begin(), roots_.end(), 0u);
  }

  // An instruction with a side effect may change its sources in place, so it keeps its private copies.
  void forwardCopySources(IlInstruction& instruction) {
    if (instruction.isCopy()) {
      record(instruction);
    } else if (instruction.executionWidth() >= LEAST_FORWARDED_WIDTH && !instruction.hasSideEffect()) {
      for (const SourceOperand& operand : instruction.sourceOperands()) {
        forward(instruction.sourceList().subspan(operand.offset, operand.span));
      }
    }
  }

 private:
  static constexpr u32 LEAST_FORWARDED_WIDTH = 8;

  void record(const IlInstruction& copy) {
    const std::span<const u32> sources = copy.sourceList();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const u32 root = roots_[sources[i]];
      if (!pinned_.contains(root)) roots_[copy.destinationList()[i]] = root;
    }
  }

  // An operand is forwarded whole or not at all: its registers must stay side by side.
  void forward(std::span<u32> operand) const {
    for (std::size_t i = 1; i < operand.size(); ++i) {
      if (roots_[operand[i]] != roots_[operand[0]] + i) return;
    }
    for (u32& number : operand) number = roots_[number];
  }

  const PinnedNumbers& pinned_;
  std::vector<u32> roots_;
};

// An immediate move and the predicated one that overwrites part of it are a select, and must keep their register.
bool startsSelect(const IlInstruction& instruction, const IlInstruction* next) {
  return instruction.isImmediateMove() && next && next->isImmediateMove() && next->isPredicated() &&
         next->trailingRegisterSourceCount() != 0 &&
         next->sourceMatchesDestination(next->getTrailingSourceIndex(0), instruction, 0);
}

// Every call of a subroutine writes its results into the same exit numbers, so what was computed from them after one
// call is stale after the next. The table forgets entries by their results: these are the results of those that read
// exit numbers, by the subroutine that writes them. A program whose subroutines hand nothing back needs no record.
class ExitNumberReaders {
 public:
  explicit ExitNumberReaders(const IlProgram& program) {
    for (const IlFunction& function : program.functions) {
      if (function.exitNumbers.empty()) continue;
      if (writerOf_.empty()) {
        writerOf_.assign(program.numberCount, NO_FUNCTION);
        readers_.resize(program.functions.size());
      }
      for (const u32 number : function.exitNumbers) writerOf_[number] = function.index;
    }
  }

  void note(const IlInstruction& instruction, u32 result) {
    if (writerOf_.empty()) return;
    for (const u32 source : instruction.sourceList()) {
      if (source < writerOf_.size() && writerOf_[source] != NO_FUNCTION) readers_[writerOf_[source]].push_back(result);
    }
  }

  // The results to forget once `callee` has run again.
  NumberList take(const IlFunction& callee) {
    return readers_.empty() ? NumberList{} : std::exchange(readers_[callee.index], {});
  }

 private:
  static constexpr u32 NO_FUNCTION = ~0u;

  std::vector<u32> writerOf_;        // by number
  std::vector<NumberList> readers_;  // by function
};

class SubexpressionEliminator {
 public:
  SubexpressionEliminator(const IlProgram& program, IlFunction& function, const PinnedNumbers& pinned)
      : program_(program), function_(function), pinned_(pinned), aliases_(program, pinned), exitReaders_(program) {}

  Status run() {
    function_.dominators->walk(
        [this](u32 block) {
          table_.pushScope();
          processBlock(function_.blocks[block]);
        },
        [this](u32) { table_.popScope(); });
    return status_;
  }

 private:
  void processBlock(IlBlock& block) {
    const std::vector<IlInstruction*>& code = block.instructions;
    rewritten_.clear();
    for (std::size_t at = 0; at < code.size(); ++at) {
      IlInstruction& instruction = *code[at];
      aliases_.forwardCopySources(instruction);
      if (instruction.isCall()) {
        killBlockLocalResults();  // the subroutine may write scratch memory
        for (const u32 result : exitReaders_.take(program_.calleeOf(instruction))) table_.killRegister(result);
      }

      const bool replaced = takesPart(instruction) &&
                            !startsSelect(instruction, at + 1 < code.size() ? code[at + 1] : nullptr) &&
                            reuseOrEnter(instruction);
      if (!replaced) rewritten_.push_back(&instruction);
    }
    killBlockLocalResults();
    block.instructions.swap(rewritten_);
  }

  // The table knows a result by its first register.
  bool takesPart(const IlInstruction& instruction) const {
    const std::span<const u32> results = instruction.destinationList();
    return instruction.isRemovable() && !results.empty() && isConsecutive(results);
  }

  bool reuseOrEnter(const IlInstruction& instruction) {
    instruction.buildExpressionKey(key_);
    if (const std::optional<u32> earlier = table_.find(key_)) {
      replaceByCopies(instruction, *earlier);
      return true;
    }
    if (pinned_.containsAny(instruction.destinationList())) return false;
    const u32 result = instruction.destinationList()[0];
    status_.keepFirstFailure(table_.insert(key_, result));
    if (!instruction.isCseCandidate()) blockLocalResults_.push_back(result);
    exitReaders_.note(instruction, result);
    return false;
  }

  void replaceByCopies(const IlInstruction& instruction, u32 earlier) {
    for (const DestinationOperand& operand : instruction.destinationOperands()) {
      if (operand.span == 0) continue;
      IlInstruction& copy = createCopy(function_, instruction.executionWidth(), operand.span,
                                       instruction.destinationList()[operand.offset], earlier + operand.offset);
      copy.setFlags(instruction.flags());
      aliases_.forwardCopySources(copy);
      rewritten_.push_back(&copy);
    }
  }

  void killBlockLocalResults() {
    for (const u32 result : blockLocalResults_) table_.killRegister(result);
    blockLocalResults_.clear();
  }

  const IlProgram& program_;
  IlFunction& function_;
  const PinnedNumbers& pinned_;
  CopyAliases aliases_;
  ExitNumberReaders exitReaders_;
  ExpressionTable table_;
  ExpressionKey key_;
  NumberList blockLocalResults_;
  std::vector<IlInstruction*> rewritten_;
  Status status_ = STATUS_OK;
};

}  // namespace

// Every block comes after its dominators in the code.
void forwardCopies(IlProgram& program, const PinnedNumbers& pinned) {
  for (IlFunction& function : program.functions) {
    CopyAliases aliases(program, pinned);
    for (const IlBlock& block : function.blocks) {
      for (IlInstruction* instruction : block.instructions) aliases.forwardCopySources(*instruction);
    }
  }
}

Status eliminateCommonSubexpressions(IlProgram& program, const PinnedNumbers& pinned) {
  for (IlFunction& function : program.functions) {
    RETURN_IF_FAILED(SubexpressionEliminator(program, function, pinned).run());
  }
  return STATUS_OK;
}

}  // namespace norl3d
