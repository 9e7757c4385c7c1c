/*
 * Keeps, for each register number, its defining instruction and its readers in a vector indexed by
 * that number. Recording past the end grows the vector, while lookups there find nothing and leave
 * it as it is. Whole instructions are recorded and removed through their own register lists, so
 * remove one before its operands change.
 */
#include "norl3d/compiler/il/use_def_chain.h"

#include <algorithm>

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {
namespace {

bool contains(std::span<const u32> numbers, u32 number) { return std::ranges::find(numbers, number) != numbers.end(); }

}  // namespace

// assign also replaces the entries already there, which vector's resize would keep.
void UseDefChain::resize(u32 count) { entries_.assign(count, {}); }

UseDefChain::Entry& UseDefChain::grownEntry(u32 reg) {
  if (reg >= entries_.size()) entries_.resize(reg + 1);
  return entries_[reg];
}

std::span<IlInstruction* const> UseDefChain::users(u32 reg) const {
  if (reg >= entries_.size()) return {};
  return entries_[reg].users;
}

// Searches from the newest user: a repeat is nearly always the instruction that was just added.
bool UseDefChain::isUse(u32 reg, const IlInstruction& instruction) const {
  const auto list = users(reg);
  return std::find(list.rbegin(), list.rend(), &instruction) != list.rend();
}

bool UseDefChain::addUse(u32 reg, IlInstruction& instruction) {
  if (isUse(reg, instruction)) return false;
  // May reallocate the list, so a span from users(reg) must not be held across an added use.
  grownEntry(reg).users.push_back(&instruction);
  return true;
}

bool UseDefChain::removeUse(u32 reg, const IlInstruction& instruction) {
  // Erasing keeps the order of the remaining users, on which getUse's numbering rests.
  return reg < entries_.size() && std::erase(entries_[reg].users, &instruction) != 0;
}

IlInstruction* UseDefChain::getUse(u32 reg, u32 k) const {
  const auto list = users(reg);
  // With users A, B, C, k = 0 gives index 3 - 1 - 0 = 2, so C, and k = 2 gives A. The bound is
  // tested first because the unsigned subtraction would wrap at k = 3.
  return k < list.size() ? list[list.size() - 1 - k] : nullptr;
}

void UseDefChain::addInstruction(IlInstruction& instruction) {
  for (const u32 reg : instruction.destinationRegisters()) setDefinition(reg, instruction);
  // An instruction that reads a number twice becomes its user once, since addUse refuses repeats.
  for (const u32 reg : instruction.sourceRegisters()) addUse(reg, instruction);
}

void UseDefChain::removeInstruction(const IlInstruction& instruction) {
  for (const u32 reg : instruction.sourceRegisters()) removeUse(reg, instruction);
  for (const u32 reg : instruction.destinationRegisters()) clearDefinition(reg);
}

bool UseDefChain::verify() const {
  for (u32 reg = 0; reg < entries_.size(); ++reg) {
    const Entry& entry = entries_[reg];
    if (entry.definition && !contains(entry.definition->destinationList(), reg)) return false;
    for (const IlInstruction* user : entry.users) {
      if (!contains(user->sourceList(), reg)) return false;
    }
  }
  return true;
}

}  // namespace norl3d
