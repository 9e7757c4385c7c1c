/*
 * Reorders each block in one forward pass so that slow messages start early and the operands of
 * pixel operations are computed late. Sample and constant-load messages, joins and splits move up
 * to just below the last definition of their sources. The producers of a pixel operation's
 * operands move down to just above it. Each instruction's number is kept equal to its position,
 * and the facts recorded for visited instructions tell where a value is defined and whether it has
 * been read.
 */
#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/optimisations.h"
#include "norl3d/compiler/passes/ssa.h"

namespace norl3d {
namespace {

bool isSlowMessage(const IlInstruction& instruction) {
  return instruction.kind() == IlKind::SAMPLE || instruction.kind() == IlKind::SAMPLE_NODE ||
         instruction.isDualOrImmediateBlockConstantLoad();
}

bool usesFlags(const IlInstruction& instruction) {
  return instruction.flagSourceCount() != 0 || instruction.flagDestinationCount() != 0;
}

// While a block is reordered, the number of each instruction is its position.
class LatencyReorderer {
 public:
  LatencyReorderer(const IlProgram& program, const PinnedNumbers& pinned, u32 maxRegisters)
      : pinned_(pinned), hoistBudget_(maxRegisters / 2), facts_(program.numberCount) {}

  void reorderBlockForLatency(IlBlock& block) {
    block_ = &block;
    u32 hoistedRegisters = 0;
    u32 barrier = 0;  // nothing moves above this instruction
    for (u32 at = 0; at < block.instructions.size(); ++at) {
      IlInstruction& instruction = *block.instructions[at];
      instruction.setInstructionNumber(at);
      if (instruction.isLabel() || instruction.isSubroutineInstruction()) {
        barrier = at;
      } else if (instruction.kind() == IlKind::PIXEL_OP) {
        sinkOperands(instruction, barrier);
      } else if (wantsHoisting(instruction, hoistedRegisters)) {
        if (isSlowMessage(instruction)) hoistedRegisters += static_cast<u32>(instruction.sourceList().size());
        // With sources defined at 2 and 5 and the barrier at 3, an instruction at 9 moves to 6.
        // Without a definition in this block it goes right below the barrier, or to position 1
        // while there is none.
        const u32 target = std::max(barrier, lastDefinition(instruction.sourceList()).value_or(0));
        if (target < at) move(at, target + 1);
      }
      // Reads are noted before definitions, and a definition resets isRead, so that only reads of
      // the newest value count.
      for (const u32 number : instruction.sourceList()) facts_[number].isRead = true;
      for (const u32 number : instruction.destinationList()) facts_[number] = {&instruction, &block};
    }
  }

 private:
  struct NumberFacts {
    const IlInstruction* definition = nullptr;
    const IlBlock* block = nullptr;
    bool isRead = false;  // by an instruction visited so far
  };

  // The budget keeps the early messages from raising the register pressure without end. A split follows its block.
  bool wantsHoisting(const IlInstruction& instruction, u32 hoistedRegisters) const {
    // The budget is checked before a message is added, so the last one may overshoot it: with a
    // budget of 64 and 60 registers used, a message of 8 still moves and the next does not.
    const bool wanted = instruction.isSplitRegister() || (hoistedRegisters < hoistBudget_ &&
                                                          (isSlowMessage(instruction) || instruction.isJoinRegister()));
    return wanted && !usesFlags(instruction) && !pinned_.containsAny(instruction.destinationList());
  }

  std::optional<u32> lastDefinition(std::span<const u32> numbers) const {
    std::optional<u32> last;
    for (const u32 number : numbers) {
      const NumberFacts& facts = facts_[number];
      // Facts outlive their block; comparing the block keeps out positions that belong to another
      // one.
      if (facts.block == block_) last = std::max(last.value_or(0), facts.definition->instructionNumber());
    }
    return last;
  }

  void sinkOperands(const IlInstruction& write, u32 barrier) {
    // Each producer lands directly above the write and pushes the earlier ones up, so those of
    // operands 0, 1 and 2 end in the order 2, 1, 0.
    for (u32 i = write.registerSourceCount(); i-- > 0;) {
      const std::optional<u32> producer = lastDefinition(write.sourceRegisters(i));
      if (producer && *producer >= barrier && canSink(*block_->instructions[*producer])) {
        move(*producer, write.instructionNumber() - 1);
      }
    }
  }

  // A read of memory stays above the writes that follow it.
  bool canSink(const IlInstruction& producer) const {
    const bool readsMemory = producer.kind() == IlKind::MOVE && producer.payloadLength() != 0;
    if (readsMemory || producer.hasSideEffect() || usesFlags(producer)) return false;
    if (producer.isJoinRegister() || producer.isSplitRegister()) return false;
    if (pinned_.containsAny(producer.sourceList()) || pinned_.containsAny(producer.destinationList())) return false;
    // Sinking below an instruction that has read the result would put the definition after its
    // use.
    return std::ranges::none_of(producer.destinationList(), [this](u32 number) { return facts_[number].isRead; });
  }

  void move(u32 from, u32 to) {
    const auto code = block_->instructions.begin();
    if (to < from) {
      std::rotate(code + to, code + from, code + from + 1);
    } else {
      std::rotate(code + from, code + from + 1, code + to + 1);
    }
    // The positions between the two ends shift by one, and lastDefinition reads them from the
    // instructions.
    for (u32 at = std::min(from, to); at <= std::max(from, to); ++at) code[at]->setInstructionNumber(at);
  }

  const PinnedNumbers& pinned_;
  const u32 hoistBudget_;  // source registers of the messages hoisted in one block
  std::vector<NumberFacts> facts_;
  IlBlock* block_ = nullptr;
};

}  // namespace

void reorderForLatency(IlProgram& program, const PinnedNumbers& pinned, u32 maxRegisters) {
  LatencyReorderer reorderer(program, pinned, maxRegisters);
  forEachBlock(program, [&](IlBlock& block) { reorderer.reorderBlockForLatency(block); });
}

}  // namespace norl3d
