#pragma once

#include <span>
#include <vector>

#include "norl3d/compiler/passes/il_block.h"

namespace norl3d {

// The dominator tree of a function's blocks, rooted at the first, or its post-dominator tree, rooted at the last.
class DominatorTree {
 public:
  enum class Direction { FORWARD, BACKWARD };

  explicit DominatorTree(std::span<const IlBlock> blocks, Direction direction = Direction::FORWARD);

  // The root is its own; a block that the root does not reach has NO_BLOCK.
  u32 immediateDominator(u32 block) const { return nodes_[block].parent; }
  bool dominates(u32 dominator, u32 block) const;
  // The blocks that the root reaches, each before its successors but for the back edges.
  std::span<const u32> reversePostorder() const { return reversePostorder_; }

  // Depth first, children in the order of the code.
  template <typename Enter, typename Leave>
  void walk(Enter&& enter, Leave&& leave) const {
    for (u32 block = root_;;) {
      enter(block);
      if (nodes_[block].firstChild != NO_BLOCK) {
        block = nodes_[block].firstChild;
        continue;
      }
      for (; nodes_[block].nextSibling == NO_BLOCK; block = nodes_[block].parent) {
        leave(block);
        if (block == root_) return;
      }
      leave(block);
      block = nodes_[block].nextSibling;
    }
  }
  template <typename Enter>
  void walk(Enter&& enter) const {
    walk(enter, [](u32) {});
  }

 private:
  using Edges = std::vector<u32> IlBlock::*;

  struct Node {
    u32 order = NO_BLOCK;  // position in the reverse postorder
    u32 parent = NO_BLOCK;
    u32 firstChild = NO_BLOCK;
    u32 nextSibling = NO_BLOCK;
  };

  void orderBlocks(std::span<const IlBlock> blocks, Edges outgoing);
  void findParents(std::span<const IlBlock> blocks, Edges incoming);
  u32 commonDominator(u32 a, u32 b) const;

  u32 root_;
  std::vector<Node> nodes_;
  std::vector<u32> reversePostorder_;
};

// For each block, the blocks where its dominance ends: it dominates a predecessor of each but not strictly the block.
std::vector<std::vector<u32>> computeDominanceFrontiers(std::span<const IlBlock> blocks, const DominatorTree& tree);

}  // namespace norl3d
