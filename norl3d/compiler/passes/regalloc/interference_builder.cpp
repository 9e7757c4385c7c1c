#include "norl3d/compiler/passes/regalloc/interference_builder.h"

#include "norl3d/compiler/passes/divergence.h"
#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/regalloc/operand_runs.h"
#include "norl3d/compiler/passes/sparse_index_set.h"

namespace norl3d {
namespace {

// A set of parts, registers and flags apart, since the two never compete.
class PartSet {
 public:
  PartSet(const ValueTable& values, const std::vector<bool>* wanted)
      : values_(values), wanted_(wanted), registers_(values.size()), flags_(values.size()) {}

  bool isWanted(u32 part) const { return !wanted_ || (*wanted_)[part]; }
  std::span<const u32> ofKind(ValueKind kind) const {
    return (kind == ValueKind::FLAG ? flags_ : registers_).members();
  }
  bool contains(u32 registerValue) const { return registers_.contains(values_[registerValue].partBase); }
  u32 registerCount() const { return registerCount_; }

  void insertPart(u32 part) {
    if (!isWanted(part)) return;
    if (values_[part].kind == ValueKind::FLAG) {
      flags_.insert(part);
    } else if (registers_.insert(part)) {
      registerCount_ += values_[part].partLength;
    }
  }
  bool erasePart(u32 part) {
    if (!isWanted(part)) return false;
    if (values_[part].kind == ValueKind::FLAG) return flags_.erase(part);
    if (!registers_.erase(part)) return false;
    registerCount_ -= values_[part].partLength;
    return true;
  }

  // These take the parts whose first values are among `numbers`.
  void insert(std::span<const u32> numbers) {
    for (const u32 value : numbers) {
      if (values_[value].partBase == value) insertPart(value);
    }
  }
  void erase(std::span<const u32> numbers) {
    for (const u32 value : numbers) {
      if (values_[value].partBase == value) erasePart(value);
    }
  }

  void clear() {
    registers_.clear();
    flags_.clear();
    registerCount_ = 0;
  }

 private:
  const ValueTable& values_;
  const std::vector<bool>* wanted_;
  SparseIndexSet registers_;
  SparseIndexSet flags_;
  u32 registerCount_ = 0;
};

// Walks each block backwards and makes what is defined interfere with what is live there.
//
// A CALL needs no edges of its own: what lives across it is live throughout the subroutine.
class InterferenceBuilder {
 public:
  InterferenceBuilder(const IlProgram& program, InterferenceGraph& graph, const std::vector<bool>* wanted)
      : program_(program),
        graph_(graph),
        values_(graph.values()),
        forCoalescing_(wanted != nullptr),
        live_(values_, wanted),
        waiting_(values_, wanted),
        waitingAtCalls_(heldAcrossCalls(program)) {}

  void run() {
    for (const IlFunction& function : program_.functions) {
      for (const IlBlock& block : function.blocks) buildBlockInterference(function, block);
    }
    graph_.finish();
  }

 private:
  void buildBlockInterference(const IlFunction& function, const IlBlock& block) {
    live_.clear();
    live_.insert(block.liveOut);
    waiting_.clear();
    if (!function.isMainFunction()) waiting_.insert(waitingAtCalls_);
    for (const u32 resume : block.resumeBlocks) waiting_.insert(function.blocks[resume].liveIn);
    const bool divergent = function.isDivergent(block);

    for (auto at = block.instructions.rbegin(); at != block.instructions.rend(); ++at) {
      const IlInstruction& instruction = **at;
      graph_.noteRegisterPressure(live_.registerCount());
      addDefinitions(instruction, divergent && mayWriteInactiveChannels(instruction, program_));
      live_.erase(instruction.destinationList());
      addSources(instruction);
      if (instruction.isCall()) live_.insert(program_.calleeOf(instruction).entryBlock().liveIn);
    }
    if (function.isMainFunction() && &block == &function.entryBlock()) separateInputs();
  }

  void addSources(const IlInstruction& instruction) {
    for (u32 i = 0; i < instruction.flagSourceCount(); ++i) {
      if (!instruction.isEmptyTrailingFlagSource(i)) live_.insertPart(instruction.getSourceFlag(i));
    }
    live_.insert(instruction.sourceRegisters());
  }

  void addDefinitions(const IlInstruction& instruction, bool hitsWaitingChannels) {
    const std::span<const u32> written = instruction.destinationList();
    if (std::ranges::none_of(written, [this](u32 value) { return live_.isWanted(value); })) return;

    const bool moves = isMove(instruction) && (!instruction.isJoinRegister() || consumesItsSources(instruction));
    if (moves) {
      live_.insert(instruction.sourceList());
    } else {
      keepSourcesReadLate(instruction);
    }
    live_.insert(written);

    for (u32 position = 0; position < written.size(); position += values_[written[position]].partLength) {
      const u32 part = written[position];
      if (!live_.isWanted(part)) continue;
      if (moves) {
        addMoveEdges(part, instruction.sourceList().subspan(position, values_[part].partLength));
      } else {
        addLiveEdges(part);
      }
      if (hitsWaitingChannels) graph_.addEdges(part, waiting_.ofKind(values_[part].kind));
    }
    if (instruction.hasTrailingSources()) separateOldValues(instruction);
  }

