/*
 * Finds which channels of registers and flags are live by walking blocks backward, and uses the
 * answer to mark dead instructions and narrow writes. Blocks are repeated until nothing grows,
 * within a function and across calls, and then a finishing sweep records liveOut and makes the
 * changes that cannot be taken back. One live set serves all blocks and is emptied into liveIn at
 * the top of each. Marked instructions stay in their blocks until removeDeadInstructions, while
 * removeUnreadInstructions works from read counts alone.
 */
#include "norl3d/compiler/passes/liveness.h"

#include <algorithm>

#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/instruction_makers.h"
#include "norl3d/compiler/passes/number_set.h"
#include "norl3d/compiler/passes/program_dataflow.h"

namespace norl3d {
namespace {

// These stay even when no result is live. A forwarded value is taken by a message payload, which
// the live sets do not show.
bool mustStay(const IlInstruction& instruction) {
  return instruction.hasSideEffect() || instruction.isFlowInstruction() || instruction.isLabel() ||
         instruction.forwardedCount() != 0;
}

// The message units of a sending instruction's payload.
u64 payloadUnits(const IlInstruction& send) {
  const u32 length = send.payloadLength();
  // A length of 3 from unit 2 gives 7 << 2, the bits of units 2, 3 and 4. Shifting by 64 would be
  // undefined, so longer payloads take all ones.
  return (length < 64 ? (u64{1} << length) - 1 : ~u64{0}) << send.messageWord(0);
}

ChannelMask writtenChannels(const IlInstruction& instruction) {
  ChannelMask written = 0;
  for (const DestinationOperand& operand : instruction.destinationOperands()) written |= operand.effectiveMask();
  return written;
}

// A partial write that has been narrowed to nothing only carries the old value across. Its own sources are not live
// and may have lost their definitions, so copies take its place.
void replaceEmptyWrites(IlFunction& function, IlBlock& block) {
  std::vector<IlInstruction*>& code = block.instructions;
  for (std::size_t at = 0; at < code.size(); ++at) {
    IlInstruction& write = *code[at];
    if (write.isRemoved() || !write.isChannelWise() || writtenChannels(write) != 0 || mustStay(write)) continue;
    write.markRemoved();
    for (u32 d = 0; d < write.trailingRegisterSourceCount(); ++d) {
      const std::span<const u32> oldValue = write.sourceRegisters(write.getTrailingSourceIndex(d));
      // No copy is needed where the old value has been released or no channel of the destination
      // is live.
      if (oldValue.empty() || write.destination(d).channelMask == 0) continue;
      // The zeros are overwritten by the next two statements, which set the registers one by one.
      IlInstruction& copy = createCopy(function, write.executionWidth(), write.destination(d).span, 0, 0);
      std::ranges::copy(oldValue, copy.sourceList().begin());
      std::ranges::copy(write.destinationRegisters(d), copy.destinationList().begin());
      copy.setFlags(write.flags());
      // The copy goes behind the write and `at` steps onto it, so the loop does not visit it. A
      // write at 4 with two copies fills 5 and 6, and the loop goes on at 7.
      code.insert(code.begin() + static_cast<std::ptrdiff_t>(++at), &copy);
    }
  }
}

// The live channels of every number at one point of a backward walk. Emptying it costs what has been put in.
class LiveChannels {
 public:
  explicit LiveChannels(u32 numberCount) : channels_(numberCount) {}

  std::span<const ChannelMask> all() const { return channels_; }
  ChannelMask of(u32 number) const { return channels_[number]; }
  ChannelMask of(std::span<const u32> numbers) const {
    ChannelMask live = 0;
    for (const u32 number : numbers) live |= channels_[number];
    return live;
  }

  void add(u32 number, ChannelMask channels = MASK_XYZW) {
    // A number that was killed and becomes live again is listed a second time; both readers of the
    // list allow for that.
    if (channels_[number] == 0) touched_.push_back(number);
    channels_[number] |= channels;
  }
  void add(std::span<const u32> numbers, ChannelMask channels = MASK_XYZW) {
    for (const u32 number : numbers) add(number, channels);
  }
  void kill(std::span<const u32> numbers) {
    // The number stays in the list with an empty mask and is dropped when the list is next read.
    for (const u32 number : numbers) channels_[number] = 0;
  }

