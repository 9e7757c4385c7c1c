/*
 * Walks each block forwards, once registers are final, and looks for reloads whose data is still
 * at hand. One table records which home register each flag equals, the other which scratch row
 * each register equals. A reload that they can answer is dropped or becomes a copy. Each
 * instruction that stays then updates the tables, so every decision rests on the state just before
 * the reload.
 */
#include <numeric>

#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/regalloc/spill_code.h"

namespace norl3d {
namespace {

constexpr u32 NOTHING = ~0u;

class ReloadEliminator {
 public:
  ReloadEliminator(const IlProgram& program, u32 registers, u32 flagRegisters)
      : program_(program), flagHolds_(flagRegisters), slotHeld_(registers) {}

  void eliminateBlockReloads(IlFunction& function, IlBlock& block) {
    // Knowledge ends at the block's edge, because control may arrive from blocks that left
    // different contents in the registers.
    forgetAll();
    for (IlInstruction*& instruction : block.instructions) {
      const IlInstruction& original = *instruction;
      if (hasOpcode(original, MoveOpcode::REGTOFLAG)) {
        instruction = replaceFlagRestore(function, *instruction, function.isDivergent(block));
      } else if (hasOpcode(original, MoveOpcode::READBLOCKSCRATCHREG_FILL_I)) {
        instruction = replaceFill(function, *instruction);
      }
      // The tables follow the original reload even if a copy took its place, since the destination
      // ends up with the same data. A dropped reload needs no update: its destination matched
      // already.
      if (instruction) track(original);
    }
    std::erase(block.instructions, nullptr);
  }

 private:
  void forgetAll() {
    std::ranges::fill(flagHolds_, NOTHING);
    std::ranges::fill(slotHeld_, NOTHING);
  }

  // These two return what takes the reload's place: itself, a copy, or nothing.

  // COPYFLAG would also overwrite the bits of waiting channels.
  IlInstruction* replaceFlagRestore(IlFunction& function, IlInstruction& restore, bool divergent) const {
    const u32 flag = restore.getDestFlag(0);
    const u32 home = restore.getSourceComponent(0);
    if (flagHolds_[flag] == home) return nullptr;
    const auto holder = std::ranges::find(flagHolds_, home);
    if (holder == flagHolds_.end() || divergent) return &restore;
    return &createFlagCopy(function, program_.executionWidth, flag, static_cast<u32>(holder - flagHolds_.begin()));
  }

  IlInstruction* replaceFill(IlFunction& function, IlInstruction& fill) const {
    const u32 slot = fill.getImmediate(0);
    const u32 to = fill.getDestComponent(0);
    const u32 count = fill.destination(0).span;
    if (holds(to, slot, count)) return nullptr;
    for (u32 from = 0; from + count <= slotHeld_.size(); ++from) {
      // Several registers are copied only between starts of equal parity: a pair may go from 4 to
      // 10, but not from 5 to 10.
      if (!holds(from, slot, count) || (count > 1 && (from ^ to) % 2 != 0)) continue;
      // Like the fill, the copy brings whole registers.
      IlInstruction& copy = createCopy(function, program_.executionWidth, count, to, from);
      copy.setNoMask(true);
      return &copy;
    }
    return &fill;
  }

  bool holds(u32 firstRegister, u32 firstSlot, u32 count) const {
    for (u32 i = 0; i < count; ++i) {
      if (slotHeld_[firstRegister + i] != firstSlot + i) return false;
    }
    return true;
  }

  void hold(std::span<const u32> registers, u32 firstSlot) {
    std::iota(&slotHeld_[registers[0]], &slotHeld_[registers[0]] + registers.size(), firstSlot);
  }

  // Entries for the overwritten registers and flags go first and the instruction's own effect is
  // recorded last; in the other order a reload would erase its own entry.
  void track(const IlInstruction& instruction) {
    if (instruction.isCall()) forgetAll();
    for (const u32 flag : instruction.destinationFlags()) flagHolds_[flag] = NOTHING;
    for (const u32 written : instruction.destinationRegisters()) {
      slotHeld_[written] = NOTHING;
      // A flag no longer equals its saved copy once that register gets new contents.
      std::ranges::replace(flagHolds_, written, NOTHING);
    }

    if (hasOpcode(instruction, MoveOpcode::FLAGTOREG)) {
      flagHolds_[instruction.getSourceFlag(0)] = instruction.getDestComponent(0);
    } else if (hasOpcode(instruction, MoveOpcode::REGTOFLAG)) {
      flagHolds_[instruction.getDestFlag(0)] = instruction.getSourceComponent(0);
    } else if (hasOpcode(instruction, MoveOpcode::READBLOCKSCRATCHREG_FILL_I)) {
      hold(instruction.destinationRegisters(0), instruction.getImmediate(0));
    } else if (hasOpcode(instruction, MoveOpcode::WRITEBLOCKSCRATCHREG_SPILL_I)) {
      const std::span<const u32> data = instruction.sourceRegisters(1);
      const u32 slot = instruction.getImmediate(0);
      // Storing two registers from row 10 makes the old copies of rows 10 and 11 stale, and
      // `NOTHING` minus 10 stays far out of range. This must come before `hold`, whose new entries
      // it would wipe.
      std::ranges::replace_if(
          slotHeld_, [&](u32 held) { return held - slot < data.size(); }, NOTHING);
      hold(data, slot);
    }
  }

  const IlProgram& program_;
  std::vector<u32> flagHolds_;  // by flag register: the register whose saved flag it equals
  std::vector<u32> slotHeld_;   // by register: the scratch row that it equals
};

}  // namespace

void eliminateRedundantReloads(IlProgram& program, u32 registers, u32 flagRegisters) {
  // `slotHeld_` is indexed by register number without a check, so it spans the registers below
  // `baseRegister` too: 8 used and a base of 10 give 10 entries.
  ReloadEliminator eliminator(program, std::max(registers, program.baseRegister), flagRegisters);
  for (IlFunction& function : program.functions) {
    for (IlBlock& block : function.blocks) eliminator.eliminateBlockReloads(function, block);
  }
}

}  // namespace norl3d
