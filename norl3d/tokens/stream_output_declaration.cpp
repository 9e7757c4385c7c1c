/*
 * Records stream-output entries and keeps the summary of targets and registers in step with them;
 * init() must provide the entries before setEntry() fills them.
 */
#include "norl3d/tokens/stream_output_declaration.h"

namespace norl3d {

Status StreamOutputDeclaration::init() { return okIfAllocated(entries_.resize(entryCount_)); }

Status StreamOutputDeclaration::setEntry(u32 index, u32 target, u32 outputRegister, u32 componentMask) {
  if (index >= entryCount_ || target >= TARGET_COUNT) return STATUS_INVALID;
  entries_[index] = {target, outputRegister, static_cast<ChannelMask>(componentMask & MASK_XYZW), true};

  // Counted afresh, because the entry may have been set before.
  registerEntryCount_ = usedTargets_ = 0;
  for (const Entry& entry : entries_) {
    if (!entry.isSet) continue;
    // A gap still marks its target as used, but has no register to count.
    usedTargets_ |= 1u << entry.target;
    if (entry.hasRegister()) ++registerEntryCount_;
  }
  return STATUS_OK;
}

}  // namespace norl3d
