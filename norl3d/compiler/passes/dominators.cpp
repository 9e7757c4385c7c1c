/*
 * Builds the dominator tree in steps that rest on one another: a depth-first search numbers the
 * reachable blocks, an iteration over that order finds the parents, and the constructor then
 * strings the children together for walk(). Queries climb the parent links and compare the order
 * numbers. The dominance frontiers are read off a finished forward tree.
 */
#include "norl3d/compiler/passes/dominators.h"

#include <algorithm>

namespace norl3d {

DominatorTree::DominatorTree(std::span<const IlBlock> blocks, Direction direction)
    : root_(direction == Direction::FORWARD ? 0 : static_cast<u32>(blocks.size() - 1)), nodes_(blocks.size()) {
  const bool forward = direction == Direction::FORWARD;
  orderBlocks(blocks, forward ? &IlBlock::successors : &IlBlock::predecessors);
  findParents(blocks, forward ? &IlBlock::predecessors : &IlBlock::successors);
  // Pushing to the front from the highest block down leaves each list ascending: of children 2 and
  // 5, 5 goes in first and 2 ends up before it.
  for (u32 block = static_cast<u32>(nodes_.size()); block-- > 0;) {
    Node& node = nodes_[block];
    if (block == root_ || node.parent == NO_BLOCK) continue;
    node.nextSibling = nodes_[node.parent].firstChild;
    nodes_[node.parent].firstChild = block;
  }
}

bool DominatorTree::dominates(u32 dominator, u32 block) const {
  // An unreached block does not even dominate itself, and climbing from it would index with
  // NO_BLOCK.
  if (nodes_[dominator].parent == NO_BLOCK || nodes_[block].parent == NO_BLOCK) return false;
  return commonDominator(dominator, block) == dominator;
}

void DominatorTree::orderBlocks(std::span<const IlBlock> blocks, Edges outgoing) {
  struct Visit {
    u32 block;
    std::size_t edgesLeft;
  };
  std::vector<Visit> path;
  const auto enter = [&](u32 block) {
    nodes_[block].order = 0;
    path.push_back({block, (blocks[block].*outgoing).size()});
  };
  for (enter(root_); !path.empty();) {
    Visit& visit = path.back();
    if (visit.edgesLeft == 0) {
      reversePostorder_.push_back(visit.block);
      path.pop_back();
    } else if (const u32 next = (blocks[visit.block].*outgoing)[--visit.edgesLeft]; nodes_[next].order == NO_BLOCK) {
      enter(next);
    }
  }
  std::ranges::reverse(reversePostorder_);
  for (u32 order = 0; order < reversePostorder_.size(); ++order) nodes_[reversePostorder_[order]].order = order;
}

// The iteration of Cooper, Harvey and Kennedy.
void DominatorTree::findParents(std::span<const IlBlock> blocks, Edges incoming) {
  nodes_[root_].parent = root_;
  for (bool changed = true; changed;) {
    changed = false;
    for (const u32 block : reversePostorder().subspan(1)) {
      u32 parent = NO_BLOCK;
      for (const u32 from : blocks[block].*incoming) {
        // A predecessor without a parent is unreachable or, across a back edge, not visited yet in
        // the first round.
        if (nodes_[from].parent != NO_BLOCK) parent = parent == NO_BLOCK ? from : commonDominator(from, parent);
      }
      changed |= parent != nodes_[block].parent;
      nodes_[block].parent = parent;
    }
  }
}

u32 DominatorTree::commonDominator(u32 a, u32 b) const {
  while (a != b) {
    // A parent has the smaller order, so climbing from the larger one cannot pass the meeting
    // point.
    u32& deeper = nodes_[a].order > nodes_[b].order ? a : b;
    deeper = nodes_[deeper].parent;
  }
  return a;
}

std::vector<std::vector<u32>> computeDominanceFrontiers(std::span<const IlBlock> blocks, const DominatorTree& tree) {
  std::vector<std::vector<u32>> frontiers(blocks.size());
  for (u32 join = 0; join < blocks.size(); ++join) {
    if (blocks[join].predecessors.size() < 2) continue;
    for (u32 runner : blocks[join].predecessors) {
      for (; runner != NO_BLOCK && runner != tree.immediateDominator(join); runner = tree.immediateDominator(runner)) {
        std::vector<u32>& frontier = frontiers[runner];
        // Joins come in ascending order, so finding this one last means that the climb from an
        // earlier predecessor came through here and did the rest.
        if (!frontier.empty() && frontier.back() == join) break;
        frontier.push_back(join);
      }
    }
  }
  return frontiers;
}

}  // namespace norl3d
