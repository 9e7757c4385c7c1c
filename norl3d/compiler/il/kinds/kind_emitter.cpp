/*
 * Turns IL operands and flags into native operands and assemblers for the emitters of the single
 * kinds. Register numbers come from the instruction, and `read` then applies the element and
 * region. Modifiers go on last, and mask and half follow from the instruction's flags.
 */
#include "norl3d/compiler/il/kinds/kind_emitter.h"

namespace norl3d {

// First marks the channels that hold the same infinity twice, as equal; the real compare then does the others. Every
// step follows the channel mask, so idle channels keep their flag bits.
void emitInfinitySafeCompare(const Assembler& a, NativeOpcode opcode, ConditionModifier condition,
                             const NativeOperand& null, const NativeOperand& x, const NativeOperand& y, u32 flag) {
  using namespace isa;
  constexpr u32 MAGNITUDE_BITS = 0x7FFFFFFF;
  constexpr u32 INFINITY_BITS = 0x7F800000;
  const bool notEqual = condition == ConditionModifier::NZ;
  const ConditionModifier sameness = notEqual ? ConditionModifier::NZ : ConditionModifier::Z;
  // Under NZ a matching channel has flag bit 0, so the predicate is inverted.
  const NativePredicate same = onFlag(flag, PredicateControl::NORMAL, notEqual);
  a.emit(opcode, null.ud(), x.ud(), y.ud()).cond(sameness, flag);
  // Clearing the sign lets one compare catch both infinities: 0xFF800000 becomes 0x7F800000.
  a.and_(acc().ud().mask(null.writeMask), x.ud(), immUD(MAGNITUDE_BITS)).pred(same);
  a.emit(opcode, null.ud(), acc().ud(), immUD(INFINITY_BITS)).pred(same).cond(sameness);
  // The predicate reads the flag as the second compare left it, so identical bits that are no
  // infinity, such as a NaN, also get the real compare.
  a.emit(opcode, null, x, y).pred(!same).cond(condition);
}

NativeOperand KindEmitter::read(const SourceOperand& operand, u32 reg) const {
  const NativeOperand place = general(reg, operand.element);
  if (operand.collapsed) return place.scalar();
  return operand.scalar ? place.region(0, CHANNEL_COUNT, 1) : place;
}

NativeOperand KindEmitter::plainSource(u32 i, u32 c) const {
  const SourceOperand& operand = il_.source(i);
  // A collapsed or scalar source has the same register for every `c`.
  return read(operand, il_.getSourceComponent(i, operand.collapsed || operand.scalar ? 0 : c));
}

NativeOperand KindEmitter::payloadSource(u32 i, u32 c, u32 firstBit) const {
  return withModifiers(i, read(il_.source(i), il_.getPayloadComponent(i, c, firstBit)));
}

MaskControl KindEmitter::maskControl() const {
  if (il_.isNoMask()) return MaskControl::NO_MASK;
  return il_.isNoCMask() ? MaskControl::NO_CMASK : MaskControl::NORMAL;
}

NativePredicate KindEmitter::predicate() const {
  if (!il_.isPredicated()) return {};
  return isa::onFlag(il_.getSourceFlag(0), PredicateControl::NORMAL, il_.predicateInverse());
}

Assembler KindEmitter::wide(u32 channels) const {
  if (channels == FULL_WIDTH) return masked(channels).withCompression(CompressionControl::COMPRESSED);
  if (channels == HALF_WIDTH && il_.isSecondHalf()) return halfWide(1);
  return masked(channels);
}

Assembler KindEmitter::halfWide(u32 half) const {
  // An eight-channel instruction for the upper pixels gets the second half even when `half` is 0.
  const bool upper = half == 1 || (width_ != FULL_WIDTH && il_.isSecondHalf());
  return masked(HALF_WIDTH).withCompression(upper ? CompressionControl::SECOND_HALF : CompressionControl::NONE);
}

std::optional<NativeOperand> KindEmitter::displacedOldValue(u32 d) const {
  if (d >= il_.trailingRegisterSourceCount()) return std::nullopt;
  const u32 i = il_.getTrailingSourceIndex(d);
  // With no old value, or one already in the destination's register, there is nothing to move.
  if (il_.source(i).span == 0 || il_.getSourceComponent(i) == il_.getDestComponent(d)) return std::nullopt;
  return plainSource(i);
}

}  // namespace norl3d
