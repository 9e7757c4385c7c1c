#include "norl3d/compiler/passes/regalloc/colouring.h"

#include <compare>
#include <utility>

#include "norl3d/compiler/passes/il_block.h"
#include "norl3d/compiler/passes/sparse_index_set.h"

namespace norl3d {
namespace {

// Runs by their weighted degree, smallest first. A degree only ever falls.
class DegreeQueue {
 public:
  explicit DegreeQueue(u32 valueCount) : positions_(valueCount, NO_NUMBER) {}

  bool contains(u32 run) const { return positions_[run] != NO_NUMBER; }
  bool isEmpty() const { return heap_.empty(); }
  u32 smallest() const { return heap_.front().run; }

  void insert(u32 run, u32 degree) {
    heap_.emplace_back();
    siftUp(static_cast<u32>(heap_.size() - 1), {degree, run});
  }

  // Returns the new degree.
  u32 lower(u32 run, u32 amount) {
    const u32 degree = heap_[positions_[run]].degree - amount;
    siftUp(positions_[run], {degree, run});
    return degree;
  }

  // Moves the hole down to a leaf and fills it with the last entry.
  void erase(u32 run) {
    u32 hole = std::exchange(positions_[run], NO_NUMBER);
    const Entry last = heap_.back();
    heap_.pop_back();
    if (hole == heap_.size()) return;
    for (u32 child = 2 * hole + 1; child < heap_.size(); hole = child, child = 2 * hole + 1) {
      if (child + 1 < heap_.size() && heap_[child + 1] < heap_[child]) ++child;
      place(hole, heap_[child]);
    }
    siftUp(hole, last);
  }

 private:
  struct Entry {
    u32 degree;
    u32 run;
    auto operator<=>(const Entry&) const = default;
  };

  void place(u32 position, const Entry& entry) {
    heap_[position] = entry;
    positions_[entry.run] = position;
  }

  void siftUp(u32 position, Entry entry) {
    for (; position > 0 && entry < heap_[(position - 1) / 2]; position = (position - 1) / 2) {
      place(position, heap_[(position - 1) / 2]);
    }
    place(position, entry);
  }

  std::vector<Entry> heap_;
  std::vector<u32> positions_;
};

class Colourer {
 public:
  Colourer(const InterferenceGraph& graph, const SpillCosts& costs, u32 registers, u32 flagRegisters)
      : graph_(graph),
        values_(graph.values()),
        costs_(costs),
        registers_(registers),
        flagRegisters_(flagRegisters),
        lowDegree_(values_.size()),
        highDegree_(values_.size()) {}

  Colouring run() {
    classify();
    simplify();
    select();
    return std::move(result_);
  }

 private:
  u32 limitOf(u32 run) const { return values_[run].kind == ValueKind::FLAG ? flagRegisters_ : registers_; }

  SpillRank rankOf(u32 run) const {
    return std::ranges::min(std::span(costs_.ranks).subspan(run, values_[run].runLength));
  }

  // Forced runs are out of the graph from the start, and count in no degree.
  void classify() {
    std::vector<u32> ordinary;
    std::vector<u8> counts(values_.size());
    values_.forEachRun([&](u32 run) {
      const SpillRank rank = rankOf(run);
      if (rank != SpillRank::ORDINARY) {
        (rank == SpillRank::SPILL_TEMPORARY ? spillTemporaries_ : shortLived_).push_back(run);
        return;
      }
      ordinary.push_back(run);
      std::fill_n(counts.begin() + run, values_[run].runLength, true);
    });
    for (auto run = ordinary.rbegin(); run != ordinary.rend(); ++run) {
      u32 degree = 0;
      values_.forEachPartOfRun(*run, [&](u32 part) {
        for (const u32 neighbor : graph_.neighbors(part)) degree += counts[neighbor] * graph_.weight(part, neighbor);
      });
      if (degree < limitOf(*run)) {
        lowDegree_.insert(*run);
      } else {
        highDegree_.insert(*run, degree);
      }
    }
  }