  // May name a number twice.
  std::span<const u32> numbers() {
    // The answer is a view of the list itself, so it must be used before the next add.
    std::erase_if(touched_, [this](u32 number) { return channels_[number] == 0; });
    return touched_;
  }

  // Empties the set into `numbers`.
  void moveTo(NumberList& numbers) {
    numbers.clear();
    for (const u32 number : touched_) {
      // Clearing the mask at the first sight of a number drops its repeats: 7, 9, 7 becomes 7, 9.
      // The channels are lost here, so a predecessor takes the number as wholly live.
      if (std::exchange(channels_[number], 0) != 0) numbers.push_back(number);
    }
    touched_.clear();
  }

 private:
  std::vector<ChannelMask> channels_;
  NumberList touched_;
};

class LivenessSolver {
 public:
  LivenessSolver(IlProgram& program, ChannelNarrowing narrowing)
      : program_(program),
        narrows_(narrowing == ChannelNarrowing::ON),
        live_(program.numberCount),
        liveAfterCalls_(program.functions.size()) {}

  void run() {
    program_.flagsRead.assign(program_.numberCount, false);
    forEachBlock(program_, [](IlBlock& block) { block.liveIn.clear(); });
    // A phi counts as dead until something is found to need it, so phis that only feed each other
    // around a loop stay removed.
    forEachPhi(program_, [](IlInstruction& phi) { phi.markRemoved(); });

    // Without back edges and calls, the finishing sweep meets every block after its successors.
    for (programChanged_ = program_.hasSubroutines() || program_.mainFunction().hasLoops; programChanged_;) {
      programChanged_ = false;
      // Callers and callees depend on each other: what is live after a CALL enters the callee's
      // exit, and what the callee needs at its entry is live before the CALL. So all functions are
      // solved again while either changes.
      for (IlFunction& function : program_.functions) solve(function);
    }
    // Operands are released only from here on, because a release based on sets that are still
    // growing could not be undone.
    finishing_ = true;
    for (IlFunction& function : program_.functions) {
      for (u32 index = static_cast<u32>(function.blocks.size()); index-- > 0;) {
        transferBlock(function, index);
        if (narrows_) replaceEmptyWrites(function, function.blocks[index]);
      }
    }
  }

 private:
  void solve(IlFunction& function) {
    std::vector<bool> stale(function.blocks.size(), true);
    for (bool again = true; again;) {
      again = false;
      for (u32 index = static_cast<u32>(stale.size()); index-- > 0;) {
        if (!stale[index]) continue;
        stale[index] = false;
        if (!transferBlock(function, index)) continue;
        for (const u32 from : function.blocks[index].predecessors) {
          stale[from] = true;
          // Lower blocks still come up in this sweep, so only an edge from the same or a later
          // block asks for another. When block 5 changes, predecessor 4 is reached at once but 8
          // has to wait.
          again |= from >= index;
        }
        // What is live at a subroutine's entry is live before its CALLs, so the callers must be
        // solved again.
        programChanged_ |= index == 0 && !function.isMainFunction();
      }
    }
  }

  // Answers whether more is live at the start of the block than before.
  bool transferBlock(IlFunction& function, u32 index) {
    IlBlock& block = function.blocks[index];
    // For the main function this list stays empty, as no CALL can be linked to it.
    if (&block == &function.exitBlock()) live_.add(liveAfterCalls_[function.index]);
    for (const u32 successor : block.successors) {
      const IlBlock& next = function.blocks[successor];
      // The position of this block among the predecessors selects the phi inputs that belong to
      // this edge.
      addLiveIn(next, next.predecessorPosition(index));
    }
    if (finishing_) {
      const std::span<const u32> liveOut = live_.numbers();
      block.liveOut.assign(liveOut.begin(), liveOut.end());
    }

    // Messages are matched with forwarded values within one block only.
    unitsOfRemovedMessages_ = 0;
    for (auto at = block.instructions.rbegin(); at != block.instructions.rend(); ++at) transfer(**at);

    bool changed = false;
    for (IlInstruction* phi : block.phis) {
      // A revived phi makes its inputs live in the predecessors but adds nothing to this block's
      // liveIn, so the size below would not show the change.
      changed |= revive(*phi);
      live_.kill(phi->destinationList());
    }
    const std::size_t oldSize = block.liveIn.size();
    live_.moveTo(block.liveIn);
    // Comparing sizes is enough only because liveIn starts empty and grows from round to round.
    return changed || block.liveIn.size() != oldSize;
  }

