#include "norl3d/compiler/passes/regalloc/spill_costs.h"

#include <algorithm>

#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/sparse_index_set.h"

namespace norl3d {
namespace {

constexpr float STORE_COST = 2;
constexpr float RELOAD_COST = 2;

// A spilled value takes a store for each definition, and a reload for each segment in which it is read. A segment is
// a stretch of a block in which no value dies, so that nothing is gained by giving the register up in between.
class SpillCostCounter {
 public:
  explicit SpillCostCounter(u32 valueCount)
      : result_{std::vector<float>(valueCount), std::vector<SpillRank>(valueCount)},
        live_(valueCount),
        crossedBoundary_(valueCount),
        segmentRegisters_(valueCount),
        segmentFlags_(valueCount) {}

  void countBlock(const IlBlock& block, bool isEntry) {
    live_.clear();
    crossedBoundary_.clear();
    for (const u32 value : block.liveOut) {
      live_.insert(value);
      crossedBoundary_.insert(value);
    }
    for (auto at = block.instructions.rbegin(); at != block.instructions.rend(); ++at) {
      const IlInstruction& instruction = **at;
      count(instruction.destinationRegisters(), instruction.sourceRegisters(), segmentRegisters_);
      count(instruction.destinationFlags(), instruction.sourceFlags(), segmentFlags_);
    }
    closeSegment(segmentRegisters_);
    closeSegment(segmentFlags_);
    if (!isEntry) return;
    for (const u32 input : live_.members()) result_.costs[input] += STORE_COST;
  }

  SpillCosts take() { return std::move(result_); }

 private:
  void count(std::span<const u32> written, std::span<const u32> read, SparseIndexSet& segment) {
    for (const u32 value : written) {
      if (!live_.contains(value) || (segment.contains(value) && !crossedBoundary_.contains(value))) {
        result_.ranks[value] = SpillRank::SHORT_LIVED;
      }
      result_.costs[value] += STORE_COST;
    }
    if (std::ranges::any_of(read, [this](u32 value) { return !live_.contains(value); })) closeSegment(segment);
    for (const u32 value : written) {
      segment.erase(value);
      live_.erase(value);
    }
    for (const u32 value : read) {
      segment.insert(value);
      live_.insert(value);
    }
  }

  void closeSegment(SparseIndexSet& segment) {
    for (const u32 value : segment.members()) {
      result_.costs[value] += RELOAD_COST;
      crossedBoundary_.insert(value);
    }
    segment.clear();
  }

  SpillCosts result_;
  SparseIndexSet live_;
  SparseIndexSet crossedBoundary_;  // read in a later segment, or after the block
  SparseIndexSet segmentRegisters_;
  SparseIndexSet segmentFlags_;
};

}  // namespace

SpillCosts computeSpillCosts(const IlProgram& program) {
  SpillCostCounter counter(program.numberCount);
  for (const IlFunction& function : program.functions) {
    for (const IlBlock& block : function.blocks) counter.countBlock(block, &block == &function.entryBlock());
  }
  SpillCosts costs = counter.take();
  for (const u32 value : program.spillTemporaries) costs.ranks[value] = SpillRank::SPILL_TEMPORARY;
  return costs;
}

}  // namespace norl3d
