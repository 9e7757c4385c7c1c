#pragma once

#include <span>
#include <vector>

#include "platform/types.h"

namespace norl3d {

class IlInstruction;

// For each register or flag number of a program in single-assignment form, the instruction that defines it and those
// that read it. It grows as numbers are recorded, and owns no instruction.
class UseDefChain {
 public:
  // Forgets everything and makes room for `count` numbers.
  void resize(u32 count);

  void setDefinition(u32 reg, IlInstruction& instruction) { grownEntry(reg).definition = &instruction; }
  void clearDefinition(u32 reg) { grownEntry(reg).definition = nullptr; }
  IlInstruction* getDefinition(u32 reg) const { return reg < entries_.size() ? entries_[reg].definition : nullptr; }

  // False when the instruction is a user already, or was none.
  bool addUse(u32 reg, IlInstruction& instruction);
  bool removeUse(u32 reg, const IlInstruction& instruction);
  bool isUse(u32 reg, const IlInstruction& instruction) const;
  u32 useCount(u32 reg) const { return static_cast<u32>(users(reg).size()); }
  // User 0 is the one added last. Null past the last user.
  IlInstruction* getUse(u32 reg, u32 k) const;
  // Oldest first.
  std::span<IlInstruction* const> users(u32 reg) const;

  // Record or forget all the registers of one instruction.
  void addInstruction(IlInstruction& instruction);
  void removeInstruction(const IlInstruction& instruction);

  // Every recorded definer writes its number and every recorded user reads it.
  bool verify() const;

 private:
  struct Entry {
    IlInstruction* definition = nullptr;
    std::vector<IlInstruction*> users;
  };

  Entry& grownEntry(u32 reg);

  std::vector<Entry> entries_;
};

}  // namespace norl3d
