/*
 * Builds the operands, the predicate and the helper moves for one IL instruction in Align16 code.
 * Sources go through their swizzle and modifiers, and destinations carry the effective write mask.
 * Because a masked write leaves channels untouched, the old value can be copied in beforehand, and
 * a wait can be added after a message's response.
 */
#include "norl3d/compiler/il/nodes/vector_emitter.h"

namespace norl3d {

using namespace isa;

Assembler VectorEmitter::assembler() const {
  return plainAssembler(width_)
      .withCompression(il_.isSecondHalf() ? CompressionControl::SECOND_HALF : CompressionControl::NONE)
      .withMask(maskControl());
}

NativeOperand VectorEmitter::rawSource(u32 i, NativeDataType type) const {
  const SourceOperand& operand = il_.source(i);
  return general(il_.getSourceComponent(i), operand.element).as(type).scalar(operand.scalar);
}

NativeOperand VectorEmitter::source(u32 i, NativeDataType type) const {
  return withModifiers(i, rawSource(i, type).swizzle(il_.source(i).swizzle));
}

NativeOperand VectorEmitter::destination(u32 d, NativeDataType type) const {
  return reg(il_.getDestComponent(d), type).mask(il_.destination(d).effectiveMask());
}

// A forwarded value goes straight to its message register, yet its type and write mask are applied
// as if it went to destination 0.
NativeOperand VectorEmitter::result(NativeDataType type) const {
  if (il_.forwardedCount() == 0) return destination(0, type);
  return message(il_.messageWord(0)).as(type).mask(il_.destination(0).effectiveMask());
}

NativePredicate VectorEmitter::condition() const {
  return onSwizzledFlag(il_.getSourceFlag(0), il_.flagSource(0).swizzle, il_.predicateInverse());
}

void VectorEmitter::copyOldValue(const Assembler& a, u32 d, const OldValueCopy& copy) const {
  if (!displacedOldValue(d)) return;
  const u32 trailing = il_.getTrailingSourceIndex(d);
  const std::span<const u32> from = il_.sourceRegisters(trailing);
  const std::span<const u32> to = il_.destinationRegisters(d);
  const ChannelMask channels = copy.allChannels ? MASK_XYZW : il_.source(trailing).preserveMask;
  const Assembler whole = from.size() > 1 ? a.withSize(2 * CHANNEL_COUNT) : a;
  for (u32 k = 0; k < from.size(); ++k) {
    // The wider move at k = 0 has already filled both vectors of a chip register, so an entry that
    // starts inside one is skipped.
    const bool copiedWithPrevious = k > 0 && code_.registerElementOffset(to[k]) != 0;
    if (copiedWithPrevious) continue;
    whole.mov(reg(to[k], copy.type).mask(channels), reg(from[k], copy.type)).noDDClear(copy.noDDClear);
  }
}

// Reading the last register into the null register forces the wait: a response of 4 registers
// reads first + 3. A length of 0 must leave early, as the unsigned subtraction would wrap.
void VectorEmitter::awaitResponse(u32 responseLength) const {
  if (!has(Feature::READ_SEND_RESPONSE) || responseLength == 0) return;
  const NativeOperand first = reg(il_.getDestComponent(0), NativeDataType::UD);
  plainAssembler().mov(nullReg().ud(), first.next(responseLength - 1));
}

}  // namespace norl3d
