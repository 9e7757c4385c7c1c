#include "norl3d/compiler/translators/lowering/vector_operands.h"

#include "norl3d/compiler/native/isa.h"
#include "norl3d/compiler/native/vector_float.h"
#include "norl3d/tokens/token_builder.h"

namespace norl3d {
namespace {

using enum MoveOpcode;
using enum NodeOpcode;

// For an input or an output the offset is a plain addend.
u32 registerIndexOf(const TokenOperand& operand) { return operand.index + operand.offset.value_or(0); }

}  // namespace

VectorValue VectorOperands::loadSource(const TokenInstruction& token, u32 slot, ChannelMask channels) const {
  const TokenOperand& source = token.sources[slot];
  const VectorValue row = b_.row(slot);
  switch (source.file) {
    case FILE_INPUT: loadInput(source, row); break;
    case FILE_CONSTANT_BUFFER: loadConstant(source, row); break;
    case FILE_CONSTANT: loadPushedConstant(source.index, row); break;
    case FILE_IMMEDIATE: loadImmediate(source, channels, row); break;
    case FILE_AUXILIARY: b_.move(row, VectorValue{b_.layout().primitiveIdRegister}.x()); break;
    default: load(source, row);
  }
  const VectorValue value{row.reg, source.swizzle, source.negate, source.absolute};
  if (!stage_.tokenNeedsFixup(token, slot)) return value;
  b_.alu(IMOV, row, value.unswizzled());
  return value.unmodified();
}

// The predicate reads as all ones where it is set.
void VectorOperands::loadDestination(const TokenOperand& destination, const VectorValue& into) const {
  if (destination.file == FILE_PREDICATE) return b_.expandFlag(into, predicateRegister());
  load(destination, into);
}

// A channel of the predicate holds where the value is not zero. A compare writes its own flag there instead.
void VectorOperands::storeDestination(const TokenOperand& destination, const VectorValue& value) const {
  if (destination.file == FILE_PREDICATE) {
    b_.compare(ICMP_I, CompareCondition::NOT_EQUAL, predicateRegister(), value, 0u);
    return;
  }
  const Home home = homeOf(destination);
  if (!home.area) {
    // A register that the program has not declared has no number, and 0 is the thread's header.
    if (home.reg != 0) b_.move({home.reg}, value);
    return;
  }
  if (const std::optional<VectorValue> offset = loadAddress(destination.address, rowStride(), b_.address())) {
    b_.transfer(WRITEDUALSCRATCHREG).fromAll(b_.header(), *offset, value, home.row);
  } else if (home.area == ScratchArea::TEMPORARIES) {
    b_.transfer(WRITEDUALSCRATCHREG_I).fromAll(b_.header(), value, home.row);
  } else {
    writeScratchRow(home.row, value);
  }
  stage_.bumpScratchGeneration(*home.area);
}

// The chip reads a flag as it stands or by one component, so any other swizzle takes a detour through a register.
VectorFlag VectorOperands::copyPredicate(const TokenRegister& predicate) const {
  if (predicate.index != 0) b_.fail();
  if (predicate.swizzle.isIdentity() || predicate.swizzle.isReplicate()) {
    b_.copy(b_.flag(), predicateRegister());
    return {b_.flag().number, predicate.swizzle, predicate.negate};
  }
  b_.expandFlag(b_.address(), predicateRegister());
  b_.compare(ICMP_I, CompareCondition::NOT_EQUAL, b_.flag(), b_.address().swizzled(predicate.swizzle), 0u);
  return b_.flag().invertedIf(predicate.negate);
}

VectorValue VectorOperands::loadOutput(u32 output, const VectorValue& into) const {
  load(tok::output(output), into);
  return into;
}

void VectorOperands::storeOutput(u32 output, const VectorValue& value) const {
  storeDestination(tok::output(output), value);
}

VectorOperands::Home VectorOperands::homeOf(const TokenOperand& operand) const {
  const VertexPayloadLayout& layout = b_.layout();
  if (operand.isPlainTemp()) return {.reg = layout.temporaryRegisters[operand.index]};
  if (operand.file == FILE_TEMP) {
    return {.area = ScratchArea::TEMPORARIES, .row = layout.getRowsBefore(operand.index) + operand.offset.value_or(0)};
  }
  if (operand.file != FILE_OUTPUT) b_.fail();
  const u32 output = registerIndexOf(operand);
  if (!operand.address && !stage_.outputIsIndexed(output)) return {.reg = layout.outputRegisters[output]};
  return {.area = ScratchArea::OUTPUTS, .row = layout.firstOutputScratchRow() + output};
}

void VectorOperands::load(const TokenOperand& operand, const VectorValue& into) const {
  const Home home = homeOf(operand);
  if (home.area) return readScratch(into, home.row, loadAddress(operand.address, rowStride(), b_.address()), home.area);
  if (home.reg == 0) return b_.define(into);
  b_.move(into, {home.reg});
}

std::optional<VectorValue> VectorOperands::loadAddress(const std::optional<TokenRegister>& address, u32 scale,
                                                       const VectorValue& into) const {
  if (!address) return std::nullopt;
  if (address->file != FILE_TEMP) b_.fail();
  TokenOperand temporary = tok::temp(address->index);
  temporary.offset = address->offset;
  load(temporary, into);
  b_.alu(IMUL_I_16BITRESULT, into, into.swizzled(address->swizzle), scale);
  return into;
}

// The inputs of a geometry program's vertices follow each other, in the registers as in scratch memory.
void VectorOperands::loadInput(const TokenOperand& source, const VectorValue& into) const {
  const u32 vertexRows = stage_.indexStrideMinusOne() + 1;
  const u32 slot = registerIndexOf(source) + source.vertex.value_or(0) * vertexRows;
  const std::optional<VectorValue> ofInput = loadAddress(source.address, rowStride(), into);
  const std::optional<VectorValue> ofVertex = loadAddress(source.vertexAddress, vertexRows * rowStride(), b_.address());
  if (ofInput && ofVertex) b_.alu(IADD, into, *ofInput, *ofVertex);
  if (ofInput || ofVertex) return readScratch(into, slot, ofInput ? ofInput : ofVertex, std::nullopt);

  const u32 reg = b_.layout().inputRegisters[slot];
  if (reg == 0) return b_.define(into);
  b_.move(into, {reg});
}

// A block load brings the constant once, where later passes can merge it with its neighbours; a dual load brings it
// for each vertex.
void VectorOperands::loadConstant(const TokenOperand& source, const VectorValue& into) const {
  const u32 constantStride = isa::VECTOR_BYTES / stage_.platformUnitSize(AccessUnit::BLOCK);
  const std::optional<VectorValue> offset = loadAddress(source.address, constantStride, b_.address());
  const bool oneVertex = b_.width() == GEOMETRY_WIDTH;
  const bool asBlock = !offset && (oneVertex || !insideConditional_);
  b_.writeBlock(into, b_.span(), [&] {
    const MoveOpcode opcode = asBlock ? LOADBLOCKCONSTANT_I : offset ? LOADDUALCONSTANT : LOADDUALCONSTANT_I;
    VectorInstruction load = b_.transfer(opcode, b_.span()).to(into).fromAll(b_.header(), source.offset.value_or(0));
    if (offset) load.from(offset->x());
    load.with<IlMoveInstruction>([&](IlMoveInstruction& move) { move.setConstantBuffer(source.index); });
  });
  if (asBlock && !oneVertex) b_.replicate(into, into.reg);
}

void VectorOperands::loadPushedConstant(u32 index, const VectorValue& into) const {
  const u32 reg = b_.layout().constantRegisters[index];
  if (reg == 0) return b_.define(into);
  if (b_.width() == GEOMETRY_WIDTH) {
    b_.move(into, {reg});
  } else {
    b_.replicate(into, reg, index % 2 * CHANNEL_COUNT);
  }
}

// One move for each distinct value. The first fills the whole row, so that it does not build on the row's past.
void VectorOperands::loadImmediate(const TokenOperand& source, ChannelMask channels, const VectorValue& into) const {
  const std::optional<u32> packed = source.index == 1 ? std::nullopt : packVectorFloatImmediate(source.immediates);
  if (packed) {
    b_.alu(VFMOV_I, into, *packed);
    return;
  }
  for (ChannelMask missing = channels; missing != 0;) {
    const u32 value = source.immediate(static_cast<u32>(std::countr_zero(missing)));
    ChannelMask holders = 0;
    for (u32 c = 0; c < CHANNEL_COUNT; ++c) holders |= source.immediate(c) == value ? channelBit(c) : 0;
    b_.alu(MOV_I, missing == channels ? into : into.only(holders), value);
    missing &= ~holders;
  }
}

u32 VectorOperands::rowStride() const {
  return isa::REGISTER_BYTES / b_.span() / stage_.platformUnitSize(AccessUnit::BLOCK);
}

// Without an area the rows never change once they have been written.
void VectorOperands::readScratch(const VectorValue& into, u32 row, const std::optional<VectorValue>& offset,
                                 std::optional<ScratchArea> area) const {
  b_.writeBlock(into, b_.span(), [&] {
    VectorInstruction read = b_.transfer(offset ? READDUALSCRATCHREG : READDUALSCRATCHREG_I, b_.span());
    read.to(into).fromAll(b_.header(), row);
    if (offset) read.from(*offset);
    if (!area) return;
    read.with<IlMoveInstruction>(
        [&](IlMoveInstruction& move) { move.setGeneration(*area, stage_.scratchGeneration(*area)); });
  });
}

void VectorOperands::writeScratchRow(u32 row, const VectorValue& value) const {
  b_.transfer(WRITEBLOCKSCRATCHREG_I).fromAll(b_.header(), value, row);
}

}  // namespace norl3d
