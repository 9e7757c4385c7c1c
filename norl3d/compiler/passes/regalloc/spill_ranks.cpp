#include "norl3d/compiler/passes/regalloc/spill_ranks.h"

#include <algorithm>

#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/sparse_index_set.h"

namespace norl3d {
namespace {

// Spilling a value frees its register only between the points where other values die. A segment is a stretch of a
// block in which no value dies, so a value that is defined and read within one segment gains nothing from a spill.
class SpillRanker {
 public:
  explicit SpillRanker(u32 valueCount)
      : ranks_(valueCount),
        live_(valueCount),
        crossedBoundary_(valueCount),
        segmentRegisters_(valueCount),
        segmentFlags_(valueCount) {}

  void rankBlock(const IlBlock& block) {
    live_.clear();
    crossedBoundary_.clear();
    for (const u32 value : block.liveOut) {
      live_.insert(value);
      crossedBoundary_.insert(value);
    }
    for (auto at = block.instructions.rbegin(); at != block.instructions.rend(); ++at) {
      const IlInstruction& instruction = **at;
      rank(instruction.destinationRegisters(), instruction.sourceRegisters(), segmentRegisters_);
      rank(instruction.destinationFlags(), instruction.sourceFlags(), segmentFlags_);
    }
    segmentRegisters_.clear();
    segmentFlags_.clear();
  }

  SpillRanks take() { return std::move(ranks_); }

 private:
  void rank(std::span<const u32> written, std::span<const u32> read, SparseIndexSet& segment) {
    for (const u32 value : written) {
      if (!live_.contains(value) || (segment.contains(value) && !crossedBoundary_.contains(value))) {
        ranks_[value] = SpillRank::SHORT_LIVED;
      }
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
    for (const u32 value : segment.members()) crossedBoundary_.insert(value);
    segment.clear();
  }

  SpillRanks ranks_;
  SparseIndexSet live_;
  SparseIndexSet crossedBoundary_;  // read in a later segment, or after the block
  SparseIndexSet segmentRegisters_;
  SparseIndexSet segmentFlags_;
};

}  // namespace

SpillRanks rankSpillCandidates(const IlProgram& program) {
  SpillRanker ranker(program.numberCount);
  forEachBlock(program, [&](const IlBlock& block) { ranker.rankBlock(block); });
  SpillRanks ranks = ranker.take();
  for (const u32 value : program.spillTemporaries) ranks[value] = SpillRank::SPILL_TEMPORARY;
  return ranks;
}

}  // namespace norl3d
