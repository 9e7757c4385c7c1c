/*
 * Turns batches of interference edges into flat neighbour lists without repeats. Adding an edge
 * stores it once but counts it for both ends; finishing turns the counts into positions, writes
 * both directions and then compacts the lists in place. `listEnds_` changes its meaning on the
 * way, so neighbours can be looked up only after finishing.
 */
#include "norl3d/compiler/passes/regalloc/interference_graph.h"

#include <numeric>

#include "norl3d/compiler/passes/il_block.h"

namespace norl3d {

void InterferenceGraph::addEdges(u32 part, std::span<const u32> others) {
  const Value& value = values_[part];
  const std::size_t begin = added_.size();
  added_.resize(begin + others.size());
  std::size_t end = begin;
  for (const u32 other : others) {
    // Unsigned wrap lets one comparison test both ends of the run: with base 8 and length 3, parts
    // 8 to 10 are skipped, while 7 wraps to a huge number and is kept.
    if (other - value.runBase < value.runLength) continue;
    added_[end++] = other;
    ++listEnds_[other];
  }
  added_.resize(end);
  listEnds_[part] += static_cast<u32>(end - begin);
  batches_.push_back({part, static_cast<u32>(end)});
}

void InterferenceGraph::finish() {
  distributeEdges();
  dropRepeatedEdges();
}

// Each entry of `listEnds_` starts at the beginning of its list and is the end once the list is full.
void InterferenceGraph::distributeEdges() {
  // Lengths 2, 0, 3 become starts 0, 2, 2, which filling advances to ends 2, 2, 5.
  std::exclusive_scan(listEnds_.begin(), listEnds_.end(), listEnds_.begin(), 0u);
  neighbors_.resize(2 * added_.size());
  u32 begin = 0;
  for (const Batch& batch : batches_) {
    const std::span<const u32> others = std::span(added_).subspan(begin, batch.end - begin);
    std::ranges::copy(others, neighbors_.begin() + listEnds_[batch.part]);
    listEnds_[batch.part] += static_cast<u32>(others.size());
    for (const u32 other : others) neighbors_[listEnds_[other]++] = batch.part;
    begin = batch.end;
  }
  batches_ = {};
  added_ = {};
}

void InterferenceGraph::dropRepeatedEdges() {
  std::vector<u32> lastSeenBy(values_.size(), NO_NUMBER);
  u32 read = 0;
  u32 kept = 0;
  for (u32 part = 0; part < values_.size(); ++part) {
    for (const u32 end = listEnds_[part]; read < end; ++read) {
      const u32 neighbor = neighbors_[read];
      neighbors_[kept] = neighbor;
      // A repeat does not advance `kept`, so the next neighbour overwrites it.
      kept += lastSeenBy[neighbor] != part;
      lastSeenBy[neighbor] = part;
    }
    listEnds_[part] = kept;
  }
  neighbors_.resize(kept);
}

}  // namespace norl3d
