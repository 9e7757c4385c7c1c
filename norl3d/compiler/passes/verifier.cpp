/*
 * Checks an IlProgram as SSA, or against the register map that is to replace its values. Both
 * verifiers feed what they find to a Complaint and return its text, which is empty when nothing
 * was wrong. The SSA check collects definitions first and then tests the reads against them. The
 * allocation check goes through the operands first, which also records which values are flags,
 * then computes liveness backwards to find overwritten values, and last follows forwarded message
 * units through each block.
 */
#include "norl3d/compiler/passes/verifier.h"

#include <bit>
#include <cstdio>

#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/number_set.h"
#include "norl3d/compiler/passes/regalloc/operand_runs.h"
#include "norl3d/compiler/passes/sparse_index_set.h"

namespace norl3d {
namespace {

// Keeps the first complaint.
class Complaint {
 public:
  // The checks carry on after a failure, so later complaints are dropped here, before any text is
  // built for them.
  void raiseIf(bool wrong, const IlInstruction& at, const char* what, u32 number) {
    if (!wrong || !text_.empty()) return;
    text_ = std::string(what) + " " + std::to_string(number) + " (kind " + std::to_string(static_cast<u32>(at.kind())) +
            ", sub-opcode " + std::to_string(at.subOpcode()) + ")";
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

class SsaVerifier {
 public:
  explicit SsaVerifier(const IlProgram& program) : program_(program), definitions_(program.numberCount) {}

  std::string run() {
    // Results come first because a read may be visited before its definition, as with a phi input
    // that comes round a loop. A single combined pass would report such a value as undefined.
    forEachPlace([this](const IlInstruction& instruction, const Place& place) { checkResults(instruction, place); });
    forEachPlace([this](const IlInstruction& instruction, const Place& place) { checkSources(instruction, place); });
    return complaint_.take();
  }

 private:
  static constexpr u32 BLOCK_END = ~0u;

  struct Place {
    const IlFunction* function = nullptr;
    u32 block = 0;
    u32 position = 0;
  };

  // Phis share position 0 and instructions count from 1, so a phi's result reaches the first
  // instruction of its own block, as 0 < 1.
  template <typename Visit>
  void forEachPlace(Visit&& visit) const {
    for (const IlFunction& function : program_.functions) {
      for (u32 block = 0; block < function.blocks.size(); ++block) {
        u32 position = 0;
        for (const IlInstruction* phi : function.blocks[block].phis) visit(*phi, {&function, block, position});
        for (const IlInstruction* instruction : function.blocks[block].instructions) {
          visit(*instruction, {&function, block, ++position});
        }
      }
    }
  }

  // What lives across one CALL looks live across every CALL of that subroutine, and is initialised for those.
  void checkResults(const IlInstruction& instruction, const Place& place) {
    for (const u32 number : instruction.destinationList()) {
      complaint_.raiseIf(program_.isPayload(number), instruction, "definition of payload register", number);
      Place& definition = definitions_[number];
      if (!definition.function) {
        definition = place;
        // In a program with subroutines, a number first defined by an init instruction may be
        // defined once more. The list holds the numbers that still have this allowance.
        if (instruction.isInitRegister() && program_.hasSubroutines()) initialised_.push_back(number);
      } else {
        // Erasing spends the allowance: a second definition removes the number and passes, a third
        // removes nothing and is reported. The recorded place stays that of the first definition.
        complaint_.raiseIf(std::erase(initialised_, number) == 0, instruction, "second definition of", number);
      }
    }
  }

  void checkSources(const IlInstruction& instruction, const Place& place) {
    if (!instruction.isPhi()) {
      forEachSourceRun(instruction, [&](std::span<const u32> numbers, ValueKind) {
        for (const u32 number : numbers) checkRead(instruction, number, place);
      });
      return;
    }
    // Input i is read at the end of predecessor i, not in the phi's own block, so its definition
    // has to dominate that predecessor. BLOCK_END lies after the instructions there, so a
    // definition anywhere in the predecessor will do.
    const std::vector<u32>& predecessors = place.function->blocks[place.block].predecessors;
    for (std::size_t input = 0; input < predecessors.size(); ++input) {
      checkRead(instruction, instruction.sourceList()[input], {place.function, predecessors[input], BLOCK_END});
    }
  }

  void checkRead(const IlInstruction& reader, u32 number, const Place& place) {
    if (program_.isPayload(number)) return;
    const Place& definition = definitions_[number];
    complaint_.raiseIf(!definition.function, reader, "no definition of", number);
    // Dominance is only known between blocks of one function, so a value from another function
    // passes as long as it is defined somewhere.
    if (definition.function != place.function) return;
    if (std::ranges::find(place.function->exitNumbers, number) != place.function->exitNumbers.end()) return;
    const bool reaches = definition.block == place.block
                             ? definition.position < place.position
                             : place.function->dominators->dominates(definition.block, place.block);
    complaint_.raiseIf(!reaches, reader, "read that is not dominated by the definition of", number);
  }

  const IlProgram& program_;
  std::vector<Place> definitions_;
  NumberList initialised_;
  Complaint complaint_;
};

// Works out for itself, value by value, what is live inside each function.
class AllocationVerifier {
 public:
  AllocationVerifier(const IlProgram& program, std::span<const u32> registerMap)
      : program_(program), registerMap_(registerMap), isFlag_(program.numberCount), live_(program.numberCount) {}

  std::string run() {
    forEachInstruction(program_, [this](const IlInstruction& instruction) {
      const auto check = [&](std::span<const u32> values, ValueKind kind) { checkOperand(instruction, values, kind); };
      forEachSourceRun(instruction, check);
      forEachDestinationRun(instruction, check);
    });
    for (const IlFunction& function : program_.functions) checkLiveRanges(function);
    forEachBlock(program_, [this](const IlBlock& block) { checkForwardedValues(block); });
    return complaint_.take();
  }

 private:
  void checkOperand(const IlInstruction& instruction, std::span<const u32> values, ValueKind kind) {
    // The run must not be empty. A pair in registers 4 and 5 passes, one in 4 and 6 has a
    // misplaced second value, and one in 5 and 6 is odd, which only a payload pair may be.
    const u32 first = registerMap_[values[0]];
    const bool isOddPair = values.size() == 2 && first % 2 != 0 && !program_.isPayload(values[0]);
    complaint_.raiseIf(isOddPair, instruction, "odd pair at register", first);
    for (u32 i = 0; i < values.size(); ++i) {
      const u32 value = values[i];
      // Recorded for checkDefinitions, so all operands must have been visited before the live
      // ranges are checked.
      isFlag_[value] = kind == ValueKind::FLAG;
      complaint_.raiseIf(first == NO_NUMBER || registerMap_[value] != first + i, instruction, "misplaced value", value);
      complaint_.raiseIf(program_.isPayload(value) && first + i != value, instruction, "moved payload register", value);
    }
  }

  void checkLiveRanges(const IlFunction& function) {
    std::vector<NumberList> liveIn(function.blocks.size());
    // Repeats until no set grows. The sets start empty and only gain values from one round to the
    // next, so comparing sizes is enough to notice a change.
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t block = liveIn.size(); block-- > 0;) {
        walkBlock(function.blocks[block], liveIn, false);
        changed |= live_.members().size() != liveIn[block].size();
        liveIn[block].assign(live_.members().begin(), live_.members().end());
      }
    }
    for (const IlBlock& block : function.blocks) walkBlock(block, liveIn, true);
  }