  void addLiveIn(const IlBlock& block, u32 phiInput) {
    live_.add(block.liveIn);
    for (const IlInstruction* phi : block.phis) {
      if (!phi->isRemoved()) live_.add(phi->sourceList()[phiInput]);
    }
  }

  bool revive(IlInstruction& phi) {
    if (!phi.isRemoved() || live_.of(phi.destinationList()) == 0) return false;
    phi.clearRemoved();
    for (const u32 flag : phi.sourceFlags()) program_.flagsRead[flag] = true;
    return true;
  }

  void transfer(IlInstruction& instruction) {
    ChannelMask needed = MASK_XYZW;
    if (narrows_ && instruction.allowsChannelNarrowing()) {
      // A forwarded result is left alone, since the live mask does not include the message that
      // takes it.
      if (instruction.forwardedCount() == 0) narrowDestinations(instruction);
      // A channel-wise instruction reads only the channels that it still writes: narrowed from
      // xyzw to x, it needs x alone of an unswizzled source.
      if (instruction.isChannelWise()) needed = writtenChannels(instruction);
    }
    // Decided afresh on every visit, so an instruction marked in an early round comes back once
    // its result turns out to be live.
    const bool removed = feedsRemovedMessage(instruction) || (!hasLiveResult(instruction) && !mustStay(instruction));
    // Noted before the early return, because the producers above must learn of removed messages
    // too.
    if (instruction.payloadLength() != 0) noteMessage(instruction, removed);
    if (removed) {
      instruction.markRemoved();
      return;
    }
    instruction.clearRemoved();

    if (instruction.isSplitRegister() || instruction.kind() == IlKind::SAMPLE || instruction.hasTrailingSources()) {
      // This has to see the set as it is below the instruction, before its destinations are
      // killed.
      instruction.noteLiveRegisters(live_.all());
      if (finishing_) instruction.releaseUnusedOperands();
      if (finishing_ && narrows_ && instruction.isSplitRegister()) dropUnusedPieces(instruction);
    }
    // Killing before adding the sources keeps a number live above an instruction that both reads
    // and writes it.
    live_.kill(instruction.destinationList());
    if (instruction.isCall()) transferCall(instruction);
    addFlagSources(instruction, needed);
    addRegisterSources(instruction, needed);
  }

  // A forwarded value is taken by the first later message whose payload covers its unit. Where that message is gone,
  // so is the reason to compute the value, and it must not be left to land in the payload of another.
  bool feedsRemovedMessage(const IlInstruction& producer) const {
    for (u32 i = 0; i < producer.forwardedCount(); ++i) {
      if (unitsOfRemovedMessages_ >> producer.messageWord(i) & 1) return true;
    }
    return false;
  }

  void noteMessage(const IlInstruction& send, bool removed) {
    const u64 units = payloadUnits(send);
    // Going backward, the message nearest to a producer has the last word. If a removed one covers
    // units 2 to 4 and a kept one above it covers 4 and 5, units 2 and 3 remain marked.
    unitsOfRemovedMessages_ = removed ? unitsOfRemovedMessages_ | units : unitsOfRemovedMessages_ & ~units;
  }

  // A dead piece of one register keeps its place in the response, but need not be moved out of it.
  void dropUnusedPieces(IlInstruction& split) const {
    // Going from the last piece to the first keeps the offsets of those still to be checked valid.
    for (u32 d = split.registerDestinationCount(); d-- > 0;) {
      const DestinationOperand piece = split.destination(d);
      if (piece.span == 0 || !split.isSourceElementUnused(0, piece.offset)) continue;
      split.removeSourceRegisterAt(piece.offset, piece.span);
      split.removeDestinationRegisterAt(piece.offset, piece.span);
    }
    // The removals have shifted the operands, so their liveness is noted again.
    split.noteLiveRegisters(live_.all());
  }

