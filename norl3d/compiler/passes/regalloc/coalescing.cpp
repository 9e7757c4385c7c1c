#include "norl3d/compiler/passes/regalloc/coalescing.h"

#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/regalloc/interference_builder.h"
#include "norl3d/compiler/passes/regalloc/value_numbering.h"

namespace norl3d {
namespace {

// Two stretches of values, by their first ones, between which an instruction only moves data.
struct Affinity {
  u32 source;
  u32 destination;
};

// Copies come first, so that a value is settled among its copies before it is tied to a place in a wide block.
class AffinityCollector {
 public:
  explicit AffinityCollector(const IlProgram& program) : program_(program) {}

  std::vector<Affinity> run() {
    const CompileOptions options = program_.options;
    forEachInstruction(program_, [&](const IlInstruction& instruction) {
      if (instruction.isSplitRegister()) {
        if (options.has(CompileOption::COALESCE_SPLITS)) addSplit(instruction);
      } else if (instruction.isJoinRegister()) {
        if (options.has(CompileOption::COALESCE_JOINS)) addJoin(instruction);
      } else if (options.has(CompileOption::COALESCE_COPIES)) {
        if (instruction.isCopy()) addCopy(instruction);
        if (instruction.hasTrailingSources()) addPartialWrite(instruction);
      }
    });
    std::ranges::reverse(copies_);
    copies_.insert(copies_.end(), splits_.rbegin(), splits_.rend());
    copies_.insert(copies_.end(), joins_.rbegin(), joins_.rend());
    return std::move(copies_);
  }

 private:
  static void add(std::vector<Affinity>& list, u32 source, u32 destination) {
    if (source != destination) list.push_back({source, destination});
  }

  // A copy of several payload registers is how they get to an even register.
  void addCopy(const IlInstruction& copy) {
    const std::span<const u32> source = copy.sourceList();
    if (source.size() == 1 || !program_.isPayload(source[0])) add(copies_, source[0], copy.destinationList()[0]);
  }

  void addPartialWrite(const IlInstruction& instruction) {
    for (u32 d = 0; d < instruction.trailingRegisterSourceCount(); ++d) {
      const std::span<const u32> oldValue = instruction.sourceRegisters(instruction.getTrailingSourceIndex(d));
      if (!oldValue.empty()) add(copies_, oldValue[0], instruction.getDestComponent(d));
    }
    for (u32 d = 0; d < instruction.trailingFlagSourceCount(); ++d) {
      const u32 i = instruction.getTrailingFlagSourceIndex(d);
      if (instruction.flagSource(i).span != 0) add(copies_, instruction.getSourceFlag(i), instruction.getDestFlag(d));
    }
  }

  void addSplit(const IlInstruction& split) {
    for (const DestinationOperand& piece : split.destinationOperands()) {
      if (piece.span != 0) add(splits_, split.sourceList()[piece.offset], split.destinationList()[piece.offset]);
    }
  }

  void addJoin(const IlInstruction& join) {
    for (const SourceOperand& piece : join.sourceOperands()) {
      if (piece.span != 0) add(joins_, join.sourceList()[piece.offset], join.destinationList()[piece.offset]);
    }
  }

  const IlProgram& program_;
  std::vector<Affinity> copies_;
  std::vector<Affinity> splits_;
  std::vector<Affinity> joins_;
};

// One round of merges on one graph. A merge lays a whole run, the guest, into a run that is at least as long, the
// host. Runs therefore never grow, and each value of the guest joins the class of the host's value in its place.
class RunMerger {
 public:
  enum class Outcome { MERGED, INTERFERES, NOTHING_TO_DO };

  RunMerger(const InterferenceGraph& graph, RegisterClasses& classes)
      : graph_(graph), values_(graph.values()), classes_(classes), groups_(values_.size()) {
    values_.forEachRun([this](u32 run) {
      groups_[run].last = run;
      values_.forEachPartOfRun(run, [&](u32 part) { groups_[run].edgeCount += graph_.neighbors(part).size(); });
    });
  }

