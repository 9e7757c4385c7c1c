#pragma once

#include <array>
#include <atomic>

#include "norl3d/mlib/set_bits.h"
#include "norl3d/tokens/component_map.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/programs/constant_buffer.h"

namespace dev {

// Decides, for the programs of every kind, ARB and GLSL alike, what a context must be sent before it draws.
//
// A stage's constant registers are shared by every program of a context that runs in that stage, and the chip keeps
// what was sent last; a program's constant buffer is bound in one context at a time. Each context notes for each stage
// whose values its registers hold and as of which of that program's changes (HeldConstants). A program numbers its
// changes and notes the last change of each register row, so that a context which shares it is sent only the rows
// that have changed since it was last sent any, and a context whose registers another program has had since is sent
// them all. The program's name, unlike the address of a deleted program, is never given twice.
class ConstantsOwner {
 public:
  static constexpr u32 ROWS = norl3d::PUSHED_CONSTANT_COUNT;

  explicit ConstantsOwner(norl3d::ShaderStage stage) : stage_(stage), buffer_(stage) {}
  ConstantsOwner(const ConstantsOwner&) = delete;
  ConstantsOwner& operator=(const ConstantsOwner&) = delete;

  ProgramConstantBuffer& buffer() { return buffer_; }
  const ProgramConstantBuffer& buffer() const { return buffer_; }

  // Every value is another now, in every context: the program has been loaded anew, or laid out again.
  void renew() { name_ = ++lastName_; }
  // A register row has a new value, which the other contexts lack.
  void changeRow(u32 row) {
    rowChanges_[row] = ++changes_;
    changedRows_ |= 1u << row;
  }

  // Whether the context has every value: its registers hold the program's values as they are now, and it has the
  // buffer bound.
  bool isHeldBy(const DevContext& context) const {
    const HeldConstants& held = context.dev.heldConstants[stage_];
    return held.program == name_ && held.change == changes_ && buffer_.isBoundIn(context);
  }
  // The register rows that the context lacks: all of them when its registers hold another program's values, or those
  // of a send that failed; otherwise those that have changed since it was sent any, of which there are few.
  u32 rowsLackedBy(const DevContext& context) const {
    const HeldConstants& held = context.dev.heldConstants[stage_];
    if (held.program != name_ || held.change == FAILED_SEND) return ~0u;
    if (held.change == changes_) return 0;
    u32 rows = 0;
    for (const u32 row : norl3d::SetBits(changedRows_)) rows |= u32{rowChanges_[row] > held.change} << row;
    return rows;
  }
  // Whether the last send to the context failed, which leaves it lacking every row.
  bool failedIn(const DevContext& context) const {
    const HeldConstants& held = context.dev.heldConstants[stage_];
    return held.program == name_ && held.change == FAILED_SEND;
  }

  // After the context has been sent every row that it lacked, and has bound the buffer.
  void sentTo(DevContext& context) const { context.dev.heldConstants[stage_] = {name_, changes_}; }
  // After a send to the context has failed.
  void failedToSend(DevContext& context) const { context.dev.heldConstants[stage_] = {name_, FAILED_SEND}; }

 private:
  static constexpr u64 FAILED_SEND = ~u64{0};  // a change that no program reaches

  static inline std::atomic<u64> lastName_{0};

  norl3d::ShaderStage stage_;
  u64 name_ = ++lastName_;
  u64 changes_ = 0;
  std::array<u64, ROWS> rowChanges_{};
  u32 changedRows_ = 0;  // the rows that have had a change
  ProgramConstantBuffer buffer_;
};

}  // namespace dev
