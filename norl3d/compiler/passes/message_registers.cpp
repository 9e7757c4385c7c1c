#include "norl3d/compiler/passes/message_registers.h"

#include <bit>

#include "norl3d/compiler/il/payload_slot_map.h"
#include "norl3d/compiler/passes/il_program.h"
#include "norl3d/compiler/passes/regalloc/operand_runs.h"
#include "norl3d/compiler/passes/sparse_index_set.h"
#include "norl3d/compiler/passes/ssa.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

constexpr u32 SPILL_MESSAGE_REGISTERS = 3;

// The message registers, in units of one IL register, at one point of the backward walk over a block. A unit is busy
// from the message that takes it back up to the instruction that fills it. Payloads are placed round-robin, so that
// neighbouring messages do not wait for each other's registers.
class MessageFile {
 public:
  MessageFile(u32 registerCount, u32 unitsPerRegister, u32 reservedRegisters)
      : unitsPerRegister_(unitsPerRegister),
        units_(registerCount * unitsPerRegister),
        reserved_(reservedRegisters * unitsPerRegister) {
    assert(units_ < 64);
    clear();
  }

  u32 placeableUnits() const { return units_ - reserved_; }
  // Where a payload goes that is longer than that, and so needs the registers of the spill code too.
  u32 overlongStart() const { return unitsPerRegister_; }

  void clear() {
    busy_ = 0;
    freeCount_ = placeableUnits();
    position_ = reserved_;
  }

  // From the last position on if there is room, else from the start.
  std::optional<u32> place(u32 length) {
    if (freeCount_ < length) return std::nullopt;
    std::optional<u32> start = findFreeRun(alignUp(position_, unitsPerRegister_), length);
    if (!start) start = findFreeRun(reserved_, length);
    if (start) position_ = *start + length < units_ ? *start + length : reserved_;
    return start;
  }

  // A payload that takes forwarded values counts as used until they are all released.
  void charge(u32 length) { freeCount_ -= length; }
  void occupy(u32 unit) { busy_ |= u64{1} << unit; }
  void release(u32 unit) {
    busy_ &= ~(u64{1} << unit);
    ++freeCount_;
  }

 private:
  std::optional<u32> findFreeRun(u32 from, u32 length) const {
    const u64 run = (u64{1} << length) - 1;
    for (u32 start = from; start + length <= units_; start += unitsPerRegister_) {
      if ((busy_ >> start & run) == 0) return start;
    }
    return std::nullopt;
  }

  const u32 unitsPerRegister_;
  const u32 units_;
  const u32 reserved_;
  u64 busy_;
  u32 freeCount_;
  u32 position_;
};

// Messages carry their operands as they are.
bool readsSourcesPlainly(const IlInstruction& send) {
  return send.flagSourceCount() == 0 && std::ranges::none_of(send.sourceOperands(), [](const SourceOperand& operand) {
           return operand.collapsed || operand.scalar || !operand.swizzle.isIdentity();
         });
}

bool canForwardResult(const IlInstruction& producer) {
  return producer.canWriteMessageRegisters() && !isMove(producer) && !producer.isMathFunction() &&
         !producer.isPredicated() && !producer.hasPartialRegisterWrite() && producer.flagDestinationCount() == 0 &&
         producer.registerDestinationCount() == 1 && producer.destination(0).span != 0 &&
         producer.destination(0).span <= IlInstruction::MESSAGE_WORD_COUNT;
}

class MessageAssigner {
 public:
  MessageAssigner(const IlProgram& program, const PinnedNumbers& pinned, const MessageFile& file)
      : pinned_(pinned),
        forwards_(program.options.has(CompileOption::FORWARD_TO_MESSAGES)),
        file_(file),
        neededLater_(program.numberCount) {}

  void assignMessageRegistersInBlock(const IlBlock& block) {
    flush();
    neededLater_.clear();
    for (const u32 number : block.liveOut) neededLater_.insert(number);

    for (auto at = block.instructions.rbegin(); at != block.instructions.rend(); ++at) {
      IlInstruction& instruction = **at;
      if (instruction.payloadLength() != 0) {
        placeSend(instruction);
        dropBindings(instruction.destinationList());
      } else if (instruction.isCall()) {
        flush();  // the subroutine has messages of its own
      } else if (!bindings_.empty()) {
        visitProducer(instruction);
      }
      for (const u32 number : instruction.sourceList()) neededLater_.insert(number);
    }
    stripAbsorbedSources();
  }

 private:
  // A register that a later message would like to have computed into one of its units.
  struct MessageBinding {
    u32 number;
    IlInstruction* send;
    u32 operand;
    u32 position;  // in the source list of the send
    u32 unit;
    bool saturate;
  };

