#pragma once

#include <new>
#include <utility>
#include <vector>

#include "norl3d/compiler/il/il_arena.h"
#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

// Makes and owns the instructions of one function, in the order in which they were added. An instruction that a pass
// has unlinked from its block stays here, so pointers to it remain valid until the list dies.
class IlInstructionList {
 public:
  IlInstructionList() = default;
  IlInstructionList(const IlInstructionList&) = delete;
  IlInstructionList& operator=(const IlInstructionList&) = delete;
  ~IlInstructionList() {
    for (IlInstruction* instruction : instructions_) instruction->~IlInstruction();
  }

  // Appends a new instruction; the arguments are those of the kind's constructor after the arena. Throws
  // std::bad_alloc, and leaves the list as it was.
  template <typename Kind, typename... Args>
  Kind& add(Args&&... args) {
    static_assert(alignof(Kind) <= IlArena::ALIGNMENT);
    if (instructions_.size() == instructions_.capacity()) instructions_.reserve(2 * size() + FIRST_CAPACITY);
    Kind* instruction = new (arena_.allocate(sizeof(Kind))) Kind(arena_, std::forward<Args>(args)...);
    instructions_.push_back(instruction);
    if (!instruction->isWellFormed()) noteStatus(STATUS_INVALID);
    return *instruction;
  }

  // The first failure of whoever fills the list; STATUS_INVALID when a kind has refused an operation.
  Status status() const { return status_; }
  void noteStatus(Status status) { status_.keepFirstFailure(status); }

  u32 size() const { return static_cast<u32>(instructions_.size()); }
  bool empty() const { return instructions_.empty(); }
  IlInstruction& operator[](u32 i) const { return *instructions_[i]; }
  IlInstruction& back() const { return *instructions_.back(); }
  auto begin() const { return instructions_.begin(); }
  auto end() const { return instructions_.end(); }

 private:
  static constexpr u32 FIRST_CAPACITY = 64;

  IlArena arena_;
  std::vector<IlInstruction*> instructions_;
  Status status_ = STATUS_OK;
};

}  // namespace norl3d
