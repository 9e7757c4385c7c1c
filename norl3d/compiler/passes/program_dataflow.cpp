/*
 * Works out which value numbers each function touches. One part iterates over the subroutines
 * until the writes certain on every path stop growing; the other gathers body reads and writes,
 * then adds those of all functions reachable through calls. Both work on sorted lists without
 * duplicates.
 */
#include "norl3d/compiler/passes/program_dataflow.h"

#include <optional>

#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/number_set.h"

namespace norl3d {
namespace {

void append(NumberList& list, std::span<const u32> more) { list.insert(list.end(), more.begin(), more.end()); }

// A loop is entered at its head, so its back edge brings everything that the way in does: the forward edges decide.
NumberList writtenOnEveryPath(const IlProgram& program, const IlFunction& function) {
  std::vector<NumberList> writtenOut;
  for (const IlBlock& block : function.blocks) {
    // Unset differs from empty: once one predecessor has written nothing, the intersection must
    // stay empty. Lists {3, 5} and {5, 7} leave {5}.
    std::optional<NumberList> writtenIn;
    for (const u32 from : block.predecessors) {
      // Block 2 with predecessors 1 and 4 starts from block 1 alone, as only blocks 0 and 1 have
      // results yet.
      if (from >= writtenOut.size()) continue;
      writtenIn = writtenIn ? intersectSorted(*writtenIn, writtenOut[from]) : writtenOut[from];
    }
    NumberList written = std::move(writtenIn).value_or(NumberList{});
    for (const IlInstruction* instruction : block.instructions) {
      append(written, instruction->destinationList());
      if (instruction->isCall()) append(written, program.calleeOf(*instruction).mustWritten);
    }
    // Later blocks intersect this list, which needs it sorted.
    sortUnique(written);
    writtenOut.push_back(std::move(written));
  }
  // The last block stands for the function's exit, so there must be at least one block.
  return std::move(writtenOut.back());
}

ReadWriteSets computeBodySets(const IlFunction& function) {
  ReadWriteSets sets;
  for (const IlBlock& block : function.blocks) {
    for (const IlInstruction* instruction : block.instructions) {
      append(sets.bodyReads, instruction->sourceList());
      append(sets.bodyWrites, instruction->destinationList());
    }
  }
  sortUnique(sets.bodyReads);
  sortUnique(sets.bodyWrites);
  sets.allReads = sets.bodyReads;
  sets.allWrites = sets.bodyWrites;
  return sets;
}

void addCalleeSets(const IlFunction& function, std::vector<ReadWriteSets>& sets) {
  ReadWriteSets& own = sets[function.index];
  std::vector<bool> reached(sets.size());
  for (std::vector<IlFunction*> pending = function.callees; !pending.empty();) {
    const IlFunction& callee = *pending.back();
    pending.pop_back();
    if (reached[callee.index]) continue;
    reached[callee.index] = true;
    // Taking body sets, not the growing full ones, makes the result independent of the order of
    // functions.
    uniteSorted(own.allReads, sets[callee.index].bodyReads);
    uniteSorted(own.allWrites, sets[callee.index].bodyWrites);
    pending.insert(pending.end(), callee.callees.begin(), callee.callees.end());
  }
  // The walk starts from the callees, so the function itself is marked only when a chain of calls
  // leads back to it.
  own.isRecursive = reached[function.index];
}

}  // namespace

void solveProgramDataflow(IlProgram& program) {
  for (IlFunction& function : program.functions) function.mustWritten.clear();
  // A callee later in the list may still have an incomplete set, so rounds repeat until none
  // grows.
  for (bool changed = true; changed;) {
    changed = false;
    for (IlFunction& function : program.functions) {
      if (function.isMainFunction()) continue;
      changed |= uniteSorted(function.mustWritten, writtenOnEveryPath(program, function));
    }
  }
}

std::vector<ReadWriteSets> computeReadWriteSets(const IlProgram& program) {
  std::vector<ReadWriteSets> sets;
  for (const IlFunction& function : program.functions) sets.push_back(computeBodySets(function));
  for (const IlFunction& function : program.functions) addCalleeSets(function, sets);
  return sets;
}

}  // namespace norl3d
