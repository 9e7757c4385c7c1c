#pragma once

#include <vector>

#include "platform/types.h"

namespace norl3d {

enum class ValueKind : u8 { UNUSED, REGISTER, FLAG };

// One register's worth of data, or one flag, as the allocator sees it.
//
// Values that some operand names together form a run, which gets consecutive registers. A run is cut into parts
// wherever an operand starts or ends, so each part lives and dies as a whole: the four channels of a sampler's
// response are one run, yet each frees its registers on its own. Runs and parts are known by their first value.
struct Value {
  u32 runBase = 0;
  u32 partBase = 0;
  u16 runLength = 0;
  u16 partLength = 0;
  ValueKind kind = ValueKind::UNUSED;
};

// The values of one allocation cycle. The first ones are the payload registers, which keep their numbers.
class ValueTable {
 public:
  ValueTable() = default;
  ValueTable(u32 payloadCount, std::vector<Value> values) : payloadCount_(payloadCount), values_(std::move(values)) {}

  u32 size() const { return static_cast<u32>(values_.size()); }
  const Value& operator[](u32 value) const { return values_[value]; }
  bool isPayload(u32 value) const { return value < payloadCount_; }

  // A run starts at a register that has no bit in common with this less one. Two-register operands must be even.
  static u32 alignmentOf(u32 runLength) {
    constexpr u32 LONGEST_PAIR_ALIGNED_RUN = 10;
    if (runLength > LONGEST_PAIR_ALIGNED_RUN) return runLength;
    return runLength % 2 == 0 ? 2 : 1;
  }

  // Whether `value` ends up at a multiple of `alignment` wherever its run is put.
  bool isAligned(u32 value, u32 alignment) const {
    if (isPayload(value)) return value % alignment == 0;
    const Value& entry = values_[value];
    return alignmentOf(entry.runLength) % alignment == 0 && (value - entry.runBase) % alignment == 0;
  }

  template <typename Visit>
  void forEachRun(Visit&& visit) const {
    for (u32 run = 0; run < size(); run += values_[run].runLength) {
      if (values_[run].kind != ValueKind::UNUSED) visit(run);
    }
  }

  // The parts of `count` values from the start of a part on.
  template <typename Visit>
  void forEachPart(u32 first, u32 count, Visit&& visit) const {
    for (u32 part = first; part < first + count; part += values_[part].partLength) visit(part);
  }
  template <typename Visit>
  void forEachPartOfRun(u32 run, Visit&& visit) const {
    forEachPart(run, values_[run].runLength, visit);
  }

 private:
  u32 payloadCount_ = 0;
  std::vector<Value> values_;
};

}  // namespace norl3d