  void flush() {
    bindings_.clear();
    file_.clear();
  }

  const MessageBinding* findBinding(u32 number) const {
    const auto found = std::ranges::find(bindings_, number, &MessageBinding::number);
    return found == bindings_.end() ? nullptr : &*found;
  }

  void dropBindings(std::span<const u32> numbers) {
    for (const u32 number : numbers) {
      const MessageBinding* binding = findBinding(number);
      if (!binding) continue;
      file_.release(binding->unit);
      bindings_.erase(bindings_.begin() + (binding - bindings_.data()));
    }
  }

  void placeSend(IlInstruction& send) {
    const u32 length = send.payloadLength();
    if (length > file_.placeableUnits()) {
      flush();
      send.setMessageWord(0, file_.overlongStart());
      return;
    }
    std::optional<u32> start = file_.place(length);
    if (!start) {
      flush();
      start = file_.place(length);
    }
    send.setMessageWord(0, *start);
    dropBindings(send.sourceList());
    if (forwards_ && readsSourcesPlainly(send)) bindSources(send, *start);
  }

  void bindSources(IlInstruction& send, u32 start) {
    PayloadSlotMap map;
    send.buildPayloadSlotMap(map);
    if (!map.forwardable) return;

    file_.charge(send.payloadLength() - map.headerUnits);
    const std::span<const u32> sources = send.sourceList();
    for (u32 operand = 0; operand < send.ownRegisterSourceCount(); ++operand) {
      const u32 begin = send.source(operand).offset;
      const u32 end = std::min(begin + send.source(operand).span, map.count);
      for (u32 position = begin; position < end; ++position) {
        const PayloadSlotMap::Slot slot = map.slots[position];
        const u32 number = sources[position];
        if (slot.unit == PayloadSlotMap::NO_UNIT || neededLater_.contains(number) || pinned_.contains(number) ||
            std::ranges::count(sources, number) > 1) {
          continue;
        }
        bindings_.push_back({number, &send, operand, position, start + map.headerUnits + slot.unit, slot.saturate});
        file_.occupy(bindings_.back().unit);
      }
    }
  }

  void visitProducer(IlInstruction& producer) {
    dropBindings(producer.sourceList());
    const std::span<const u32> results = producer.destinationList();
    const bool forwarded = canForwardResult(producer) && tryForward(producer);
    dropBindings(results);
    if (forwarded) producer.removeDestinationRegisterAt(0, producer.forwardedCount());
  }

  // The result must be one whole operand of the message. Only a float can be clamped by its producer.
  bool tryForward(IlInstruction& producer) {
    const std::span<const u32> results = producer.destinationList();
    const MessageBinding* first = findBinding(results[0]);
    if (!first || !first->send->sourceMatchesDestination(first->operand, producer, 0)) return false;
    if (!std::ranges::all_of(results, [this](u32 number) { return findBinding(number) != nullptr; })) return false;
    if (first->saturate) {
      if (producer.kind() != IlKind::ALU || !producer.hasFloatResult()) return false;
      producer.setSaturate(0, true);
    }

    if (first->send->embeddedBits() == 0) absorbingSends_.push_back(first->send);
    producer.setForwardedCount(static_cast<u32>(results.size()));
    for (u32 i = 0; i < results.size(); ++i) {
      const MessageBinding& binding = *findBinding(results[i]);
      producer.setMessageWord(i, binding.unit);
      binding.send->setEmbeddedBit(binding.position, true);
    }
    return true;
  }

  void stripAbsorbedSources() {
    for (IlInstruction* send : absorbingSends_) {
      for (u32 position = static_cast<u32>(std::bit_width(send->embeddedBits())); position-- > 0;) {
        if (send->testEmbeddedBit(position)) send->removeSourceRegisterAt(position);
      }
    }
    absorbingSends_.clear();
  }

  const PinnedNumbers& pinned_;
  const bool forwards_;
  MessageFile file_;
  SparseIndexSet neededLater_;            // read below the current instruction, or after the block
  std::vector<MessageBinding> bindings_;  // no more than there are units
  std::vector<IlInstruction*> absorbingSends_;
};

}  // namespace

void assignMessageRegisters(IlProgram& program, const PinnedNumbers& pinned, u32 messageRegisterCount,
                            bool reservesSpillRegisters) {
  const MessageFile file(messageRegisterCount, unitsPerRegister(program.executionWidth),
                         reservesSpillRegisters ? SPILL_MESSAGE_REGISTERS : 1);
  MessageAssigner assigner(program, pinned, file);
  forEachBlock(program, [&](const IlBlock& block) { assigner.assignMessageRegistersInBlock(block); });
}

}  // namespace norl3d
