/*
 * Appends IL instructions to the list and fills in their operands. A PixelBuilder method adds one
 * instruction for each selected half and returns them as a PixelInstructions, whose chained calls
 * then set the same operand slot in each half, with that half's registers. Slots are handed out by
 * counters in the order of the calls, so sources must be given in the order that the opcode
 * expects. Builder options such as span, group and predicate are read when an instruction is added
 * and do not affect earlier ones.
 */
#include "norl3d/compiler/translators/pixel/pixel_builder.h"

#include <algorithm>

#include "norl3d/compiler/il/kinds/alu_operations.h"
#include "norl3d/compiler/il/kinds/marker_instructions.h"

namespace norl3d {
namespace {

constexpr u32 WIDE_SPAN = PayloadLayout::MAX_SPAN;

// One register of a value, as a value of its own.
PixelValue registerOf(const PixelValue& value, u32 k) { return {{value.first[0] + k, value.first[1] + k}}; }

}  // namespace

// The counter moves once per call, not once per half. For a value at registers 10 and 12, a
// builder on group 1 writes 11 in the first half and 13 in the second.
PixelInstructions& PixelInstructions::to(const PixelValue& destination) {
  const u32 d = destinations_++;
  return each([&](IlInstruction& il, u32 half) { il.setDestination(d, firstRegister(destination, half)); });
}

// A flag always goes to slot 0 and does not advance the count of destinations; its inversion is
// ignored.
PixelInstructions& PixelInstructions::to(const PixelFlag& destination) {
  return each([&](IlInstruction& il, u32 half) { il.setDestFlag(0, destination.number[half]); });
}

PixelInstructions& PixelInstructions::from(const PixelValue& source) {
  const u32 i = sources_++;
  return each([&](IlInstruction& il, u32 half) {
    il.setSource(i, firstRegister(source, half));
    SourceOperand& operand = il.source(i);
    operand.negate = source.negate;
    operand.abs = source.absolute;
    operand.element = source.element;
  });
}

// The inversion belongs to the whole instruction and not to one flag, so with several flag sources
// the last one decides it.
PixelInstructions& PixelInstructions::from(const PixelFlag& source) {
  const u32 i = flagSources_++;
  return each([&](IlInstruction& il, u32 half) {
    il.setSourceFlag(i, source.number[half]);
    il.setPredicateInverse(source.inverted);
  });
}

// Both halves get the same number; one that differs between halves has to be set through each().
PixelInstructions& PixelInstructions::from(u32 immediate) {
  const u32 i = immediates_++;
  return each([&](IlInstruction& il, u32) { il.setImmediate(i, immediate); });
}

void PixelInstructions::fillBlock(std::span<u32> block, std::span<const PixelValue> parts, u32 registersEach,
                                  u32 half) const {
  // Parts at registers 20 and 40 with two registers each give 20, 21, 40, 41. The block must not
  // be longer than the parts together, or `parts` is read past its end.
  for (u32 k = 0; k < block.size(); ++k) block[k] = firstRegister(parts[k / registersEach], half) + k % registersEach;
}

PixelInstructions& PixelInstructions::toBlock(std::span<const PixelValue> parts, u32 registersEach) {
  const u32 d = destinations_++;
  return each([&](IlInstruction& il, u32 half) { fillBlock(il.destinationRegisters(d), parts, registersEach, half); });
}

// The whole block counts as one source. Modifiers of the parts are not passed on.
PixelInstructions& PixelInstructions::fromBlock(std::span<const PixelValue> parts, u32 registersEach) {
  const u32 i = sources_++;
  return each([&](IlInstruction& il, u32 half) { fillBlock(il.sourceRegisters(i), parts, registersEach, half); });
}

PixelInstructions& PixelInstructions::saturate(bool on, u32 destination) {
  return each([&](IlInstruction& il, u32) { il.setSaturate(destination, on); });
}

// The list and the layout are kept by pointer and must outlive the builder and all its copies.
PixelBuilder::PixelBuilder(IlInstructionList& list, const PixelCompileLayout& layout, PlatformId platform,
                           u32 executionWidth)
    : list_(&list),
      layout_(&layout),
      isPlatform8_(platform == PlatformId::P8),
      width_(executionWidth),
      span_(layout.span) {}

PixelBuilder PixelBuilder::onGroup(u32 group) const {
  // Flags are only ever added, so a builder for group 0 should be made from one that is not
  // already on group 1.
  return withSpan(1).withFlags(group != 0 ? IL_SECOND_HALF : 0).with(&PixelBuilder::group_, group);
}

PixelValue PixelBuilder::header() const {
  // Marked as not per group, so onGroup() does not move on to the register after the header.
  return PixelValue::ofHalves(layout_->halfHeaderRegister(0), layout_->halfHeaderRegister(1));
}

PixelValue PixelBuilder::ofPayload(const LayoutTable<>& registers) const {
  return PixelValue::ofHalves(registers[layout_->getEffectiveHalf(0)], registers[layout_->getEffectiveHalf(1)]);
}

PixelValue PixelBuilder::ofPayload(const LayoutTable<RegisterBlock<1>>& values) const {
  // Unlike the overload above, this yields a per-group value, so a builder on group 1 reads the
  // following register.
  return {{values[layout_->getEffectiveHalf(0)](0), values[layout_->getEffectiveHalf(1)](0)}};
}

PixelValue PixelBuilder::ofFrame(const RegisterBlock<2>& value) const {
  return {{value(layout_->getEffectiveHalf(0), 0), value(layout_->getEffectiveHalf(1), 0)}};
}

// Chooses the instruction kind by platform and opcode; on platform 8 an opcode without a sequence
// of its own still gets the common form.
PixelInstructions PixelBuilder::alu(AluOpcode opcode) const {
  const bool predicated = predicate_.has_value();
  const bool hasOwnForm = isPlatform8_ && aluOperation(opcode, true).sequence != AluSequence::NONE;
  PixelInstructions added = hasOwnForm ? add<IlAluInstructionP8>(opcode, width_, span_, predicated)
                                       : add<IlAluInstruction>(opcode, width_, span_, predicated);
  // The predicate takes flag slot 0 before the caller adds operands. Flags are counted apart from
  // values, so the caller's first value is still source 0.
  return predicated ? added.from(*predicate_) : added;
}

PixelInstructions PixelBuilder::compare(CompareOpcode opcode, CompareCondition condition) const {
  return add<IlCompareInstruction>(opcode, width_, span_)
      .each<IlCompareInstruction>([&](IlCompareInstruction& il, u32) { il.setCondition(condition); });
}

PixelInstructions PixelBuilder::branch(CompareFlowOpcode opcode, CompareCondition condition) const {
  return add<IlCompareFlowInstruction>(opcode, width_, span_)
      .each<IlCompareFlowInstruction>([&](IlCompareFlowInstruction& il, u32) { il.setCondition(condition); });
}

PixelValue PixelBuilder::mathOperand(const PixelValue& value, const PixelValue& spare, AluOpcode move) const {
  // `value` may already be in `spare`; the move then resolves its modifiers in place. Otherwise
  // `spare` stays unwritten.
  if (!isPlatform8_ || !value.hasModifier()) return value;
  alu(move, spare, value);
  return spare;
}

void PixelBuilder::copy(const PixelValue& destination, const PixelValue& source) const {
  move(MoveOpcode::COPYREG).to(destination).from(source.raw());
}

void PixelBuilder::copy(const PixelFlag& destination, const PixelFlag& source) const {
  // The flag is rebuilt from its numbers because from() would otherwise mark the copy itself as
  // inverted.
  move(MoveOpcode::COPYFLAG).to(destination).from(PixelFlag{source.number});
}

void PixelBuilder::replicate(const PixelValue& destination, const PixelValue& element) const {
  move(MoveOpcode::REPLICATECOMPONENT).to(destination).from(element);
}

void PixelBuilder::define(const PixelValue& value) const {
  add<IlInitRegInstruction>(InitRegOpcode::INITREG, span_).to(value);
}

PixelValue PixelBuilder::split(const PixelValue& destination, const PixelValue& source) const {
  // Each half writes two neighbouring registers: a destination at 30 and 34 gets 30 and 31, and 34
  // and 35. The bits are moved raw, so the modifiers have to be put back on the returned value.
  add<IlSplitRegInstruction>(JoinSplitOpcode::SPLITREG, width_, WIDE_SPAN, 1u)
      .to(destination)
      .to(registerOf(destination, 1))
      .from(source.raw());
  return destination.modifiedLike(source);
}

void PixelBuilder::join(const PixelValue& destination, const PixelValue& source, u32 registers) const {
  PixelInstructions joined = add<IlJoinRegInstruction>(width_, 1u, registers).to(destination);
  // Each register becomes a source of its own, so a source at 50 with two registers is read as 50
  // and 51.
  for (u32 k = 0; k < registers; ++k) joined.from(registerOf(source, k));
}

void PixelBuilder::splitBlock(JoinSplitOpcode opcode, std::span<const PixelValue> parts, u32 registersEach) const {
  // The sources must be filled before the destinations are copied from them. Using the same
  // registers on both sides is what makes the split happen in place.
  add<IlSplitRegInstruction>(opcode, width_, static_cast<u32>(parts.size()) * registersEach, span_)
      .fromBlock(parts, registersEach)
      .each([](IlInstruction& split, u32) { std::ranges::copy(split.sourceList(), split.destinationList().begin()); });
}

}  // namespace norl3d
