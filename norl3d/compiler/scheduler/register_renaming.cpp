/*
 * Breaks write-after-read dependencies on a block's critical path by moving the later value to
 * free registers. renameRegisters repeats one round: findRenameCandidate walks the critical edges
 * and lets RenameCandidate::analyze gather the operands that would move, allocateRange picks the
 * registers, and apply rewrites the operands and adjusts the edges to match. analyze leaves the
 * graph alone, so a candidate can be tried and dropped. apply relies on what analyze collected and
 * may only follow a successful one on an unchanged graph.
 */
#include "norl3d/compiler/scheduler/register_renaming.h"

#include <algorithm>
#include <map>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

constexpr u32 REGISTER_GROUP_SIZE = 16;

// The life of a value in some registers: from the writer at the end of a write-after-read edge, through the values that
// follow it there, to the write that keeps the old registers.
class RenameCandidate {
 public:
  RenameCandidate(SchedGraph& graph, EdgeIndex edge)
      : graph_(&graph),
        edge_(edge),
        writer_(graph.edges[edge].to),
        oldRange_(graph.nodes[writer_].instructions.back().destination.range),
        oldBits_(oldRange_.bits()) {}

  EdgeIndex edge() const { return edge_; }
  const RegisterRange& oldRange() const { return oldRange_; }

  // Finds the operands to move. False when they cannot all be moved.
  bool analyze(u32 definitionLimit) {
    // The range comes from the last instruction of the writer's node, while the edge may be there
    // for another instruction of a bundle. Such an edge would survive the rename, so it is turned
    // down.
    if (oldRange_.file != SchedRegFile::GRF || !carriesOldRange(graph_->edges[edge_])) return false;
    std::vector<NodeIndex> worklist = {writer_};
    reached_[writer_] = {};
    // Goes by index because the loop appends to the list it walks.
    for (std::size_t next = 0; next < worklist.size(); ++next) {
      const NodeIndex index = worklist[next];
      if (!collectUses(index, definitionLimit)) return false;
      if (!reached_[index].movesDestination || index == stopNode_) continue;
      for (EdgeIndex out : graph_->nodes[index].outEdges) {
        const SchedEdge& edge = graph_->edges[out];
        const bool follows = edge.kind != EdgeKind::WAR && carriesOldRange(edge);
        // The target inherits the depth reached after this node's own writes. A node reached by
        // several edges keeps the depth of the first and is queued once.
        if (follows && reached_.try_emplace(edge.to, Reached{reached_[index].chainDepth}).second)
          worklist.push_back(edge.to);
      }
    }
    // Some later write has to leave its result in the old registers. If the writer itself is that
    // write, its value may be needed after the block and cannot move.
    return stopNode_ && stopNode_ != writer_;
  }

  void apply(u32 newStart) {
    for (const RenameUse& use : uses_) {
      if (use.sourceSlot) {
        use.instruction->rewriteSource(*use.sourceSlot, newStart);
      } else {
        use.instruction->rewriteDestination(newStart);
      }
    }
    RegisterRange newRange = oldRange_;
    newRange.start = newStart;
    // Outgoing edges go first. updateInEdges may add an edge on the old registers from the writer
    // to the stop node, and updateOutEdges would take that for a stale one and drop it.
    for (const auto& [index, reached] : reached_) updateOutEdges(index, newRange.bits());
    updateInEdges();
  }

 private:
  struct RenameUse {
    InstructionDepInfo* instruction;
    std::optional<u32> sourceSlot;  // else the destination
  };

  struct Reached {
    u32 chainDepth = 0;  // how many moved definitions come before it
    bool movesSource = false;
    bool movesDestination = false;
  };

  bool carriesOldRange(const SchedEdge& edge) const {
    return edge.file == SchedRegFile::GRF && (edge.registers & oldBits_).any();
  }

  // A single edge has to cover the whole range. For a value in r4 and r5, two later writers that
  // replace one register each do not count.
  bool isOverwrittenLater(NodeIndex index) const {
    return std::ranges::any_of(graph_->nodes[index].outEdges, [&](EdgeIndex out) {
      const SchedEdge& edge = graph_->edges[out];
      return edge.kind == EdgeKind::WAW && edge.file == SchedRegFile::GRF && (edge.registers & oldBits_) == oldBits_;
    });
  }

