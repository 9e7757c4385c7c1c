#include "norl3d/compiler/passes/regalloc/colouring.h"

#include <functional>
#include <numeric>

#include "norl3d/compiler/passes/il_block.h"
#include "norl3d/compiler/passes/sparse_index_set.h"

namespace norl3d {
namespace {

// The runs that may not find room, smallest weighted degree first.
//
// Degrees only fall, and mostly those of long-lived runs, which are far from the smallest. So only the runs below a
// threshold are kept in order, and the threshold is raised when none is left.
class DegreeQueue {
 public:
  explicit DegreeQueue(u32 valueCount) : degrees_(valueCount, ABSENT) {}

  bool isEmpty() const { return count_ == 0; }

  void insert(u32 run, u32 degree) {
    degrees_[run] = degree;
    members_.push_back(run);
    ++count_;
  }

  // Answers whether the run has fallen below `limit`, which takes it out of the queue.
  bool lower(u32 run, u32 amount, u32 limit) {
    const u32 degree = degrees_[run] -= amount;
    if (degree >= std::max(threshold_, limit)) [[likely]]
      return false;
    if (degree >= limit) {
      push(run);
      return false;
    }
    erase(run);
    return true;
  }

  u32 takeSmallest() {
    for (;;) {
      if (heap_.empty()) raiseThreshold();
      std::ranges::pop_heap(heap_, std::greater{});
      const Entry entry = heap_.back();
      heap_.pop_back();
      const u32 run = static_cast<u32>(entry);
      if (entry != entryOf(run)) continue;  // from before its degree last fell
      erase(run);
      return run;
    }
  }

 private:
  using Entry = u64;  // the degree above the run

  // A run that is not in the queue can be lowered like any other, without ever getting near a real degree.
  static constexpr u32 ABSENT = ~0u;
  static constexpr u32 HIGHEST_DEGREE = ABSENT / 2;

  Entry entryOf(u32 run) const { return u64{degrees_[run]} << 32 | run; }

  void push(u32 run) {
    heap_.push_back(entryOf(run));
    std::ranges::push_heap(heap_, std::greater{});
  }

  void erase(u32 run) {
    degrees_[run] = ABSENT;
    --count_;
  }

  void raiseThreshold() {
    std::erase_if(members_, [this](u32 run) { return degrees_[run] > HIGHEST_DEGREE; });
    u32 smallest = HIGHEST_DEGREE;
    for (const u32 run : members_) smallest = std::min(smallest, degrees_[run]);
    threshold_ = smallest + smallest / 8 + 1;
    for (const u32 run : members_) {
      if (degrees_[run] < threshold_) push(run);
    }
  }

  std::vector<u32> degrees_;  // by run
  std::vector<u32> members_;  // and some former ones
  std::vector<Entry> heap_;
  u32 threshold_ = 0;
  u32 count_ = 0;
};

class Colourer {
 public:
  Colourer(const InterferenceGraph& graph, const SpillRanks& ranks, u32 registers, u32 flagRegisters)
      : graph_(graph),
        values_(graph.values()),
        ranks_(ranks),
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

  SpillRank rankOf(u32 run) const { return std::ranges::min(std::span(ranks_).subspan(run, values_[run].runLength)); }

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
      if (lowDegree_.isEmpty()) lowDegree_.insert(highDegree_.takeSmallest());
      const u32 run = lowDegree_.members().front();
      lowDegree_.erase(run);
      simplified_.push_back(run);
      if (!highDegree_.isEmpty()) values_.forEachPartOfRun(run, [this](u32 part) { removeFromNeighbors(part); });
    }
  }

  void removeFromNeighbors(u32 part) {
    const u32 limit = limitOf(part);
    for (const u32 neighbor : graph_.neighbors(part)) {
      const u32 run = values_[neighbor].runBase;
      if (highDegree_.lower(run, graph_.weight(part, neighbor), limit)) lowDegree_.insert(run);
    }
  }

  // Spill temporaries go before all else: were they crowded out, spilling would make no progress.
  void select() {
    result_.registerMap.assign(values_.size(), NO_NUMBER);
    values_.forEachRun([this](u32 run) {
      if (values_.isPayload(run)) assign(run, run);
    });

    for (const u32 run : spillTemporaries_) {
      if (!tryAssignRegisters(run)) noteShortage(run);
    }
    for (const u32 run : shortLived_) {
      if (!tryAssignRegisters(run)) spill(run);
    }
    for (auto run = simplified_.rbegin(); run != simplified_.rend(); ++run) {
      if (!tryAssignRegisters(*run)) spill(*run);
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

    std::ranges::fill(blockedOffsets_, 0);
    values_.forEachPartOfRun(run, [&](u32 part) { blockNeighborsOf(part, part - run); });
    const u32 alignmentMask = ValueTable::alignmentOf(length) - 1;
    for (u32 base = 0; base + length <= limit; ++base) {
      u32 fitting = 0;
      while (fitting < length && (blockedOffsets_[base + fitting] & offsetBit(fitting)) == 0) ++fitting;
      if (fitting < length || (base & alignmentMask) != 0) continue;
      assign(run, base);
      return true;
    }
    return false;
  }

  // Offsets that share a bit only make a very long run look harder to place than it is.
  static u16 offsetBit(u32 offset) { return static_cast<u16>(1u << offset % 16); }

  void blockNeighborsOf(u32 part, u32 offset) {
    u16 offsets = 0;
    for (u32 i = 0; i < values_[part].partLength; ++i) offsets |= offsetBit(offset + i);
    for (const u32 neighbor : graph_.neighbors(part)) {
      const Placement taken = placements_[neighbor];
      blockedOffsets_[taken.first] |= offsets;
      blockedOffsets_[taken.last] |= offsets;
      for (u32 inner = taken.first + 1; inner < taken.last; ++inner) blockedOffsets_[inner] |= offsets;
    }
  }

  void assign(u32 run, u32 base) {
    std::iota(&result_.registerMap[run], &result_.registerMap[run] + values_[run].runLength, base);
    values_.forEachPartOfRun(run, [&](u32 part) {
      const u32 first = base + part - run;
      placements_[part] = {std::min(first, nowhere_), std::min(first + values_[part].partLength - 1, nowhere_)};
    });
  }

  struct Placement {
    u32 first;
    u32 last;
  };

  const InterferenceGraph& graph_;
  const ValueTable& values_;
  const SpillRanks& ranks_;
  const u32 registers_;
  const u32 flagRegisters_;
  SparseIndexSet lowDegree_;
  DegreeQueue highDegree_;
  std::vector<u32> spillTemporaries_;
  std::vector<u32> shortLived_;
  std::vector<u32> simplified_;
  const u32 nowhere_ = std::max(registers_, flagRegisters_);                 // the register of what has none yet
  std::vector<Placement> placements_{values_.size(), {nowhere_, nowhere_}};  // by part
  // By register: the offsets into the run being placed that must not come to lie there.
  std::vector<u16> blockedOffsets_ = std::vector<u16>(nowhere_ + 1);
  Colouring result_;
};

}  // namespace

Colouring colourValues(const InterferenceGraph& graph, const SpillRanks& ranks, u32 registers, u32 flagRegisters) {
  return Colourer(graph, ranks, registers, flagRegisters).run();
}

}  // namespace norl3d
