#pragma once

#include "norl3d/core/ref_object.h"
#include "norl3d/core/swizzle.h"
#include "norl3d/mlib/slot_array.h"

namespace norl3d {

// Which outputs of the geometry stage go to which stream-output target.
class StreamOutputDeclaration : public RefObject {
 public:
  static constexpr u32 TARGET_COUNT = 4;
  static constexpr u32 NO_REGISTER = ~0u;  // the entry is a gap in the target

  struct Entry {
    u32 target;
    u32 outputRegister;
    ChannelMask componentMask;
    bool isSet;

    bool hasRegister() const { return outputRegister != NO_REGISTER; }
    u32 getByteSize() const { return channelCount(componentMask) * static_cast<u32>(sizeof(u32)); }
  };

  static Status create(u32 entryCount, u32 stride, RefPtr<StreamOutputDeclaration>& out) {
    return createObject<StreamOutputDeclaration>(out, entryCount, stride);
  }

  StreamOutputDeclaration(u32 entryCount, u32 stride) : entryCount_(entryCount), stride_(stride) {}
  Status init();

  // Changes nothing when the index or the target is out of range.
  Status setEntry(u32 index, u32 target, u32 outputRegister, u32 componentMask);

  // Null when the index is out of range. An entry that was never set is all zero.
  const Entry* getEntry(u32 index) const { return index < entryCount_ ? entries_.begin() + index : nullptr; }
  u32 getEntryCount() const { return entryCount_; }
  u32 getStride() const { return stride_; }

  // These count only entries that have been set.
  u32 getRegisterEntryCount() const { return registerEntryCount_; }
  bool usesTarget(u32 target) const { return target < TARGET_COUNT && (usedTargets_ >> target & 1) != 0; }
  u32 getTargetCount() const { return static_cast<u32>(std::popcount(usedTargets_)); }
  bool usesOnlyTargetZero() const { return usedTargets_ == 1; }

 private:
  SlotArray<Entry> entries_;
  const u32 entryCount_;
  const u32 stride_;
  u32 registerEntryCount_ = 0;
  u32 usedTargets_ = 0;
};

}  // namespace norl3d