  // Sources are looked at before the destination, as an instruction reads before it writes. For
  // `r5 = r5 + 1` as the first writer, the source is met at depth 0 and stays, the destination
  // moves, and readers from then on are at depth 1 and move too.
  bool collectUses(NodeIndex index, u32 definitionLimit) {
    Reached& reached = reached_[index];
    for (InstructionDepInfo& instruction : graph_->nodes[index].instructions) {
      for (u32 slot = 0; slot < instruction.sources.size(); ++slot) {
        const RegisterRange& source = instruction.sources[slot].range;
        if (!source.overlaps(oldRange_)) continue;
        // A partial overlap cannot be expressed by giving the operand a new start, so the whole
        // candidate fails.
        if (source != oldRange_) return false;
        writerReadsOldValue_ |= reached.chainDepth == 0;
        reached.movesSource |= reached.chainDepth != 0;
        if (reached.chainDepth != 0) uses_.push_back({&instruction, slot});
      }

      if (!instruction.destination.range.overlaps(oldRange_)) continue;
      if (instruction.destination.range != oldRange_) return false;
      // Under flow control a write replaces only the enabled lanes, so all of them must go by the same mask.
      if (!maskControl_) maskControl_ = instruction.maskControl;
      if (maskControl_ != instruction.maskControl) return false;
      const bool complete = instruction.writesWholeRegisters;
      const bool mayOutliveBlock = !isOverwrittenLater(index);
      // An incomplete write leaves part of the earlier contents in place. As the first definition
      // it would miss them in the new registers, and as the last it would miss them in the old
      // ones.
      if (!complete && (mayOutliveBlock || reached.chainDepth == 0)) return false;
      // With a limit of 2, the complete writes at depths 0 and 1 move, and the one at depth 2
      // keeps the old registers. A limit of 0 sets no bound.
      if (mayOutliveBlock || (complete && definitionLimit != 0 && reached.chainDepth >= definitionLimit)) {
        stopNode_ = index;
        return true;
      }
      uses_.push_back({&instruction, std::nullopt});
      reached.movesDestination = true;
      reached.chainDepth += complete;
    }
    return true;
  }

  // An edge may stand for other registers too, and then stays for those.
  void dropOldRange(EdgeIndex index) {
    if ((graph_->edges[index].registers &= ~oldBits_).none()) graph_->removeEdge(index);
  }

  void updateOutEdges(NodeIndex index, const RegisterBits& newBits) {
    // Works on a copy of the list, since dropping an edge erases it from the original.
    for (EdgeIndex out : std::vector(graph_->nodes[index].outEdges)) {
      SchedEdge& edge = graph_->edges[out];
      const auto target = reached_.find(edge.to);
      if (!carriesOldRange(edge) || target == reached_.end()) continue;
      // A read-after-write edge goes along with the target's source, the other kinds with its
      // destination. An edge for r4, r5 and r9 becomes one for r9, r22 and r23 when r4 and r5 move
      // to r22 and r23.
      if (edge.kind == EdgeKind::RAW ? target->second.movesSource : target->second.movesDestination) {
        edge.registers = (edge.registers & ~oldBits_) | newBits;
      } else if (edge.kind != EdgeKind::RAW && edge.to == stopNode_) {
        dropOldRange(out);
      }
    }
  }

  // What had to come before the moved writer now has to come before the one that keeps the old registers.
  void updateInEdges() {
    for (EdgeIndex in : std::vector(graph_->nodes[writer_].inEdges)) {
      // Copied, because addEdge may grow the edge vector and leave a reference dangling.
      const SchedEdge edge = graph_->edges[in];
      if (edge.kind == EdgeKind::RAW || !carriesOldRange(edge)) continue;
      graph_->addEdge({edge.from, *stopNode_, edge.kind, edge.file, edge.latency, edge.registers & oldBits_});
      dropOldRange(in);
    }
    // The writer's own read stays on the old registers, so the stop node must not overwrite them
    // before it.
    if (writerReadsOldValue_)
      graph_->addEdge({writer_, *stopNode_, EdgeKind::WAR, SchedRegFile::GRF, ISSUE_CYCLES, oldBits_});
    // The writer had at least the candidate's edge until now, so it cannot be among the roots
    // already.
    if (graph_->nodes[writer_].inEdges.empty()) graph_->roots.push_back(writer_);
  }

