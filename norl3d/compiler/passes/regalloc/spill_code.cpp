/*
 * Rewrites the program so that spilled values live in a home outside their old register: scratch
 * rows for registers, general registers for flags. Homes are assigned to all spilled runs first;
 * then each block is rebuilt in a side list, with fills before a reader and stores after a writer.
 * Operands are renumbered in place, so each touched instruction refers to short-lived temporaries.
 * These are recorded, which lets the next colouring cycle rank them apart from ordinary values.
 */
#include "norl3d/compiler/passes/regalloc/spill_code.h"

#include <algorithm>
#include <numeric>

#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/compiler/il/translator.h"
#include "norl3d/compiler/passes/divergence.h"
#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/regalloc/operand_runs.h"

namespace norl3d {
namespace {

class SpillInserter {
 public:
  SpillInserter(IlProgram& program, Translator& translator, u32 valueCount)
      : program_(program), translator_(translator), homes_(valueCount, NO_NUMBER), isWhole_(valueCount) {
    forEachInstruction(program, [this](const IlInstruction& instruction) {
      // One unmasked or whole-register definition is enough to mark a value. The scan runs before
      // any spill code is added, so it sees just the original definitions.
      if (!instruction.isNoMask() && !writesWholeRegisters(instruction)) return;
      for (const u32 value : instruction.destinationRegisters()) isWhole_[value] = true;
    });
  }

  // Scratch rows are never reused within a compile.
  void giveHome(u32 run, const Value& value, PayloadLayout& layout) {
    if (value.kind == ValueKind::FLAG) {
      // These numbers are not entered in `spillTemporaries`, so a later cycle may treat a flag's
      // home as an ordinary spill candidate.
      homes_[run] = program_.takeNumbers(program_.span);
      return;
    }
    // Each part gets its own row, so an operand may start inside a run: with run 20 of length 4
    // and 6 rows taken, values 20 to 23 get rows 6 to 9, and a read of value 22 finds row 8.
    std::iota(&homes_[run], &homes_[run] + value.runLength, layout.getScratchRowTotal());
    layout.spillScratchRows += value.runLength;
  }

  Status run() {
    for (IlFunction& function : program_.functions) {
      function_ = &function;
      for (IlBlock& block : function.blocks) {
        code_.clear();
        for (IlInstruction* instruction : block.instructions) rewrite(*instruction);
        // The swap leaves the old list in `code_`, which is why it is cleared at the start of each
        // block.
        block.instructions.swap(code_);
      }
    }
    return status_;
  }

 private:
  // A reload already made for the current instruction: `count` consecutive numbers from `copy`
  // stand for the values from `value`.
  struct Reload {
    u32 value;
    std::size_t count;
    u32 copy;
  };

  void rewrite(IlInstruction& instruction) {
    reloads_.clear();
    // This has to be asked before the fills, which replace the operands with new numbers that lie
    // beyond the end of `homes_`.
    const bool movesInputs = instruction.isIndirectInputLoad() && readsSpilledInput(instruction);
    forEachSourceRun(instruction, [&](std::span<u32> operand, ValueKind kind) {
      if (homes_[operand[0]] != NO_NUMBER) insertFillBefore(instruction, operand, kind);
    });
    // By now the inputs carry their reloaded numbers, and the new table must be in place before
    // the load that reads it.
    if (movesInputs) rebuildLookupTable(instruction);
    code_.push_back(&instruction);
    forEachDestinationRun(instruction, [&](std::span<u32> operand, ValueKind kind) {
      if (homes_[operand[0]] != NO_NUMBER) insertSpillAfter(instruction, operand, kind);
    });
  }

  static std::span<const u32> inputsOf(const IlInstruction& load) {
    return load.sourceList().subspan(load.source(IlMoveInstruction::FIRST_INPUT_SOURCE).offset);
  }

  bool readsSpilledInput(const IlInstruction& load) const {
    return std::ranges::any_of(inputsOf(load), [this](u32 value) { return homes_[value] != NO_NUMBER; });
  }

