#pragma once

#include <array>

#include "norl3d/core/shader_enums.h"
#include "norl3d/core/status.h"
#include "norl3d/core/swizzle.h"
#include "norl3d/mlib/bit_set.h"
#include "norl3d/mlib/slot_array.h"

namespace norl3d {

// Which indices of one register file a program uses. Indices at or above the capacity are ignored throughout.
// A range-for visits the used indices in rising order.
class RegisterUsageSet {
 public:
  class Iterator {
   public:
    Iterator(const RegisterUsageSet& set, u32 index) : set_(&set), index_(index) { skipUnused(); }
    u32 operator*() const { return index_; }
    Iterator& operator++() {
      ++index_;
      skipUnused();
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    void skipUnused() {
      while (index_ < set_->getExtent() && !set_->isUsed(index_)) ++index_;
    }

    const RegisterUsageSet* set_;
    u32 index_;
  };

  Status init(u32 capacity);

  void markUsed(u32 index);
  void markUnused(u32 index);
  bool isUsed(u32 index) const { return used_.test(index); }

  // The capacity when everything from `from` on is used.
  u32 findFirstUnused(u32 from = 0) const;

  u32 getCapacity() const { return capacity_; }
  u32 getUsedCount() const { return usedCount_; }
  u32 getHighestIndex() const { return highestIndex_; }  // zero for an empty set
  u32 getExtent() const { return usedCount_ == 0 ? 0 : highestIndex_ + 1; }

  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, getExtent()}; }

  // Gives back the room above the highest index. A set that was trimmed while empty stays empty.
  void trim();

  // Becomes a copy of `other`; false, and unchanged, when memory runs out.
  [[nodiscard]] bool copyFrom(const RegisterUsageSet& other);
  bool operator==(const RegisterUsageSet&) const = default;

 protected:
  bool accepts(u32 index) const { return index < capacity_ && used_.size() != 0; }

 private:
  BitSet used_;
  u32 highestIndex_ = 0;
  u32 usedCount_ = 0;
  u32 capacity_ = 0;
};

// A usage set with a record for each index. An index that was never given one reads as all zero.
template <typename Record>
class RecordUsageSet : public RegisterUsageSet {
 public:
  Status init(u32 capacity) {
    RETURN_IF_FAILED(RegisterUsageSet::init(capacity));
    return okIfAllocated(records_.resize(capacity));
  }

  Record operator[](u32 index) const { return records_.getAt(index); }

  void markUsed(u32 index, const Record& record) {
    if (setRecord(index, record)) RegisterUsageSet::markUsed(index);
  }
  void markUnused(u32 index) {
    setRecord(index, Record{});
    RegisterUsageSet::markUnused(index);
  }

  void trim() {
    RegisterUsageSet::trim();
    if (getExtent() == 0) records_.clear();
    records_.truncate(getExtent());
  }

  // Becomes a copy of `other`; false, and unchanged but for the used indices, when memory runs out.
  [[nodiscard]] bool copyFrom(const RecordUsageSet& other) {
    return RegisterUsageSet::copyFrom(other) && records_.copyItemsFrom(other.records_);
  }
  bool operator==(const RecordUsageSet&) const = default;

 protected:
  bool setRecord(u32 index, const Record& record) { return accepts(index) && records_.setAt(index, record); }

 private:
  SlotArray<Record> records_;
};

// The temporary arrays of a program; the record is the array's length in registers.
using TempArrayUsageSet = RecordUsageSet<u32>;

struct ResourceDeclaration {
  ResourceDimension dimension;
  u8 returnType;  // three bits that the writer chooses; the compiler does not read them

  bool operator==(const ResourceDeclaration&) const = default;
};

class ResourceUsageSet : public RecordUsageSet<ResourceDeclaration> {
 public:
  ResourceDimension getType(u32 index) const { return (*this)[index].dimension; }
};

// What one input or output register carries, channel by channel.
struct Declaration {
  ChannelMask mask;
  InterpolationMode mode;  // fragment inputs only
  bool indexed;            // lies in a range that the program indexes at run time
  std::array<DeclarationKind, CHANNEL_COUNT> kinds;
  std::array<u8, CHANNEL_COUNT> semantics;

  // The declared channels that are of this kind.
  ChannelMask channelsOf(DeclarationKind kind) const;
  bool has(DeclarationKind kind) const { return channelsOf(kind) != 0; }

  bool operator==(const Declaration&) const = default;
};

// The inputs or the outputs of a program.
class DeclarationSet : public RecordUsageSet<Declaration> {
 public:
  // Adds the channels in `mask` to a register; channels declared before stay as they are.
  void declare(u32 index, DeclarationKind kind, u32 semantic, u32 mask,
               InterpolationMode mode = InterpolationMode::NONE);

  ChannelMask getComponentMask(u32 index) const { return (*this)[index].mask; }
  DeclarationKind getComponentKind(u32 index, u32 channel) const { return (*this)[index].kinds[channel]; }
  u32 getSemanticIndex(u32 index, u32 channel) const { return (*this)[index].semantics[channel]; }
  bool isIndexed(u32 index) const { return (*this)[index].indexed; }
  bool declares(DeclarationKind kind) const;

  // The indexed range always counts from register 0.
  bool hasRangeFlag() const { return flaggedCount_ != 0; }
  u32 getRangeHigh() const { return rangeHigh_; }

  // Flags the registers `first` to `last`, both included, as indexed.
  void markRange(u32 first, u32 last);

  [[nodiscard]] bool copyFrom(const DeclarationSet& other) {
    if (!RecordUsageSet::copyFrom(other)) return false;
    flaggedCount_ = other.flaggedCount_;
    rangeHigh_ = other.rangeHigh_;
    return true;
  }
  bool operator==(const DeclarationSet&) const = default;

 protected:
  u32 flaggedCount_ = 0;
  u32 rangeHigh_ = 0;
};

class InputUsageSet : public DeclarationSet {
 public:
  // Only the flagged inputs need room in scratch memory.
  u32 getRangeCount() const { return flaggedCount_; }
};

class OutputUsageSet : public DeclarationSet {
 public:
  // Every output up to the last flagged one has its row in scratch memory.
  u32 getRangeCount() const { return hasRangeFlag() ? rangeHigh_ + 1 : 0; }
};

}  // namespace norl3d
