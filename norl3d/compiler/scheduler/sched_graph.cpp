#include "norl3d/compiler/scheduler/sched_graph.h"

#include <algorithm>

#include "norl3d/compiler/scheduler/node_formation.h"

namespace norl3d {
namespace {

// A send holds on to its message registers for this long.
constexpr u32 MESSAGE_READ_CYCLES = 56;
constexpr u32 MIN_RESPONSE_CYCLES = 28;
constexpr u32 ACCUMULATOR_CYCLES = 4;

u32 edgeLatency(const InstructionDepInfo& earlier, EdgeKind kind, SchedRegFile file) {
  if (kind == EdgeKind::WAR) return file == SchedRegFile::MRF ? MESSAGE_READ_CYCLES : ISSUE_CYCLES;
  if (earlier.isSend()) return std::max(earlier.sendLatency, MIN_RESPONSE_CYCLES);
  return file == SchedRegFile::MRF ? ISSUE_CYCLES : file == SchedRegFile::ARF_ACC ? ACCUMULATOR_CYCLES : RESULT_CYCLES;
}

// Walks a block backwards, so that at each node the tables describe what comes after it.
class EdgeBuilder {
 public:
  explicit EdgeBuilder(SchedGraph& graph) : graph_(graph) {}

  void run() {
    for (current_ = static_cast<NodeIndex>(graph_.nodes.size()); current_-- > 0;) {
      const SchedNode& node = graph_.nodes[current_];
      if (node.isBarrier) fenceOffLaterNodes();
      for (const InstructionDepInfo& instruction : node.instructions) addEdges(instruction);
      if (barrier_ && !node.isBarrier) order(*barrier_);
      if (node.isBarrier) barrier_ = current_;
      for (const InstructionDepInfo& instruction : node.instructions) record(instruction);
    }
  }

 private:
  // The nearest later writer of one register, and the nodes that read it before that. General registers keep their
  // readers by source slot.
  struct LaterUses {
    std::array<std::vector<NodeIndex>, 2> readers;
    std::optional<NodeIndex> writer;
  };

  std::span<LaterUses> tableOf(SchedRegFile file) {
    switch (file) {
      case SchedRegFile::GRF: return grf_;
      case SchedRegFile::MRF: return mrf_;
      case SchedRegFile::ARF_FLAG: return flags_;
      default: return arf_;
    }
  }

  void order(NodeIndex later, SchedRegFile file = SchedRegFile::IMM) {
    graph_.addEdge({current_, later, EdgeKind::BARRIER, file, 0, RegisterBits(1)});
  }

  void depend(const InstructionDepInfo& instruction, NodeIndex later, EdgeKind kind, SchedRegFile file, u32 number) {
    graph_.addEdge({current_, later, kind, file, edgeLatency(instruction, kind, file), RegisterBits().set(number)});
  }

  // The barrier comes before every node up to the next barrier, and stands in for all of them from here on.
  void fenceOffLaterNodes() {
    const NodeIndex end = barrier_ ? *barrier_ + 1 : static_cast<NodeIndex>(graph_.nodes.size());
    for (SchedRegFile file : {SchedRegFile::GRF, SchedRegFile::MRF, SchedRegFile::ARF_OTHER, SchedRegFile::ARF_FLAG}) {
      for (LaterUses& uses : tableOf(file)) {
        for (const std::vector<NodeIndex>& readers : uses.readers) {
          for (NodeIndex reader : readers) order(reader);
        }
        if (uses.writer) order(*uses.writer);
        uses = {};
      }
    }
    dataPort_ = {};
    for (NodeIndex later = current_ + 1; later < end; ++later) order(later);
  }

  void addReadEdges(const InstructionDepInfo& instruction, const RegisterRange& range) {
    for (u32 i = 0; i < range.count; ++i) {
      const LaterUses& uses = tableOf(range.file)[range[i]];
      if (uses.writer) depend(instruction, *uses.writer, EdgeKind::WAR, range.file, range[i]);
    }
  }

  void addWriteEdges(const InstructionDepInfo& instruction, const RegisterRange& range) {
    for (u32 slot = 0; slot < instruction.sources.size(); ++slot) {
      for (u32 i = 0; i < range.count; ++i) {
        const LaterUses& uses = tableOf(range.file)[range[i]];
        for (NodeIndex reader : uses.readers[slot]) depend(instruction, reader, EdgeKind::RAW, range.file, range[i]);
        if (slot == 0 && uses.writer) depend(instruction, *uses.writer, EdgeKind::WAW, range.file, range[i]);
      }
    }
  }