  void narrowDestinations(IlInstruction& instruction) const {
    for (DestinationOperand& operand : instruction.destinationOperands()) {
      operand.channelMask = live_.of(instruction.destinationList().subspan(operand.offset, operand.span));
    }
    if (!instruction.hasPartialRegisterWrite()) return;

    instruction.addPartialWriteSources();
    const auto preserve = [&](SourceOperand& oldValue, const DestinationOperand& written) {
      if (oldValue.span == 0) return;  // released for good
      // A predicate may leave any channel unwritten, so the whole old value is kept. Otherwise it
      // is the live channels that are not written: with xyz live and x written, y and z.
      oldValue.preserveMask = instruction.isPredicated() ? MASK_XYZW : written.channelMask & ~written.writeMask;
    };
    for (u32 d = 0; d < instruction.trailingRegisterSourceCount(); ++d) {
      preserve(instruction.source(instruction.getTrailingSourceIndex(d)), instruction.destination(d));
    }
    for (u32 d = 0; d < instruction.trailingFlagSourceCount(); ++d) {
      preserve(instruction.flagSource(instruction.getTrailingFlagSourceIndex(d)), instruction.flagDestination(d));
    }
  }

  bool hasLiveResult(const IlInstruction& instruction) const {
    for (const DestinationOperand& operand : instruction.destinationOperands()) {
      if (live_.of(instruction.destinationList().subspan(operand.offset, operand.span)) & operand.effectiveMask()) {
        return true;
      }
    }
    return instruction.hasTrailingSources() && passesOldValueOn(instruction);
  }

  // A partial write that reads one number and writes another carries the channels that it leaves alone across.
  bool passesOldValueOn(const IlInstruction& instruction) const {
    for (u32 d = 0; d < instruction.trailingRegisterSourceCount(); ++d) {
      const std::span<const u32> oldValue = instruction.sourceRegisters(instruction.getTrailingSourceIndex(d));
      const std::span<const u32> written = instruction.destinationRegisters(d);
      // Where both are the same register, the untouched channels are already in place and give no
      // reason to keep the instruction.
      if (!oldValue.empty() && oldValue[0] != written[0] && live_.of(written) != 0) return true;
    }
    for (u32 d = 0; d < instruction.trailingFlagSourceCount(); ++d) {
      const u32 i = instruction.getTrailingFlagSourceIndex(d);
      const u32 written = instruction.getDestFlag(d);
      if (instruction.flagSource(i).span == 0) continue;
      if (instruction.getSourceFlag(i) != written && live_.of(written) != 0) return true;
    }
    return false;
  }

  void transferCall(const IlInstruction& call) {
    const IlFunction& callee = program_.calleeOf(call);
    // Gathers what is live after any CALL of this callee; growth here asks for another round.
    programChanged_ |= uniteSorted(liveAfterCalls_[callee.index], live_.numbers());
    // A number that the callee writes on every path does not need its earlier value. This comes
    // before adding the callee's own needs, so that a number it reads first and then writes stays
    // live above the CALL.
    live_.kill(callee.mustWritten);
    addLiveIn(callee.entryBlock(), callee.callSiteIndex(call));
  }

  static ChannelMask channelsRead(const SourceOperand& operand, ChannelMask needed) {
    // The needed channels are those of the result, so a swizzle maps them back to the source: x
    // through wzyx reads w.
    return operand.swizzle.isIdentity() ? needed : operand.swizzle.readMask(needed);
  }

  void addFlagSources(const IlInstruction& instruction, ChannelMask needed) {
    for (u32 i = 0; i < instruction.flagSourceCount(); ++i) {
      const SourceOperand& operand = instruction.flagSource(i);
      if (operand.span == 0) continue;  // released
      const u32 flag = instruction.getSourceFlag(i);
      // Sources past the instruction's own hold old values of partial writes, of which only the
      // preserved channels matter.
      live_.add(flag, i < instruction.ownFlagSourceCount() ? channelsRead(operand, needed) : operand.preserveMask);
      program_.flagsRead[flag] = true;
    }
  }