  Outcome merge(const Affinity& affinity) {
    u32 host = classes_.find(affinity.source);
    u32 guest = classes_.find(affinity.destination);
    if (values_[host].runBase == values_[guest].runBase) return Outcome::NOTHING_TO_DO;
    if (!fits(guest, host)) std::swap(guest, host);
    if (!fits(guest, host)) return Outcome::NOTHING_TO_DO;

    const u32 guestRun = values_[guest].runBase;
    const u32 hostRun = values_[host].runBase;
    const u32 shift = host - guest;  // modular
    if (groups_[guestRun].edgeCount <= groups_[hostRun].edgeCount ? collides(guestRun, shift, hostRun)
                                                                  : collides(hostRun, 0 - shift, guestRun)) {
      return Outcome::INTERFERES;
    }
    for (u32 value = guestRun; value < guestRun + values_[guest].runLength; ++value) {
      classes_.unite(value, value + shift);
    }
    groups_[groups_[hostRun].last].next = guestRun;
    groups_[hostRun].last = groups_[guestRun].last;
    groups_[hostRun].edgeCount += groups_[guestRun].edgeCount;
    return Outcome::MERGED;
  }

 private:
  // A host and the guests that it has taken in this round, as a list.
  struct Group {
    u32 next = NO_NUMBER;
    u32 last = NO_NUMBER;
    std::size_t edgeCount = 0;
  };

  // Whether the run of `guest` lies inside that of `host`, properly aligned, when these two values coincide.
  bool fits(u32 guest, u32 host) const {
    const u32 before = guest - values_[guest].runBase;
    const u32 room = host - values_[host].runBase;
    return !values_.isPayload(guest) && before <= room &&
           room - before + values_[guest].runLength <= values_[host].runLength &&
           values_.isAligned(host - before, ValueTable::alignmentOf(values_[guest].runLength));
  }

  // Whether a part of the group `moved`, shifted, would lie on a part of the group `other` that it interferes with.
  bool collides(u32 moved, u32 shift, u32 other) {
    bool found = false;
    for (u32 run = moved; run != NO_NUMBER && !found; run = groups_[run].next) {
      values_.forEachPartOfRun(run, [&](u32 part) {
        const u32 begin = classes_.find(part) + shift;
        const u32 end = begin + values_[part].partLength;
        found = found || std::ranges::any_of(graph_.neighbors(part), [&](u32 neighbor) {
                  const u32 place = classes_.find(neighbor);
                  return values_[place].runBase == other && static_cast<i32>(end - place) > 0 &&
                         static_cast<i32>(place + values_[neighbor].partLength - begin) > 0;
                });
      });
    }
    return found;
  }

  const InterferenceGraph& graph_;
  const ValueTable& values_;
  RegisterClasses& classes_;
  std::vector<Group> groups_;  // by run
};

std::vector<bool> valuesInvolved(std::span<const Affinity> affinities, const ValueTable& values) {
  std::vector<bool> involved(values.size());
  for (const Affinity& affinity : affinities) {
    for (const u32 value : {affinity.source, affinity.destination}) {
      std::fill_n(involved.begin() + values[value].runBase, values[value].runLength, true);
    }
  }
  return involved;
}

}  // namespace

// Deleting a copy can take edges away, so what interfered in one round gets another try after any merge.
Status coalesceValues(IlProgram& program, ValueTable& values) {
  for (bool worthAnotherRound = true; worthAnotherRound;) {
    const std::vector<Affinity> affinities = AffinityCollector(program).run();
    if (affinities.empty()) break;

    const InterferenceGraph graph = buildCoalescingGraph(program, values, valuesInvolved(affinities, values));
    RegisterClasses classes(values.size());
    RunMerger merger(graph, classes);
    bool merged = false;
    bool refused = false;
    for (const Affinity& affinity : affinities) {
      const RunMerger::Outcome outcome = merger.merge(affinity);
      merged |= outcome == RunMerger::Outcome::MERGED;
      refused |= outcome == RunMerger::Outcome::INTERFERES;
    }
    if (merged) RETURN_IF_FAILED(numberValues(program, classes, values));
    worthAnotherRound = merged && refused;
  }
  return STATUS_OK;
}

}  // namespace norl3d