  // The implicit accumulator gives no edges: its chains are single nodes.
  void addEdges(const InstructionDepInfo& instruction) {
    for (const OperandInfo& source : instruction.sources) addReadEdges(instruction, source.range);
    addWriteEdges(instruction, instruction.destination.range);
    addReadEdges(instruction, instruction.message);
    addWriteEdges(instruction, instruction.flagWriteRange);
    addReadEdges(instruction, instruction.flagReadRange);
    if (instruction.sendsTo(MessageTarget::DATA_PORT_WRITE)) {
      for (NodeIndex reader : dataPort_.readers[0]) order(reader, SchedRegFile::ARF_OTHER);
      if (dataPort_.writer) order(*dataPort_.writer, SchedRegFile::ARF_OTHER);
    } else if (instruction.sendsTo(MessageTarget::DATA_PORT_READ) && dataPort_.writer) {
      order(*dataPort_.writer);
    }
  }

  void recordRead(LaterUses& uses, u32 slot = 0) const {
    std::vector<NodeIndex>& readers = uses.readers[slot];
    if (readers.empty() || readers.back() != current_) readers.push_back(current_);
  }

  // A node that also reads the register stays its reader.
  void recordWrite(LaterUses& uses) const {
    for (std::vector<NodeIndex>& readers : uses.readers)
      std::erase_if(readers, [&](NodeIndex n) { return n != current_; });
    uses.writer = current_;
  }

  void recordReads(const RegisterRange& range, u32 slot = 0) {
    for (u32 i = 0; i < range.count; ++i)
      recordRead(tableOf(range.file)[range[i]], range.file == SchedRegFile::GRF ? slot : 0);
  }

  void recordWrites(const RegisterRange& range) {
    for (u32 i = 0; i < range.count; ++i) recordWrite(tableOf(range.file)[range[i]]);
  }

  // A send counts as the writer of its message registers, since it may copy its source into the first.
  void record(const InstructionDepInfo& instruction) {
    for (u32 slot = 0; slot < instruction.sources.size(); ++slot) recordReads(instruction.sources[slot].range, slot);
    recordWrites(instruction.destination.range);
    recordWrites(instruction.message);
    recordWrites(instruction.flagWriteRange);
    recordReads(instruction.flagReadRange);
    if (instruction.sendsTo(MessageTarget::DATA_PORT_WRITE)) recordWrite(dataPort_);
    if (instruction.sendsTo(MessageTarget::DATA_PORT_READ)) recordRead(dataPort_);
  }

  SchedGraph& graph_;
  NodeIndex current_ = 0;
  std::optional<NodeIndex> barrier_;
  std::vector<LaterUses> grf_{registerCountOf(SchedRegFile::GRF)};
  std::vector<LaterUses> mrf_{registerCountOf(SchedRegFile::MRF)};
  std::vector<LaterUses> arf_{registerCountOf(SchedRegFile::ARF_OTHER)};
  std::vector<LaterUses> flags_{registerCountOf(SchedRegFile::ARF_FLAG)};
  LaterUses dataPort_;  // memory behind the data port, as one register
};

}  // namespace

void SchedGraph::addEdge(const SchedEdge& edge) {
  // Either end lists an edge between the two, and one of the lists is nearly always short.
  const std::vector<EdgeIndex>& out = nodes[edge.from].outEdges;
  const std::vector<EdgeIndex>& in = nodes[edge.to].inEdges;
  for (EdgeIndex index : out.size() < in.size() ? out : in) {
    SchedEdge& known = edges[index];
    if (known.from == edge.from && known.to == edge.to && known.kind == edge.kind && known.file == edge.file) {
      known.registers |= edge.registers;
      return;
    }
  }
  const auto index = static_cast<EdgeIndex>(edges.size());
  edges.push_back(edge);
  nodes[edge.from].outEdges.push_back(index);
  nodes[edge.to].inEdges.push_back(index);
}

void SchedGraph::removeEdge(EdgeIndex index) {
  std::erase(nodes[edges[index].from].outEdges, index);
  std::erase(nodes[edges[index].to].inEdges, index);
}

SchedGraph buildDag(PlatformId platform, std::span<NativeInstruction> code) {
  SchedGraph graph;
  formNodes(platform, code, graph);
  EdgeBuilder(graph).run();
  for (NodeIndex index = 0; index < graph.nodes.size(); ++index) {
    if (graph.nodes[index].inEdges.empty()) graph.roots.push_back(index);
  }
  return graph;
}

}  // namespace norl3d
