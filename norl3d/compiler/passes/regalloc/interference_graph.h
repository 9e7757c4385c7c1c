#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "norl3d/compiler/passes/regalloc/value_table.h"

namespace norl3d {

// Which parts must not share registers. It is kept as neighbour lists only, so its size follows the number of edges
// and not the square of the number of values. Parts of one run have their places and no edges between them.
class InterferenceGraph {
 public:
  explicit InterferenceGraph(const ValueTable& values) : values_(values), listEnds_(values.size()) {}

  // Building: add edges, in any order and as often as they turn up, then finish.
  void addEdges(u32 part, std::span<const u32> others);
  void noteRegisterPressure(u32 registers) { registerPressure_ = std::max(registerPressure_, registers); }
  void finish();

  const ValueTable& values() const { return values_; }
  std::span<const u32> neighbors(u32 part) const {
    const u32 begin = part == 0 ? 0 : listEnds_[part - 1];
    return std::span(neighbors_).subspan(begin, listEnds_[part] - begin);
  }
  // How many registers two parts can take from each other. Weights are bytes, and wrap.
  u32 weight(u32 a, u32 b) const { return static_cast<u8>(values_[a].partLength * values_[b].partLength); }
  // The most registers that are live at once: no smaller budget is worth a try.
  u32 registerPressure() const { return registerPressure_; }

 private:
  // The edges of one call of addEdges, as a stretch of `added_`.
  struct Batch {
    u32 part;
    u32 end;
  };

  void distributeEdges();
  void dropRepeatedEdges();

  const ValueTable& values_;
  std::vector<Batch> batches_;
  std::vector<u32> added_;
  std::vector<u32> listEnds_;  // by part; while building, the lengths of the lists
  std::vector<u32> neighbors_;
  u32 registerPressure_ = 0;
};

}  // namespace norl3d