  // Only then may a join take its sources where they lie: the block is there to be written again.
  bool consumesItsSources(const IlInstruction& join) const {
    const std::span<const u32> sources = join.sourceList();
    return std::ranges::none_of(
        sources, [&](u32 value) { return live_.contains(value) || std::ranges::count(sources, value) > 1; });
  }

  void addLiveEdges(u32 part) { graph_.addEdges(part, live_.ofKind(values_[part].kind)); }

  // A destination holds what its own source does, so the two may share registers however long the source lives.
  void addMoveEdges(u32 part, std::span<const u32> source) {
    sharers_.clear();
    if (forCoalescing_ || canOnlyCoincide(part, source[0])) {
      for (const u32 value : source) {
        if (live_.erasePart(values_[value].partBase)) sharers_.push_back(values_[value].partBase);
      }
    }
    addLiveEdges(part);
    for (const u32 sharer : sharers_) live_.insertPart(sharer);
  }

  // Whether two parts either get the same registers or none in common. A shifted overlap would destroy the source.
  bool canOnlyCoincide(u32 a, u32 b) const {
    const u32 length = values_[a].partLength;
    return length <= 2 && values_[b].partBase == b && values_[b].partLength == length && values_.isAligned(a, length) &&
           values_.isAligned(b, length);
  }

  // A source stays out of the destinations' registers when the expansion reads it after it has written one of them:
  // a wide source does, and so does any source when the old value is first moved into the destination.
  void keepSourcesReadLate(const IlInstruction& instruction) {
    const bool wide = instruction.hasWideSource();
    if (!wide && !instruction.hasTrailingSources()) return;

    const std::span<const u32> oldFlags = instruction.sourceFlags().subspan(instruction.ownFlagSourceCount());
    const std::span<const u32> oldRegisters = trailingRegisters(instruction);
    const auto keep = [&](std::span<const u32> source, std::span<const u32> oldValues) {
      if (source.empty()) return;
      if (wide || (!oldValues.empty() && std::ranges::find(oldValues, source[0]) == oldValues.end())) {
        live_.insert(source);
      }
    };
    for (u32 i = 0; i < instruction.ownFlagSourceCount(); ++i) keep(instruction.sourceFlags().subspan(i, 1), oldFlags);
    for (u32 i = 0; i < instruction.ownRegisterSourceCount(); ++i) keep(instruction.sourceRegisters(i), oldRegisters);
  }

  static std::span<const u32> trailingRegisters(const IlInstruction& instruction) {
    if (instruction.trailingRegisterSourceCount() == 0) return {};
    return instruction.sourceList().subspan(instruction.source(instruction.getTrailingSourceIndex(0)).offset);
  }

  // With several destinations, each may take the place of its own old value only.
  void separateOldValues(const IlInstruction& instruction) {
    for (u32 d = 0; d < instruction.trailingRegisterSourceCount(); ++d) {
      for (u32 other = 0; other < instruction.trailingRegisterSourceCount(); ++other) {
        if (other == d) continue;
        separate(instruction.destinationRegisters(d),
                 instruction.sourceRegisters(instruction.getTrailingSourceIndex(other)));
      }
    }
  }

  void separate(std::span<const u32> a, std::span<const u32> b) {
    for (const u32 x : a) {
      for (const u32 y : b) graph_.addEdges(values_[x].partBase, {&values_[y].partBase, 1});
    }
  }

  // What is live at the start has no definition that would keep it apart from the rest. The payload has its places.
  void separateInputs() {
    for (const ValueKind kind : {ValueKind::REGISTER, ValueKind::FLAG}) {
      for (const u32 part : live_.ofKind(kind)) {
        if (!values_.isPayload(part)) addLiveEdges(part);
      }
    }
  }

  const IlProgram& program_;
  InterferenceGraph& graph_;
  const ValueTable& values_;
  const bool forCoalescing_;
  PartSet live_;
  PartSet waiting_;  // what the channels that are switched off in this block will need
  const NumberList waitingAtCalls_;
  std::vector<u32> sharers_;
};

}  // namespace

InterferenceGraph buildInterferenceGraph(const IlProgram& program, const ValueTable& values) {
  InterferenceGraph graph(values);
  InterferenceBuilder(program, graph, nullptr).run();
  return graph;
}

InterferenceGraph buildCoalescingGraph(const IlProgram& program, const ValueTable& values,
                                       const std::vector<bool>& wanted) {
  InterferenceGraph graph(values);
  InterferenceBuilder(program, graph, &wanted).run();
  return graph;
}

}  // namespace norl3d