  void walkBlock(const IlBlock& block, std::span<const NumberList> liveIn, bool checks) {
    live_.clear();
    for (const u32 successor : block.successors) {
      for (const u32 value : liveIn[successor]) live_.insert(value);
    }
    for (auto at = block.instructions.rbegin(); at != block.instructions.rend(); ++at) {
      const IlInstruction& instruction = **at;
      // Here live_ still holds what is live after the instruction, which is what a definition
      // could destroy. Destinations are erased before sources are inserted, so a value that is
      // both written and read stays live above.
      if (checks) checkDefinitions(instruction);
      for (const u32 value : instruction.destinationList()) live_.erase(value);
      if (instruction.isCall()) {
        for (const u32 value : program_.calleeOf(instruction).mustWritten) live_.erase(value);
      }
      forEachSourceRun(instruction, [this](std::span<const u32> values, ValueKind) {
        for (const u32 value : values) live_.insert(value);
      });
    }
  }

  void checkDefinitions(const IlInstruction& instruction) {
    const std::span<const u32> written = instruction.destinationList();
    for (std::size_t i = 0; i < written.size(); ++i) {
      for (const u32 other : live_.members()) {
        // Flags are numbered apart from the other values: a flag in register 1 does not clash with
        // a general value in register 1.
        if (registerMap_[other] != registerMap_[written[i]] || isFlag_[other] != isFlag_[written[i]]) continue;
        // A move between values that share a register leaves its contents as they were, so the
        // source may stay live across it.
        const bool holdsTheSame = other == written[i] || (isMove(instruction) && other == instruction.sourceList()[i]);
        complaint_.raiseIf(!holdsTheSame, instruction, "definition overwrites the live value", other);
      }
    }
  }

  // A message takes the forwarded units inside its payload, and must find exactly as many as it has given up.
  void checkForwardedValues(const IlBlock& block) {
    NumberList filled;
    for (const IlInstruction* instruction : block.instructions) {
      for (u32 i = 0; i < instruction->forwardedCount(); ++i) {
        const u32 unit = instruction->messageWord(i);
        complaint_.raiseIf(!uniteSorted(filled, {&unit, 1}), *instruction, "second write of message unit", unit);
      }
      const u32 start = instruction->messageWord(0);
      // The subtraction is unsigned, so one comparison tests both ends. With start 4 and length 3,
      // units 4 to 6 are taken; unit 2 wraps to a huge number and stays.
      const auto taken = std::erase_if(filled, [&](u32 unit) { return unit - start < instruction->payloadLength(); });
      complaint_.raiseIf(static_cast<int>(taken) != std::popcount(instruction->embeddedBits()), *instruction,
                         "wrong forwarded values in the message at unit", start);
      const bool leaves = instruction->isCall() || instruction == block.instructions.back();
      // The arguments of raiseIf are evaluated even when it has nothing to report, so the test for
      // an empty list has to stand outside the call.
      if (leaves && !filled.empty()) complaint_.raiseIf(true, *instruction, "unsent message unit", filled.front());
    }
  }

  const IlProgram& program_;
  const std::span<const u32> registerMap_;
  std::vector<bool> isFlag_;
  SparseIndexSet live_;
  Complaint complaint_;
};

}  // namespace

std::string verifySsaForm(const IlProgram& program) { return SsaVerifier(program).run(); }

std::string verifyAllocation(const IlProgram& program, std::span<const u32> registerMap) {
  return AllocationVerifier(program, registerMap).run();
}

bool isSound(const std::string& complaint) {
  if (!complaint.empty()) std::fprintf(stderr, "%s\n", complaint.c_str());
  return complaint.empty();
}

}  // namespace norl3d
