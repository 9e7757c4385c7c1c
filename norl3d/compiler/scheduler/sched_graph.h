#pragma once

#include <span>
#include <vector>

#include "norl3d/compiler/scheduler/instruction_dep_info.h"

namespace norl3d {

enum class EdgeKind : u8 { BARRIER, RAW, WAR, WAW };

// Why several instructions share a node: they pass values through the accumulator, the chip's dependency check is
// switched off between them, or an add computes the descriptor of a send.
enum class NodeGrouping : u8 { NONE, ACC_BUNDLE, WAW_BUNDLE, SEND_WITH_A0_INDIRECT };

// Nodes are numbered in program order, and every edge leads to a higher number.
using NodeIndex = u32;
using EdgeIndex = u32;

// Each instruction keeps the pipeline busy this long.
constexpr u32 ISSUE_CYCLES = 2;
// From an instruction's issue until its result can be read.
constexpr u32 RESULT_CYCLES = 22;

// Instructions that move as one.
struct SchedNode {
  std::vector<InstructionDepInfo> instructions;
  NodeGrouping grouping = NodeGrouping::NONE;
  u32 id = 0;       // the index of its first instruction in the block
  u32 latency = 0;  // how long it occupies the pipeline
  bool isBarrier = false;

  std::vector<EdgeIndex> inEdges;
  std::vector<EdgeIndex> outEdges;

  u32 delay = 0;         // the longest path from here to the end of the block
  u32 earliestTime = 0;  // that its scheduled predecessors allow
  u32 scheduledCycle = 0;
  u32 inOrderCycle = 0;  // if the block were left alone
};

struct SchedEdge {
  NodeIndex from;
  NodeIndex to;
  EdgeKind kind;
  SchedRegFile file;
  u32 latency;  // the least distance between the two issue cycles
  RegisterBits registers;
  bool renameFailed = false;
};

// The dependencies of one basic block.
struct SchedGraph {
  // Two nodes have at most one edge of each kind and file; further registers join it.
  void addEdge(const SchedEdge& edge);
  void removeEdge(EdgeIndex index);

  std::vector<SchedNode> nodes;
  std::vector<SchedEdge> edges;  // with the removed ones, which no node lists
  std::vector<NodeIndex> roots;
  // False when the block holds something whose dependencies the edges do not express.
  bool isComplete = true;
};

// The nodes point into `code`.
[[nodiscard]] SchedGraph buildDag(PlatformId platform, std::span<NativeInstruction> code);

}  // namespace norl3d
