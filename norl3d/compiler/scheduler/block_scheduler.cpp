/*
 * Reorders the nodes of one block's dependency graph and writes the result out. The scheduler
 * computes for each node the longest latency path to the end, optionally renames registers, and
 * then repeatedly takes a ready node and places it at the end or in an earlier gap. The order is
 * kept in scheduledNodes_, the issue cycles in the graph's nodes. Scheduling is meant to run once
 * per object, because earliest times and the order are built up and not reset.
 */
#include "norl3d/compiler/scheduler/block_scheduler.h"

#include <algorithm>
#include <numeric>

#include "norl3d/compiler/scheduler/register_renaming.h"

namespace norl3d {

u32 BlockScheduler::highestRegisterUsed() const {
  u32 highest = 0;
  for (const SchedNode& node : graph_.nodes) {
    for (const InstructionDepInfo& info : node.instructions) {
      for (const RegisterRange& range : {info.sources[0].range, info.sources[1].range, info.destination.range}) {
        // An empty range has no last register, and count - 1 would wrap. A range of two registers
        // from 10 contributes 11; a block without general registers yields 0.
        if (range.file == SchedRegFile::GRF && range.count != 0) highest = std::max(highest, range[range.count - 1]);
      }
    }
  }
  return highest;
}

void BlockScheduler::schedule(const SchedulerSettings& settings, std::optional<u32> registerCeiling) {
  // Leaves scheduledNodes_ empty, which copyOut takes as the sign to copy the code unchanged.
  if (!graph_.isComplete) return;
  if (settings.dumpsAnything()) timeProgramOrder();
  computeDelays();
  if (registerCeiling) renamesDone_ = renameRegisters(graph_, *registerCeiling, settings);
  if (renamesDone_ != 0) computeDelays();
  if (renamesDone_ != 0 && settings.schedKeepOrder) {
    // The identity order makes the block count as scheduled, while scheduledLength_ stays 0
    // because no cycles are worked out.
    scheduledNodes_.resize(graph_.nodes.size());
    std::iota(scheduledNodes_.begin(), scheduledNodes_.end(), 0);
  } else {
    listSchedule();
  }
}

void BlockScheduler::copyOut(std::span<NativeInstruction> destination) const {
  if (scheduledNodes_.empty()) std::ranges::copy(code_, destination.begin());
  auto next = destination.begin();
  // Instructions of one node stay adjacent. They are read through pointers, so the destination
  // must not be the storage they point into, or a reordered copy would read what it has already
  // overwritten.
  for (NodeIndex index : scheduledNodes_) {
    for (const InstructionDepInfo& info : graph_.nodes[index].instructions) *next++ = *info.instruction;
  }
}

void BlockScheduler::timeProgramOrder() {
  u32 cycle = 0;
  for (SchedNode& node : graph_.nodes) {
    for (EdgeIndex in : node.inEdges) {
      const SchedEdge& edge = graph_.edges[in];
      cycle = std::max(cycle, graph_.nodes[edge.from].inOrderCycle + edge.latency);
    }
    inOrderLength_ = node.inOrderCycle = cycle;
    cycle += ISSUE_CYCLES * static_cast<u32>(node.instructions.size());
  }
}

void BlockScheduler::computeDelays() {
  // Backwards, so that a successor's delay is final before it is used; edges must lead to later
  // nodes. With latency 2, an edge of 10 and a successor's delay of 6, the node's delay is 16.
  for (auto node = graph_.nodes.rbegin(); node != graph_.nodes.rend(); ++node) {
    node->delay = node->latency;
    for (EdgeIndex out : node->outEdges) {
      const SchedEdge& edge = graph_.edges[out];
      node->delay = std::max(node->delay, std::max(node->latency, edge.latency) + graph_.nodes[edge.to].delay);
    }
  }
}

// The least distance between the issue cycles of two nodes.
u32 BlockScheduler::edgeDelay(NodeIndex from, NodeIndex to) const {
  u32 delay = graph_.nodes[from].latency;
  for (EdgeIndex out : graph_.nodes[from].outEdges) {
    if (graph_.edges[out].to == to) delay = std::max(delay, graph_.edges[out].latency);
  }
  return delay;
}

void BlockScheduler::listSchedule() {
  std::vector<std::size_t> pendingPredecessors;
  // Counts edges, not distinct predecessors. The loop below also decrements once per edge, so
  // parallel edges cancel out and a node becomes ready once.
  for (const SchedNode& node : graph_.nodes) pendingPredecessors.push_back(node.inEdges.size());
  std::vector<NodeIndex> ready = graph_.roots;
  u32 cycle = 0;
  while (!ready.empty()) {
    const NodeIndex index = takeBestReady(ready, cycle);
    place(index, cycle);
    const SchedNode& node = graph_.nodes[index];
    scheduledLength_ = std::max(scheduledLength_, node.scheduledCycle);
    for (EdgeIndex out : node.outEdges) {
      const SchedEdge& edge = graph_.edges[out];
      u32& earliestTime = graph_.nodes[edge.to].earliestTime;
      earliestTime = std::max(earliestTime, node.scheduledCycle + std::max(node.latency, edge.latency));
      if (--pendingPredecessors[edge.to] == 0) ready.push_back(edge.to);
    }
  }
}

// Of the nodes with the longest delay, the first whose time has come, or else the first.
NodeIndex BlockScheduler::takeBestReady(std::vector<NodeIndex>& ready, u32 cycle) const {
  const auto best = std::ranges::max_element(ready, {}, [&](NodeIndex index) {
    return std::pair(graph_.nodes[index].delay, graph_.nodes[index].earliestTime <= cycle);
  });
  // Read before the erase, which invalidates the iterator.
  const NodeIndex index = *best;
  ready.erase(best);
  return index;
}

// A node that fits into a gap leaves the current cycle where it is.
void BlockScheduler::place(NodeIndex index, u32& cycle) {
  SchedNode& node = graph_.nodes[index];
  // Appending must respect the current cycle, the operands' arrival and the distance from the last
  // node. Only when this is later than the node's earliest time can a gap improve on it.
  u32 atEnd = std::max(cycle, node.earliestTime);
  if (!scheduledNodes_.empty()) {
    const NodeIndex last = scheduledNodes_.back();
    atEnd = std::max(atEnd, graph_.nodes[last].scheduledCycle + edgeDelay(last, index));
  }
  const std::optional<Gap> gap = atEnd > node.earliestTime ? findGap(node) : std::nullopt;
  if (gap && gap->cycle < atEnd) {
    node.scheduledCycle = gap->cycle;
    // A gap lies before an existing node, so the last node of the order, and with it the cycle,
    // stays the same.
    scheduledNodes_.insert(scheduledNodes_.begin() + gap->position, index);
  } else {
    node.scheduledCycle = cycle = atEnd;
    scheduledNodes_.push_back(index);
  }
}

// Every predecessor issues before the node's earliest time, and so lies before any gap found here.
std::optional<BlockScheduler::Gap> BlockScheduler::findGap(const SchedNode& node) const {
  for (u32 position = 1; position < scheduledNodes_.size(); ++position) {
    const SchedNode& before = graph_.nodes[scheduledNodes_[position - 1]];
    const SchedNode& after = graph_.nodes[scheduledNodes_[position]];
    const u32 idleFrom = before.scheduledCycle + before.latency;
    // The first gap that qualifies wins. With one node at cycle 0 of latency 2 and the next at
    // cycle 20, a node of latency 2 qualifies for an earliest time below 20, as 20 >= 2 + 2.
    if (after.scheduledCycle > node.earliestTime && after.scheduledCycle >= idleFrom + node.latency) {
      return Gap{before.scheduledCycle < node.earliestTime ? node.earliestTime : idleFrom, position};
    }
  }
  return std::nullopt;
}

}  // namespace norl3d
