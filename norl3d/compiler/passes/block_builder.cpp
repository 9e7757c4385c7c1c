/*
 * Cuts a linear instruction list into blocks numbered in code order, links them by edges and notes
 * for each block where the channels that skip it wait. One walk places the labels, ends blocks at
 * flow instructions and records jumps by label. Those jumps become edges only after the walk,
 * because a jump may name a label further on. The waiting marks and the dominators need the
 * finished edges, so they come last.
 */
#include "norl3d/compiler/passes/block_builder.h"

#include <algorithm>
#include <unordered_map>

#include "norl3d/compiler/il/kinds/flow_instruction.h"
#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "norl3d/compiler/passes/il_program.h"

namespace norl3d {
namespace {

class BlockBuilder {
 public:
  BlockBuilder(IlFunction& function, bool usesLabelledFlow)
      : function_(function), blocks_(function.blocks), usesLabelledFlow_(usesLabelledFlow) {}

  Status run() {
    blocks_.emplace_back();
    for (IlInstruction* instruction : function_.instructions) {
      if (const auto* label = instruction->as<IlLabelInstruction>()) placeLabel(label->label());
      blocks_.back().instructions.push_back(instruction);
      if (const auto* flow = instruction->as<FlowInstructionBase>()) RETURN_IF_FAILED(addFlow(*flow));
    }
    RETURN_IF_FAILED(resolveJumps());
    for (u32 block = 1; block < blocks_.size(); ++block) markWaitingChannels(block);
    function_.dominators.emplace(blocks_);
    return STATUS_OK;
  }

 private:
  struct Jump {
    u32 block;
    u32 label;
  };

  u32 currentBlock() const { return static_cast<u32>(blocks_.size() - 1); }

  // Two blocks are linked at most once, even where a jump leads to the block that follows anyway.
  // As blocks are numbered in code order, an edge to the same or an earlier block closes a loop.
  void addEdge(u32 from, u32 to) {
    std::vector<u32>& successors = blocks_[from].successors;
    if (std::ranges::find(successors, to) != successors.end()) return;
    successors.push_back(to);
    blocks_[to].predecessors.push_back(from);
    function_.hasLoops |= to <= from;
  }

  // The fall-through edge is added even after a jump that is always taken. So each block but the
  // entry has a predecessor, without which markWaitingChannels() would take the minimum of an
  // empty list.
  void startBlock() {
    blocks_.emplace_back();
    addEdge(currentBlock() - 1, currentBlock());
  }

  // The entry block holds no label, so that nothing can jump to it.
  void placeLabel(u32 label) {
    if (currentBlock() == 0 || !blocks_.back().instructions.empty()) startBlock();
    labelBlocks_[label] = currentBlock();
  }

  Status addFlow(const FlowInstructionBase& flow) {
    // Read before startBlock(), since edges must leave the block that ends with this instruction.
    const u32 block = currentBlock();
    for (u32 i = 0; i < flow.jumpTargetCount(); ++i) jumps_.push_back({block, flow.getJumpTarget(i)});
    if (!flow.isLoop() || flow.jumpTargetCount() != 0) startBlock();

    switch (flow.role()) {
      case FlowRole::IF: openIfs_.push_back(block); return STATUS_OK;
      case FlowRole::ELSE:
        RETURN_IF_FAILED(closePart());
        openIfs_.push_back(block);
        return STATUS_OK;
      case FlowRole::END_IF: return closePart();
      case FlowRole::LOOP: ++loopDepth_; return STATUS_OK;
      case FlowRole::END_LOOP:
      case FlowRole::BREAK:
      case FlowRole::CONTINUE: return usesLabelledFlow_ ? STATUS_OK : addLoopJump(flow, block);
      case FlowRole::CASE: return STATUS_OK;
    }
    return STATUS_INVALID;
  }

  // The channels that skipped the part that ends here come back.
  Status closePart() {
    if (openIfs_.empty()) return STATUS_INVALID;
    // The block after the part has been started already. With IF ending block 0, ELSE block 1 and
    // END_IF block 2, this adds 0 to 2 and 1 to 3.
    if (!usesLabelledFlow_) addEdge(openIfs_.back(), currentBlock());
    openIfs_.pop_back();
    return STATUS_OK;
  }

  Status addLoopJump(const FlowInstructionBase& flow, u32 block) {
    if (loopDepth_ == 0) return STATUS_INVALID;
    if (flow.isEndLoop()) --loopDepth_;
    jumps_.push_back({block, flow.getImmediate(0)});
    return STATUS_OK;
  }

  Status resolveJumps() {
    for (const Jump& jump : jumps_) {
      const auto target = labelBlocks_.find(jump.label);
      if (target == labelBlocks_.end()) return STATUS_INVALID;
      addEdge(jump.block, target->second);
    }
    return STATUS_OK;
  }

  // Channels that have gone ahead to `resume` wait there while the thread runs the blocks that they skipped, and
  // every further iteration of the loops that they have left.
  void markWaitingChannels(u32 resume) {
    // In that example block 3 has predecessors 1 and 2, so `first` is 2 and only block 2 gets 3 as
    // a resume block. The block just before `first` is still searched for back edges: if block 1
    // loops to itself and falls through to 2, `first` drops from 2 to 1 and block 1 is marked.
    u32 first = std::ranges::min(blocks_[resume].predecessors) + 1;
    for (u32 block = resume; block-- > 0 && block + 1 >= first;) {
      for (const u32 target : blocks_[block].successors) {
        if (target <= block) first = std::min(first, target);
      }
      if (block >= first) blocks_[block].resumeBlocks.push_back(resume);
    }
  }

  IlFunction& function_;
  std::vector<IlBlock>& blocks_;
  const bool usesLabelledFlow_;
  std::unordered_map<u32, u32> labelBlocks_;
  std::vector<Jump> jumps_;
  std::vector<u32> openIfs_;  // the block that jumps to the end of each open then- or else-part
  u32 loopDepth_ = 0;
};

}  // namespace

Status buildBlocks(IlFunction& function, bool usesLabelledFlow) {
  return BlockBuilder(function, usesLabelledFlow).run();
}

}  // namespace norl3d