  // When no run is sure to find room, the one with the smallest degree is the best bet.
  void simplify() {
    while (!lowDegree_.isEmpty() || !highDegree_.isEmpty()) {
      if (lowDegree_.isEmpty()) moveToLowDegree(highDegree_.smallest());
      const u32 run = lowDegree_.members().front();
      lowDegree_.erase(run);
      simplified_.push_back(run);
      if (!highDegree_.isEmpty()) values_.forEachPartOfRun(run, [this](u32 part) { removeFromNeighbors(part); });
    }
  }

  void moveToLowDegree(u32 run) {
    highDegree_.erase(run);
    lowDegree_.insert(run);
  }

  void removeFromNeighbors(u32 part) {
    const u32 limit = limitOf(part);
    for (const u32 neighbor : graph_.neighbors(part)) {
      const u32 run = values_[neighbor].runBase;
      if (highDegree_.contains(run) && highDegree_.lower(run, graph_.weight(part, neighbor)) < limit) {
        moveToLowDegree(run);
      }
    }
  }

  // Spill temporaries go before all else: were they crowded out, spilling would make no progress.
  void select() {
    result_.registerMap.assign(values_.size(), NO_NUMBER);
    for (u32 value = 0; value < values_.size() && values_.isPayload(value); ++value) result_.registerMap[value] = value;

    for (const u32 run : spillTemporaries_) {
      if (!tryAssignRegisters(run)) noteShortage(run);
    }
    for (const u32 run : shortLived_) {
      if (!tryAssignRegisters(run)) spill(run);
    }
    for (auto run = simplified_.rbegin(); run != simplified_.rend(); ++run) {
      const bool cheaperInMemory = costs_.costs[*run] < 0 && !values_.isPayload(*run);
      if (cheaperInMemory || !tryAssignRegisters(*run)) spill(*run);
    }
  }

  void noteShortage(u32 run) {
    (values_[run].kind == ValueKind::FLAG ? result_.flagOverflow : result_.needMoreRegisters) = true;
  }

  void spill(u32 run) {
    noteShortage(run);
    result_.spillSet.push_back(run);
  }

  bool tryAssignRegisters(u32 run) {
    if (values_.isPayload(run)) return true;
    const u32 length = values_[run].runLength;
    const u32 limit = limitOf(run);
    if (length > limit) return false;

    blockedBases_.assign(limit - length + 1, false);
    values_.forEachPartOfRun(run, [&](u32 part) { blockBases(part, part - run); });
    const u32 alignmentMask = ValueTable::alignmentOf(length) - 1;
    for (u32 base = 0; base < blockedBases_.size(); ++base) {
      if (blockedBases_[base] || (base & alignmentMask) != 0) continue;
      for (u32 i = 0; i < length; ++i) result_.registerMap[run + i] = base + i;
      return true;
    }
    return false;
  }

  // Blocks the bases at which `part`, lying `offset` into its run, would overlap a neighbour.
  void blockBases(u32 part, u32 offset) {
    const u32 lastOffset = offset + values_[part].partLength - 1;
    const std::span<u8> blocked = blockedBases_;
    for (const u32 neighbor : graph_.neighbors(part)) {
      const u32 taken = result_.registerMap[neighbor];
      if (taken == NO_NUMBER) continue;
      // Bases below 0 wrap round to far beyond the end.
      const u32 end = taken + values_[neighbor].partLength - offset;
      for (u32 base = taken - lastOffset; base != end; ++base) {
        if (base < blocked.size()) blocked[base] = true;
      }
    }
  }

  const InterferenceGraph& graph_;
  const ValueTable& values_;
  const SpillCosts& costs_;
  const u32 registers_;
  const u32 flagRegisters_;
  SparseIndexSet lowDegree_;
  DegreeQueue highDegree_;
  std::vector<u32> spillTemporaries_;
  std::vector<u32> shortLived_;
  std::vector<u32> simplified_;
  std::vector<u8> blockedBases_;
  Colouring result_;
};

}  // namespace

Colouring colourValues(const InterferenceGraph& graph, const SpillCosts& costs, u32 registers, u32 flagRegisters) {
  return Colourer(graph, costs, registers, flagRegisters).run();
}

}  // namespace norl3d