  // The table holds the addresses of the inputs' registers, and a reloaded input is in another one.
  void rebuildLookupTable(IlInstruction& load) {
    const std::span<const u32> inputs = inputsOf(load);
    const std::span<u32> tableRegisters = load.sourceRegisters(IlMoveInstruction::LOOKUP_TABLE_SOURCE);
    auto& table = function_->instructions.add<IlMoveInstruction>(MoveOpcode::INPUTLOOKUPTABLE, load.executionWidth(),
                                                                 1u, static_cast<u32>(inputs.size()),
                                                                 static_cast<u32>(tableRegisters.size()));
    std::ranges::copy(inputs, table.sourceList().begin());
    // Renumbering also changes the load's own table operand, so the load reads this table and the
    // earlier one keeps its registers.
    table.setDestination(0, renumber(tableRegisters));
    code_.push_back(&table);
  }

  // Overwrites the operand with fresh consecutive numbers, for example {22, 23} with {90, 91}.
  // Callers must therefore fetch the old value or its home beforehand.
  u32 renumber(std::span<u32> operand) {
    std::iota(operand.begin(), operand.end(), program_.takeNumbers(static_cast<u32>(operand.size())));
    program_.spillTemporaries.insert(program_.spillTemporaries.end(), operand.begin(), operand.end());
    return operand[0];
  }

  void insertFillBefore(const IlInstruction& reader, std::span<u32> operand, ValueKind kind) {
    const u32 value = operand[0];
    for (const Reload& reload : reloads_) {
      // Two sources that read the same stretch share one reload. A stretch of another length gets
      // its own, even if it starts at the same value.
      if (reload.value == value && reload.count == operand.size()) {
        std::iota(operand.begin(), operand.end(), reload.copy);
        return;
      }
    }
    const u32 copy = renumber(operand);
    reloads_.push_back({value, operand.size(), copy});
    if (kind == ValueKind::FLAG) {
      code_.push_back(&createFlagRestore(program_, *function_, copy, homes_[value]));
      return;
    }
    IlInstruction* fill = nullptr;
    const u32 count = static_cast<u32>(operand.size());
    // The fill takes over the reader's flags, and drops the channel mask for whole values, whose
    // data would otherwise arrive in part.
    const IlFlags flags = reader.flags() | (isWhole_[value] ? IL_NO_MASK : 0);
    // A failure is remembered while the rewrite goes on, and `run` returns the first one at the
    // end.
    status_.keepFirstFailure(translator_.buildFill(function_->instructions, flags, copy, count, homes_[value], fill));
    if (fill) code_.push_back(fill);
  }

  // The store runs under the writer's mask, so that it leaves alone what other channels have stored.
  void insertSpillAfter(const IlInstruction& writer, std::span<u32> operand, ValueKind kind) {
    const u32 home = homes_[operand[0]];
    const u32 result = renumber(operand);
    // The result has its new number by now, so the old value is gone from this instruction even
    // without a store.
    if (writer.isInitRegister()) return;  // there is nothing to save
    if (kind == ValueKind::FLAG) {
      code_.push_back(&createFlagSave(program_, *function_, home, result));
      return;
    }
    const IlFlags flags = writer.flags() | (writesWholeRegisters(writer) ? IL_NO_MASK : 0);
    IlInstruction* spill = nullptr;
    const u32 count = static_cast<u32>(operand.size());
    status_.keepFirstFailure(translator_.buildSpill(function_->instructions, flags, result, count, home, spill));
    if (spill) code_.push_back(spill);
  }

  IlProgram& program_;
  Translator& translator_;
  std::vector<u32> homes_;     // by spilled value: its scratch row, or the first register that holds its flag
  std::vector<bool> isWhole_;  // by value: it is not lane by lane, so its reload must ignore the channel mask
  IlFunction* function_ = nullptr;
  std::vector<IlInstruction*> code_;
  std::vector<Reload> reloads_;  // of the current instruction
  Status status_ = STATUS_OK;
};

}  // namespace

Status insertSpillCode(IlProgram& program, Translator& translator, PayloadLayout& layout, const ValueTable& values,
                       std::span<const u32> spillSet) {
  // The inserter sizes its tables by the existing values, so it is built before flag homes take
  // new numbers. All homes must be known before `run`, which leaves values without one untouched.
  SpillInserter inserter(program, translator, values.size());
  for (const u32 run : spillSet) inserter.giveHome(run, values[run], layout);
  return inserter.run();
}

}  // namespace norl3d
