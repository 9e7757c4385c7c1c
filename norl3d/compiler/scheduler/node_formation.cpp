#include "norl3d/compiler/scheduler/node_formation.h"

#include <algorithm>

namespace norl3d {
namespace {

bool isAddressRegister(const NativeOperand& operand) {
  return operand.isArf(ArfKind::ADDRESS) && (operand.number & ARF_INDEX_MASK) == 0;
}

// Whether the accumulator lanes that the node's last instruction reads were all written within the node. Nothing but
// the node keeps a writer and a reader of the accumulator together.
bool accumulatorIsLocal(const SchedNode& node) {
  const InstructionDepInfo& reader = node.instructions.back();
  u32 missing = reader.accumulatorLanesRead;
  for (const InstructionDepInfo& writer : std::span(node.instructions).first(node.instructions.size() - 1)) {
    const bool reaches = writer.predicate.control == PredicateControl::NONE || writer.predicate == reader.predicate;
    if (reaches) missing &= ~writer.accumulatorLanesWritten;
  }
  return missing == 0;
}

class NodeFormer {
 public:
  NodeFormer(PlatformId platform, std::span<NativeInstruction> code, SchedGraph& graph)
      : platform_(platform), code_(code), graph_(graph), consumed_(code.size()), placedAfter_(code.size(), NOT_PLACED) {
    infos_.reserve(code.size());
    for (NativeInstruction& instruction : code) infos_.emplace_back(platform, instruction);
  }

  void run() {
    for (u32 index = 0; index < code_.size(); ++index) {
      if (!consumed_[index]) formNode(index);
    }
    // A pair that the bundles could not keep together would have to keep its order.
    for (u32 index = 1; index < code_.size(); ++index) {
      if (isUncheckedPair(index - 1) && placedAfter_[index] != index - 1) graph_.isComplete = false;
    }
  }

 private:
  static constexpr u32 NOT_PLACED = ~0u;

  SchedNode& node() { return graph_.nodes.back(); }
  bool isAvailable(u32 index) const { return index < code_.size() && !consumed_[index]; }

  void append(u32 index, NodeGrouping grouping, u32 cycles = ISSUE_CYCLES) {
    const InstructionDepInfo& info = infos_[index];
    consumed_[index] = true;
    placedAfter_[index] = node().instructions.empty() ? NOT_PLACED : lastPlaced_;
    lastPlaced_ = index;
    node().instructions.push_back(info);
    node().grouping = grouping;
    node().latency += cycles;
    node().isBarrier |= info.isBarrier;
    if (info.unresolvedAccess || info.touchesUntrackedState || !accumulatorIsLocal(node())) graph_.isComplete = false;
  }

  void formNode(u32 first) {
    graph_.nodes.push_back({.id = first});
    append(first, NodeGrouping::NONE);
    if (infos_[first].unresolvedAccess || !isAvailable(first + 1)) return;
    if (infos_[first].writesAccumulator() && !bundleAccumulatorChain(first + 1)) return;
    u32 next = first + 1;
    while (next < code_.size() && consumed_[next]) ++next;
    if (!bundleUncheckedWrites(next)) bundleDescriptorSends(first, next);
  }

  // Takes in the readers of the node's accumulator value, up to the next instruction that only writes it. False when
  // the chain has gone on to a value that owes nothing to the node's registers, which ends the node.
  bool bundleAccumulatorChain(u32 index) {
    std::optional<u32> reference;
    std::vector<u32> skipped;
    for (; index < code_.size(); ++index) {
      const InstructionDepInfo& candidate = infos_[index];
      if (!candidate.readsAccumulator()) {
        if (candidate.writesAccumulator()) break;
        skipped.push_back(index);
        continue;
      }
      if (std::ranges::any_of(skipped, [&](u32 other) { return mustStayInOrder(infos_[other], candidate); })) {
        graph_.isComplete = false;
      }
      Dependency dependency = Dependency::NONE;
      for (const InstructionDepInfo& member :
           reference ? std::span(&infos_[*reference], 1) : std::span(node().instructions)) {
        dependency = std::max(dependency, dependencyBetween(member, candidate));
      }
      append(index, NodeGrouping::ACC_BUNDLE, dependency == Dependency::TRUE_OR_OUTPUT ? RESULT_CYCLES : ISSUE_CYCLES);
      if (candidate.writesAccumulator() && dependency == Dependency::NONE) reference = index;
    }
    return !reference;
  }

  // The chip's dependency check is switched off between the instruction at `first` and the next, so nothing may come
  // between them.
  bool isUncheckedPair(u32 first) const {
    return code_[first].get<bool>(isa::field::NO_DD_CLEAR) && code_[first + 1].get<bool>(isa::field::NO_DD_CHECK);
  }

  // Takes in the second halves of such pairs, whichever of the node's instructions is the first. False when there are
  // none.
  bool bundleUncheckedWrites(u32 next) {
    const u32 start = next;
    while (isAvailable(next) && lastPlaced_ == next - 1 && isUncheckedPair(next - 1)) {
      append(next++, NodeGrouping::WAW_BUNDLE);
    }
    return next != start;
  }

  // The first add of such a group puts a byte of a register on top of the descriptor; each later one steps a0 on.
  bool isDescriptorSend(u32 addIndex, u32 sendIndex, bool isFirst) const {
    if (!isAvailable(sendIndex)) return false;
    const InstructionDecoder add(platform_, code_[addIndex]);
    const InstructionDecoder send(platform_, code_[sendIndex]);
    if (send.getOpcode() != NativeOpcode::SEND || !isAddressRegister(send.getSource(1))) return false;
    const NativeOperand base = add.getSource(0);
    const bool baseFits = isFirst ? base.isGrf() && elementSize(base.type) == sizeof(u8)
                                  : isAddressRegister(base) && elementSize(base.type) == sizeof(u32);
    return add.getOpcode() == NativeOpcode::ADD && add.getExecSize() == 1 && isAddressRegister(add.getDestination()) &&
           add.getSource(1).isImmediate() && baseFits;
  }

  void bundleDescriptorSends(u32 first, u32 send) {
    const u32 descriptor = code_[first].get(isa::field::IMMEDIATE);
    for (u32 add = first; (add == first || isAvailable(add)) && isDescriptorSend(add, send, add == first);
         add = send + 1, send += 2) {
      if (add != first) append(add, NodeGrouping::SEND_WITH_A0_INDIRECT);
      infos_[send] = InstructionDepInfo(platform_, code_[send], descriptor);
      append(send, NodeGrouping::SEND_WITH_A0_INDIRECT);
    }
  }

  PlatformId platform_;
  std::span<NativeInstruction> code_;
  SchedGraph& graph_;
  std::vector<InstructionDepInfo> infos_;
  std::vector<bool> consumed_;
  std::vector<u32> placedAfter_;  // the instruction that comes before it in its node
  u32 lastPlaced_ = NOT_PLACED;
};

}  // namespace

void formNodes(PlatformId platform, std::span<NativeInstruction> code, SchedGraph& graph) {
  NodeFormer(platform, code, graph).run();
}

}  // namespace norl3d
