#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/optimisations.h"

namespace norl3d {
namespace {

class MoveFolder {
 public:
  explicit MoveFolder(IlProgram& program) : program_(program), widestSpans_(program.numberCount) {}

  // A merged copy reads a wide source, which may in turn be the result of another subroutine.
  void run() {
    forEachInstruction(program_, [this](const IlInstruction& instruction) { recordSourceSpans(instruction); });
    do {
      propagateSpansThroughPhis();
      for (IlFunction& function : program_.functions) {
        if (!function.isMainFunction()) mergeExitCopies(function);
      }
    } while (raised_);
  }

 private:
  void raise(std::span<const u32> numbers, u32 span) {
    for (const u32 number : numbers) {
      raised_ |= widestSpans_[number] < span;
      widestSpans_[number] = std::max(widestSpans_[number], span);
    }
  }

  void recordSourceSpans(const IlInstruction& instruction) {
    for (u32 i = 0; i < instruction.registerSourceCount(); ++i) {
      raise(instruction.sourceRegisters(i), instruction.source(i).span);
    }
  }

  void propagateSpansThroughPhis() {
    do {
      raised_ = false;
      forEachPhi(program_, [this](const IlInstruction& phi) {
        raise(phi.sourceRegisters(), widestSpans_[phi.destinationList()[0]]);
      });
    } while (raised_);
  }

  static bool isSingleCopy(const IlInstruction& instruction) {
    return hasOpcode(instruction, MoveOpcode::COPYREG) && instruction.destination(0).span == 1;
  }

  // Whether the instructions copy consecutive registers to consecutive registers, one each.
  static bool isCopyRun(std::span<IlInstruction* const> run) {
    for (u32 k = 0; k < run.size(); ++k) {
      if (!isSingleCopy(*run[k]) || run[k]->getDestComponent(0) != run[0]->getDestComponent(0) + k ||
          run[k]->getSourceComponent(0) != run[0]->getSourceComponent(0) + k) {
        return false;
      }
    }
    return true;
  }

  void mergeExitCopies(IlFunction& function) {
    std::vector<IlInstruction*>& code = function.exitBlock().instructions;
    for (std::size_t at = 0; at < code.size(); ++at) {
      const IlInstruction& first = *code[at];
      if (!isSingleCopy(first)) continue;
      const u32 span = widestSpans_[first.getDestComponent(0)];
      if (span < 2 || at + span > code.size() || !isCopyRun(std::span(code).subspan(at, span))) continue;
      code[at] =
          &createCopy(function, program_.executionWidth, span, first.getDestComponent(0), first.getSourceComponent(0));
      recordSourceSpans(*code[at]);
      code.erase(code.begin() + at + 1, code.begin() + at + span);
    }
  }

  IlProgram& program_;
  std::vector<u32> widestSpans_;  // by number: of the source operands that contain it
  bool raised_ = false;
};

}  // namespace

void foldMoves(IlProgram& program) { MoveFolder(program).run(); }

}  // namespace norl3d