  void addRegisterSources(const IlInstruction& instruction, ChannelMask needed) {
    if (instruction.isSplitRegister()) {
      const std::span<const u32> block = instruction.sourceRegisters(0);
      for (u32 element = 0; element < block.size(); ++element) {
        // Unused elements of the block do not keep their registers live.
        if (!instruction.isSourceElementUnused(0, element)) live_.add(block[element]);
      }
      return;
    }
    for (u32 i = 0; i < instruction.registerSourceCount(); ++i) {
      const SourceOperand& operand = instruction.source(i);
      live_.add(instruction.sourceRegisters(i),
                i < instruction.ownRegisterSourceCount() ? channelsRead(operand, needed) : operand.preserveMask);
    }
  }

  IlProgram& program_;
  const bool narrows_;
  LiveChannels live_;
  std::vector<NumberList> liveAfterCalls_;  // by function: what is live when it returns
  bool programChanged_ = false;
  bool finishing_ = false;
  u64 unitsOfRemovedMessages_ = 0;  // at this point of the backward walk over a block
};

}  // namespace

void solveLiveRegisters(IlProgram& program, ChannelNarrowing narrowing) {
  solveProgramDataflow(program);
  LivenessSolver(program, narrowing).run();
}

void removeDeadInstructions(IlProgram& program) {
  // Relies on the marks of the latest solve.
  const auto isRemoved = [](const IlInstruction* instruction) { return instruction->isRemoved(); };
  forEachBlock(program, [&](IlBlock& block) {
    std::erase_if(block.phis, isRemoved);
    std::erase_if(block.instructions, isRemoved);
  });
}

void insertInitInstructions(IlProgram& program) {
  IlFunction& main = program.mainFunction();
  IlBlock& entry = main.entryBlock();
  // Whatever else is live at the entry lacks a definition on some path, whereas payload registers
  // are filled at dispatch.
  const auto needsDefinition = [&](u32 number) { return program.flagsRead[number] || !program.isPayload(number); };
  // Ascending, so that the halves of a value get consecutive numbers when they are renamed.
  std::ranges::sort(entry.liveIn);
  std::vector<IlInstruction*> definitions;
  for (const u32 number : entry.liveIn) {
    if (!needsDefinition(number)) continue;
    const InitRegOpcode opcode = program.flagsRead[number] ? InitRegOpcode::INITFLAG : InitRegOpcode::INITREG;
    IlInstruction& definition = main.instructions.add<IlInitRegInstruction>(opcode, 1);
    definition.destinationList()[0] = number;
    definitions.push_back(&definition);
  }
  // These numbers are now defined inside the block, so they must leave its liveIn for the live
  // sets to stay right.
  std::erase_if(entry.liveIn, needsDefinition);
  entry.instructions.insert(entry.instructions.begin(), definitions.begin(), definitions.end());
}

void removeUnreadInstructions(IlProgram& program) {
  std::vector<u32> readCounts = countReads(program);
  const auto isRead = [&](u32 number) { return readCounts[number] != 0; };
  for (IlFunction& function : program.functions) {
    for (auto block = function.blocks.rbegin(); block != function.blocks.rend(); ++block) {
      // The reverse iterators visit the last instruction first, so dropping a reader can free the
      // producer above it in the same pass. The kept instructions gather at the end of the vector,
      // and the erase cuts off the front.
      const auto firstKept = std::remove_if(
          block->instructions.rbegin(), block->instructions.rend(), [&](const IlInstruction* instruction) {
            // The instruction's own reads are counted too, so one that reads the number it writes
            // is kept.
            if (std::ranges::any_of(instruction->destinationList(), isRead) || mustStay(*instruction)) return false;
            for (const u32 number : instruction->sourceList()) --readCounts[number];
            return true;
          });
      block->instructions.erase(block->instructions.begin(), firstKept.base());
    }
  }
}

std::vector<u32> countReads(const IlProgram& program) {
  std::vector<u32> readCounts(program.numberCount);
  const auto count = [&](const IlInstruction& instruction) {
    // A number that one instruction reads twice counts twice, which matches the decrements in
    // removeUnreadInstructions.
    for (const u32 number : instruction.sourceList()) ++readCounts[number];
  };
  forEachPhi(program, count);
  forEachInstruction(program, count);
  return readCounts;
}

}  // namespace norl3d
