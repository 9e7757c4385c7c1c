#pragma once

#include "norl3d/compiler/scheduler/sched_graph.h"
#include "norl3d/compiler/scheduler/scheduler_settings.h"

namespace norl3d {

// Finds an order for one basic block: a list scheduler that always takes the ready node with the longest path ahead of
// it, and tucks nodes into the idle cycles that it has left behind.
class BlockScheduler {
 public:
  // Renaming changes `code` in place; the order is applied only by `copyOut`.
  BlockScheduler(PlatformId platform, std::span<NativeInstruction> code)
      : code_(code), graph_(buildDag(platform, code)) {}

  [[nodiscard]] u32 highestRegisterUsed() const;

  // `registerCeiling` is the highest register of the whole kernel; without one, nothing is renamed. A block that must
  // keep its order is left alone.
  void schedule(const SchedulerSettings& settings, std::optional<u32> registerCeiling);

  void copyOut(std::span<NativeInstruction> destination) const;

  [[nodiscard]] u32 instructionCount() const { return static_cast<u32>(code_.size()); }
  [[nodiscard]] const SchedGraph& graph() const { return graph_; }
  // Empty while the block has not been scheduled.
  [[nodiscard]] const std::vector<NodeIndex>& scheduledNodes() const { return scheduledNodes_; }
  // The last issue cycle, before and after.
  [[nodiscard]] u32 inOrderLength() const { return inOrderLength_; }
  [[nodiscard]] u32 scheduledLength() const { return scheduledLength_; }
  [[nodiscard]] u32 renamesDone() const { return renamesDone_; }

 private:
  struct Gap {
    u32 cycle;
    u32 position;
  };

  void timeProgramOrder();
  void computeDelays();
  void listSchedule();
  NodeIndex takeBestReady(std::vector<NodeIndex>& ready, u32 cycle) const;
  void place(NodeIndex index, u32& cycle);
  std::optional<Gap> findGap(const SchedNode& node) const;
  u32 edgeDelay(NodeIndex from, NodeIndex to) const;

  std::span<NativeInstruction> code_;
  SchedGraph graph_;
  std::vector<NodeIndex> scheduledNodes_;
  u32 inOrderLength_ = 0;
  u32 scheduledLength_ = 0;
  u32 renamesDone_ = 0;
};

}  // namespace norl3d
