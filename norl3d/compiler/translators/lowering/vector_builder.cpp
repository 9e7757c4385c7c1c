/*
 * Adds IL instructions to a shared list and fills in their operands. VectorBuilder chooses the
 * kind and supplies width, flags and predicate, and the VectorInstruction it returns puts each
 * value or immediate into the next free slot of its sort, so the order of chained calls is the
 * order of operands. Options are changed on copies of a builder, which go on adding to the same
 * list.
 */
#include "norl3d/compiler/translators/lowering/vector_builder.h"

#include "norl3d/compiler/il/kinds/join_split_instruction.h"
#include "norl3d/compiler/il/kinds/marker_instructions.h"
#include "norl3d/compiler/il/nodes/alu_node.h"
#include "norl3d/compiler/il/nodes/compare_node.h"

namespace norl3d {

// The work is done inside with(), so an instruction that was refused ignores its operands.
VectorInstruction& VectorInstruction::to(const VectorValue& destination) {
  return with([&](IlInstruction& il) {
    const u32 d = destinations_++;
    il.setDestination(d, destination.reg);
    il.destination(d).writeMask = destination.mask;
    il.setSaturate(d, destination.saturate);
  });
}

// Unlike values, a flag destination always takes slot 0, so a second call would replace the first.
VectorInstruction& VectorInstruction::to(const VectorFlag& destination) {
  return with([&](IlInstruction& il) {
    il.setDestFlag(0, destination.number);
    il.flagDestination(0).writeMask = destination.mask;
  });
}

VectorInstruction& VectorInstruction::from(const VectorValue& source) {
  return with([&](IlInstruction& il) {
    const u32 i = sources_++;
    il.setSource(i, source.reg);
    SourceOperand& operand = il.source(i);
    operand.swizzle = source.swizzle;
    operand.negate = source.negate;
    operand.abs = source.absolute;
  });
}

// The inversion is set on the instruction as a whole, not on this one operand.
VectorInstruction& VectorInstruction::from(const VectorFlag& source) {
  return with([&](IlInstruction& il) {
    const u32 i = flagSources_++;
    il.setSourceFlag(i, source.number);
    il.flagSource(i).swizzle = source.swizzle;
    il.setPredicateInverse(source.inverted);
  });
}

VectorInstruction& VectorInstruction::from(u32 immediate) {
  return with([&](IlInstruction& il) { il.setImmediate(immediates_++, immediate); });
}

// The new predicate replaces an earlier one and is not combined with it, whereas withFlags adds to
// the flags already set.
VectorBuilder VectorBuilder::when(const VectorFlag& predicate) const {
  VectorBuilder changed = *this;
  changed.predicate_ = predicate;
  return changed;
}

VectorBuilder VectorBuilder::withFlags(IlFlags flags) const {
  VectorBuilder changed = *this;
  changed.flags_ |= flags;
  return changed;
}

VectorInstruction VectorBuilder::alu(NodeOpcode opcode) const { return node<AluNode>(opcode); }

VectorInstruction VectorBuilder::compare(NodeOpcode opcode, CompareCondition condition) const {
  return add<CompareNode>(opcode, width_).with<CompareNode>([&](CompareNode& node) { node.setCondition(condition); });
}

// A plain copy of a register to itself adds nothing, and one to another register becomes COPYREG.
// A predicate, a partial mask, saturation, a swizzle or a modifier needs the ALU, and only then
// does `opcode` matter.
VectorValue VectorBuilder::move(const VectorValue& destination, const VectorValue& source, NodeOpcode opcode) const {
  if (isPredicated() || !destination.isPlainDestination() || !source.isPlainSource()) {
    alu(opcode, destination, source);
  } else if (destination.reg != source.reg) {
    transfer(MoveOpcode::COPYREG).to(destination).from(source);
  }
  return {destination.reg};
}

void VectorBuilder::copy(const VectorFlag& destination, const VectorFlag& source) const {
  transfer(MoveOpcode::COPYFLAG).to(VectorFlag{destination.number}).from(VectorFlag{source.number});
}

// The zeros must come first, since the ones are written only where the flag holds.
void VectorBuilder::expandFlag(const VectorValue& destination, const VectorFlag& flag) const {
  alu(NodeOpcode::MOV_I, destination, 0u);
  when(flag).alu(NodeOpcode::MOV_I, destination, ~0u);
}

// `element` counts dwords: 0 picks the first vector of the register and 4 the second.
VectorValue VectorBuilder::replicate(const VectorValue& destination, u32 reg, u32 element) const {
  transfer(MoveOpcode::REPLICATEVECTOR).to(destination).from(VectorValue{reg}).with([&](IlInstruction& il) {
    il.source(0).element = static_cast<u8>(element);
  });
  return destination;
}

void VectorBuilder::define(const VectorValue& value) const {
  add<IlInitRegInstruction>(InitRegOpcode::INITREG).to(value.part(0));
}

void VectorBuilder::join(const VectorValue& first, u32 count) const {
  if (count < 2) return;
  VectorInstruction join = add<IlJoinRegInstruction>(width_, 1u, count).to(first.part(0));
  for (u32 k = 0; k < count; ++k) join.from(first.part(k));
}

void VectorBuilder::split(const VectorValue& first, u32 count) const {
  if (count < 2) return;
  VectorInstruction split = add<IlSplitRegInstruction>(JoinSplitOpcode::SPLITREG, width_, count, 1u);
  split.from(first.part(0));
  for (u32 k = 0; k < count; ++k) split.to(first.part(k));
}

// Part 0 is not defined here because it holds the caller's value, which a masked or predicated
// block write must keep. For a count of 3, parts 1 and 2 are defined and all three joined.
void VectorBuilder::widen(const VectorValue& first, u32 count) const {
  for (u32 k = 1; k < count; ++k) define(first.part(k));
  join(first, count);
}

void VectorBuilder::label(u32 label) const { list_->add<IlLabelInstruction>(label); }

}  // namespace norl3d
