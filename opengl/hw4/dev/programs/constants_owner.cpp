/*
 * Finds the register rows a context lacks by comparing change numbers, and notes how each send
 * ended.
 */
#include "opengl/hw4/dev/programs/constants_owner.h"

namespace dev {

u32 ConstantsOwner::rowsLackedBy(const DevContext& context) const {
  const HeldConstants& held = context.dev.heldConstants[stage_];
  if (held.program != name_ || held.change == FAILED_SEND) return ~0u;
  u32 rows = 0;
  // With held.change at 5, a row last changed at 6 is lacking, one at 5 is not.
  for (u32 row = 0; row < ROWS; ++row) rows |= u32{rowChanges_[row] > held.change} << row;
  return rows;
}

void ConstantsOwner::sentTo(DevContext& context) const { context.dev.heldConstants[stage_] = {name_, changes_}; }

void ConstantsOwner::failedToSend(DevContext& context) const {
  context.dev.heldConstants[stage_] = {name_, FAILED_SEND};
}

}  // namespace dev
