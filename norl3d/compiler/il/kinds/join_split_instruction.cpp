#include "norl3d/compiler/il/kinds/join_split_instruction.h"

#include <algorithm>

#include "norl3d/compiler/il/kinds/kind_emitter.h"

namespace norl3d {
namespace {

// Moves the parts of a block. Both flat lists name the registers in block order, so one position serves both.
class PartEmitter : KindEmitter {
 public:
  using KindEmitter::KindEmitter;

  // In sixteen-wide code, two parts of one register each are the halves of a value of sixteen pixels.
  template <typename Operand>
  Status emit(std::span<const Operand> parts) const {
    const bool partsAreHalves = width_ == FULL_WIDTH && parts.size() == 2 && parts[0].span == 1 && parts[1].span == 1;
    for (const Operand& part : parts) {
      if (part.span > 2) return STATUS_INVALID;
      if (part.span == 0) continue;
      const u32 from = il_.sourceList()[part.offset];
      const u32 to = il_.destinationList()[part.offset];
      if (from != to) mover(part.span, partsAreHalves && part.offset == 1).mov(general(to).ud(), general(from).ud());
    }
    return status();
  }

 private:
  // A part of one register holds eight pixels: the upper ones for the second of two halves, and for an instruction
  // that serves the upper pixels alone.
  Assembler mover(u32 span, bool upperHalf) const {
    if (span == 2) return wide(FULL_WIDTH);
    if (width_ == GEOMETRY_WIDTH) return masked(width_);
    return halfWide(upperHalf || il_.isSecondHalf() ? 1 : 0);
  }
};

}  // namespace

IlJoinRegInstruction::IlJoinRegInstruction(IlArena& arena, u32 executionWidth, u32 sourceSpan, u32 destinationSpan)
    : IlInstruction(IlKind::JOIN_REG, JoinSplitOpcode::JOINREG, executionWidth,
                    il_trait::WIDE_SOURCE | il_trait::NO_COLLAPSE) {
  if (sourceSpan == 0 || destinationSpan == 0) return;
  setupOperands(arena, OperandShape().sources(destinationSpan / sourceSpan, sourceSpan).destination(destinationSpan));
}

Status IlJoinRegInstruction::emit(KernelCodeEmitter& emitter) const {
  return PartEmitter(*this, emitter).emit(sourceOperands());
}

IlSplitRegInstruction::IlSplitRegInstruction(IlArena& arena, JoinSplitOpcode opcode, u32 executionWidth, u32 sourceSpan,
                                             u32 destinationSpan)
    : IlInstruction(IlKind::SPLIT_REG, opcode, executionWidth, il_trait::WIDE_SOURCE | il_trait::NO_COLLAPSE) {
  const bool known = opcode == JoinSplitOpcode::SPLITREG ||
                     (opcode == JoinSplitOpcode::SAMPLESPLITREG && sourceSpan <= MAX_SAMPLE_SPAN);
  if (!known || sourceSpan == 0 || destinationSpan == 0) return;
  setupOperands(arena, OperandShape().source(sourceSpan).destinations(sourceSpan / destinationSpan, destinationSpan));
}

bool IlSplitRegInstruction::isSourceElementUnused(u32 i, u32 element) const {
  return i == 0 && element < MAX_SAMPLE_SPAN && (unusedRegisters_ >> element & 1);
}

void IlSplitRegInstruction::noteLiveRegisters(std::span<const ChannelMask> liveChannels) {
  if (opcode() != JoinSplitOpcode::SAMPLESPLITREG) return;
  const auto isLive = [&](u32 reg) { return reg < liveChannels.size() && liveChannels[reg] != 0; };
  unusedRegisters_ = 0;
  for (u32 d = 0; d < registerDestinationCount(); ++d) {
    if (std::ranges::any_of(destinationRegisters(d), isLive)) continue;
    for (u32 c = 0; c < destination(d).span; ++c) unusedRegisters_ |= 1u << (destination(d).offset + c);
  }
}

// Only a 16-channel message closes up the channels that it returns, so a dead part of one register keeps its place.
void IlSplitRegInstruction::releaseUnusedOperands() {
  for (u32 d = registerDestinationCount(); d-- > 0;) {
    const DestinationOperand part = destination(d);
    if (part.span <= 1 || !isSourceElementUnused(0, part.offset)) continue;
    removeSourceRegisterAt(part.offset, part.span);
    removeDestinationRegisterAt(part.offset, part.span);
    unusedRegisters_ &= (1u << part.offset) - 1;
  }
}

Status IlSplitRegInstruction::emit(KernelCodeEmitter& emitter) const {
  return PartEmitter(*this, emitter).emit(destinationOperands());
}

}  // namespace norl3d