  // A pointer and not a reference, so that findRenameCandidate can assign one candidate over
  // another.
  SchedGraph* graph_;
  EdgeIndex edge_;
  NodeIndex writer_;
  RegisterRange oldRange_;
  RegisterBits oldBits_;
  std::vector<RenameUse> uses_;
  std::map<NodeIndex, Reached> reached_;
  std::optional<NodeIndex> stopNode_;
  std::optional<MaskControl> maskControl_;
  bool writerReadsOldValue_ = false;
};

// Follows the critical paths from the roots, and picks the movable write-after-read edge whose removal gains most.
std::optional<RenameCandidate> findRenameCandidate(SchedGraph& graph, u32 definitionLimit) {
  u32 longest = 0;
  for (NodeIndex root : graph.roots) longest = std::max(longest, graph.nodes[root].delay);
  std::vector<NodeIndex> stack;
  std::ranges::copy_if(graph.roots, std::back_inserter(stack),
                       [&](NodeIndex root) { return graph.nodes[root].delay == longest; });

  std::vector<bool> queued(graph.nodes.size());
  std::optional<RenameCandidate> best;
  u32 bestSlack = 1;
  while (!stack.empty()) {
    const SchedNode& node = graph.nodes[stack.back()];
    stack.pop_back();
    // Ends up as the cycles the node's delay can fall by. With a delay of 30, a movable edge on a
    // path of 30 and another edge on a path of 24, the slack is 6. A critical edge that cannot be
    // moved makes it 0, and bestSlack starting at 1 rules that out.
    u32 slack = node.delay;
    std::optional<EdgeIndex> removable;
    for (EdgeIndex out : node.outEdges) {
      const SchedEdge& edge = graph.edges[out];
      if (edge.kind == EdgeKind::BARRIER) continue;
      const u32 path = edge.latency + graph.nodes[edge.to].delay;
      if (path != node.delay) {
        slack = std::min(slack, node.delay - path);
        continue;
      }
      if (edge.kind == EdgeKind::WAR && edge.file == SchedRegFile::GRF && !edge.renameFailed) {
        removable = out;
      } else {
        slack = 0;
      }
      if (!queued[edge.to] && !graph.nodes[edge.to].outEdges.empty()) {
        queued[edge.to] = true;
        stack.push_back(edge.to);
      }
    }
    if (!removable || slack < bestSlack) continue;
    if (RenameCandidate candidate(graph, *removable); candidate.analyze(definitionLimit)) {
      best = std::move(candidate);
      bestSlack = slack;
    }
  }
  return best;
}

// The first free run that fits. An even-numbered pair stays one, as `plane` demands.
std::optional<u32> allocateRange(RegisterBits& free, const RegisterRange& like) {
  const bool aligned = like.count > 1 && like.start % 2 == 0;
  RegisterRange range = like;
  // With r21 to r31 free, a pair that starts at r6 tries even starts only and gets r22, while a
  // single register gets r21.
  for (range.start = 0; range.start + range.count <= isa::GRF_COUNT; range.start += aligned ? 2 : 1) {
    if ((range.bits() & ~free).any()) continue;
    free &= ~range.bits();
    return range.start;
  }
  return std::nullopt;
}

}  // namespace

// Each round either uses up free registers or marks an edge as failed, so the loop ends. The old
// registers are not added to the free ones.
u32 renameRegisters(SchedGraph& graph, u32 highestRegisterUsed, const SchedulerSettings& settings) {
  const u32 firstFree = highestRegisterUsed + 1;
  RegisterBits free = RegisterRange{SchedRegFile::GRF, firstFree, 1, paddingTo(firstFree, REGISTER_GROUP_SIZE)}.bits();
  u32 renamesDone = 0;
  while (free.any()) {
    std::optional<RenameCandidate> candidate = findRenameCandidate(graph, settings.schedNodeLimit);
    if (!candidate) break;
    if (const std::optional<u32> start = allocateRange(free, candidate->oldRange())) {
      candidate->apply(*start);
      ++renamesDone;
    } else {
      // Without the mark the next search would come up with the same edge again. Smaller ranges
      // may still fit.
      graph.edges[candidate->edge()].renameFailed = true;
    }
    if (renamesDone == settings.schedStepLimit) break;
  }
  return renamesDone;
}

}  // namespace norl3d
