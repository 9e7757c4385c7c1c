/*
 * Turns the operands of token instructions into registers that IL can read, and stores results
 * back. Reads go through loadSource() and load(), writes through writeDestinationComponent(); both
 * ask findInScratch() whether the channel lives in scratch memory and otherwise take its register.
 * Indexed accesses add per-lane offsets, built from a lane ramp and the index value, which may
 * itself be read into the address staging register. Reads of temporaries and outputs in scratch
 * are tagged with the generation of their area, and writes bump it, so the order in which
 * instructions are translated matters. Errors are noted in the shared status and translation
 * carries on, so callers must look at that status.
 */
#include "norl3d/compiler/translators/pixel/operand_access.h"

#include <algorithm>

#include "norl3d/compiler/native/isa.h"
#include "norl3d/tokens/token_builder.h"

namespace norl3d {
namespace {

using enum AluOpcode;
using enum MoveOpcode;

// Where a write to scratch memory works out its offsets. No result is ever left in this slot.
constexpr u32 WRITE_OFFSET_SLOT = 3;

// The opcodes whose sources go straight into a math function. A division is not one of them: its reciprocal reads the
// divisor bare, and the product takes the divisor's modifiers.
constexpr TokenOpcode MATH_OPCODES[] = {
    TokenOpcode::COS,
    TokenOpcode::SIN,
    TokenOpcode::EXP2,
    TokenOpcode::LOG2,
    TokenOpcode::POW,
    TokenOpcode::RCP,
    TokenOpcode::RSQ,
    TokenOpcode::SQRT,
    TokenOpcode::LOG_E,
    TokenOpcode::TAN,
    TokenOpcode::SIN_COS_VECTOR,
    TokenOpcode::SIN_COS_PAIR,
    TokenOpcode::I_DIVIDE,
    TokenOpcode::U_DIVIDE,
};

// A linear search, which is enough for a list this short. The two integer divisions are in the
// list as well, and fetchSourceComponent() gives them a move of integer type.
bool feedsMath(TokenOpcode opcode) { return std::ranges::find(MATH_OPCODES, opcode) != std::end(MATH_OPCODES); }

}  // namespace

// The staging value is only a spare: a plain register operand is returned as it is, and the
// modifiers travel with the returned value instead of being computed here.
PixelValue OperandAccess::fetchSourceComponent(const TokenInstruction& token, u32 slot, u32 channel) const {
  const TokenOperand& source = token.sources[slot];
  const PixelValue staged = b_.staged(slot, channel);
  const PixelValue value = loadSource(source, source.swizzle[channel], staged).modified(source.negate, source.absolute);
  // The fixup negates as an integer. INEG may read and write the same staging register, since the
  // value may already have been loaded there. The result has no modifiers left, so the math step
  // below can be skipped.
  if (stage_.tokenNeedsFixup(token, slot)) {
    b_.alu(INEG, staged, value);
    return staged;
  }
  if (!feedsMath(token.opcode)) return value;
  // A negated integer has to be resolved by an integer move; FMOV would flip only the sign bit.
  const bool isInteger = token.opcode == TokenOpcode::I_DIVIDE || token.opcode == TokenOpcode::U_DIVIDE;
  return b_.mathOperand(value, staged, isInteger ? INEG : FMOV);
}

// Returns `spare` for whatever had to be loaded, or the operand's own register, in which case
// `spare` is not written.
PixelValue OperandAccess::loadSource(const TokenOperand& source, u32 channel, const PixelValue& spare) const {
  switch (source.file) {
    case FILE_TEMP: return load(source, channel, spare);
    case FILE_INPUT:
      // fail() only notes the status and returns, so the code below still runs and has to cope
      // with such a token.
      if (source.address && stage_.declaredInputCount() == 0) b_.fail();
      // Direct reads use the register, and indexed ones use scratch memory if the inputs were put
      // there. What is left is an indexed read of inputs that are only in registers.
      if (!source.address || stage_.inputsInScratch()) return load(source, channel, spare);
      lookUpInput(source, channel, spare);
      break;
    case FILE_CONSTANT_BUFFER: loadConstant(source, channel, spare); break;
    case FILE_CONSTANT: {
      const PixelValue pair = PixelValue::uniform(layout().constantRegisters[source.index]);
      // A register holds two constants, the odd one in its upper half. With four channels,
      // constant 5 and channel 2 give dword 5 % 2 * 4 + 2 = 6, which is spread to all pixels.
      b_.replicate(spare, pair.at(source.index % 2 * CHANNEL_COUNT + channel));
      break;
    }
    case FILE_IMMEDIATE: b_.alu(MOV_I, spare, source.immediate(channel)); break;
    default: b_.fail();
  }
  return spare;
}

PixelFlag OperandAccess::flagSource(const TokenRegister& source, u32 channel) const {
  if (source.index != 0) b_.fail();
  const RegisterBlock<2>& flags = layout().flagRegisters;
  return {{flags(source.swizzle[channel], 0), flags(source.swizzle[channel], 1)}};
}

// The token must have a predicate, as it is dereferenced unchecked.
PixelFlag OperandAccess::predicateFlag(const TokenInstruction& token, u32 channel) const {
  return flagSource(*token.predicate, channel).invertedIf(token.predicate->negate);
}

void OperandAccess::readDestinationComponent(const TokenOperand& destination, u32 channel,
                                             const PixelValue& into) const {
  const PixelValue value = load(destination, channel, into);
  // load() returns either `into` or the operand's own register; comparing the first half is enough
  // to tell which, and only the second case needs a copy.
  if (value.first != into.first) b_.copy(into, value);
}

// The register path copies raw bits and drops modifiers, so `value` must have had its modifiers
// resolved before it comes here.
void OperandAccess::writeDestinationComponent(const TokenOperand& destination, u32 channel,
                                              const PixelValue& value) const {
  if (destination.file == FILE_PREDICATE) {
    // This overwrites flag staging slot 0, so no flag that is still needed may be kept there
    // across the call.
    b_.compare(CompareOpcode::ICMP_I, CompareCondition::NOT_EQUAL, b_.flag(), value, 0u);
    storePredicate(channel, b_.flag());
  } else if (const std::optional<ScratchPlace> place = findInScratch(destination, channel)) {
    writeScratch(*place, value, b_.staged(WRITE_OFFSET_SLOT, channel));
  } else if (const PixelValue target = registerOf(destination, channel); target.first[0] != layout().headerRegister) {
    b_.copy(target, value);  // a register that was never declared stands for the header, which must stay as it is
  }
}

void OperandAccess::storePredicate(u32 channel, const PixelFlag& flag) const {
  // The copy drops an inversion of `flag`; what is stored is the flag's own bits.
  b_.copy(flagSource(tok::predicate(), channel), flag);
}

PixelValue OperandAccess::loadOutput(u32 output, u32 channel, const PixelValue& spare) const {
  return load(tok::output(output), channel, spare);
}

void OperandAccess::storeOutput(u32 output, u32 channel, const PixelValue& value) const {
  if (const std::optional<ScratchPlace> place = findInScratch(tok::output(output), channel)) {
    // A new generation keeps reads of the outputs translated from here on distinct from those
    // before this write.
    stage_.bumpScratchGeneration(ScratchArea::OUTPUTS);
    writeScratchRows(place->row, value);
  } else {
    b_.copy(registerOf(tok::output(output), channel), value);
  }
}

// An indexed input stays in its register as well, for the reads that name it outright.
void OperandAccess::storeInput(u32 input, u32 channel, const PixelValue& value) const {
  b_.copy(registerOf(tok::input(input), channel), value);
  // Without inputs in scratch memory no second copy is made, because lookUpInput() then indexes
  // the registers themselves.
  if (stage_.inputIsIndexed(input) && stage_.inputsInScratch()) writeScratchRows(rowOf(0, input, channel), value);
}

// Gives the place of a channel in scratch memory, or nothing if it is in a register. The row
// covers the constant part of the index; the dynamic part stays in `address`. With four channels,
// two halves and a span of 1, a channel takes 2 rows, so element 3, channel 1 starts (3 * 4 + 1) *
// 2 = 26 rows after the first.
std::optional<OperandAccess::ScratchPlace> OperandAccess::findInScratch(const TokenOperand& operand,
                                                                        u32 channel) const {
  const TokenRegister* address = operand.address ? &*operand.address : nullptr;
  const u32 index = operand.addressedIndex();
  if (operand.file == FILE_TEMP && !operand.isPlainTemp()) {
    const u32 row = rowOf(layout().getRowsBefore(operand.index), operand.offset.value_or(0), channel);
    return ScratchPlace{ScratchArea::TEMPORARIES, row, address};
  }
  // Once an output is indexed anywhere, direct accesses must go to scratch memory too, or they
  // would miss what indexed ones wrote.
  if (operand.file == FILE_OUTPUT && (address || stage_.outputIsIndexed(index))) {
    if (layout().outputScratchRows == 0) b_.fail();
    return ScratchPlace{ScratchArea::OUTPUTS, rowOf(layout().firstOutputScratchRow(), index, channel), address};
  }
  // An input has no area, so such a place can be passed to readScratch() but not to
  // writeScratch().
  if (operand.file == FILE_INPUT && address) return ScratchPlace{std::nullopt, rowOf(0, index, channel), address};
  return std::nullopt;
}

PixelValue OperandAccess::registerOf(const TokenOperand& operand, u32 channel) const {
  switch (operand.file) {
    case FILE_TEMP: return b_.channelOf(layout().temporaryRegisters[operand.index], channel);
    case FILE_INPUT: return b_.channelOf(layout().inputRegisters[operand.addressedIndex()], channel);
    case FILE_OUTPUT: return b_.channelOf(layout().outputRegisters[operand.addressedIndex()], channel);
    default: b_.fail(); return {};
  }
}

PixelValue OperandAccess::load(const TokenOperand& operand, u32 channel, const PixelValue& spare) const {
  const std::optional<ScratchPlace> place = findInScratch(operand, channel);
  if (!place) return registerOf(operand, channel);
  readScratch(*place, spare);
  return spare;
}

PixelValue OperandAccess::loadIndexValue(const TokenRegister& address) const {
  if (address.file != FILE_TEMP) b_.fail();
  // The index may be an element of a temporary array, so it is loaded like any operand. It gets an
  // offset but no address of its own, which ends the recursion through load() after one level.
  TokenOperand index = tok::temp(address.index);
  index.offset = address.offset;
  return load(index, address.swizzle[CHANNEL_X], b_.address());
}

// A direct load fetches the whole constant into one register, which later passes share among its channels.
void OperandAccess::loadConstant(const TokenOperand& source, u32 channel, const PixelValue& into) const {
  // `into` first holds the offsets and then receives the data. The index is loaded into address
  // staging, so the two do not collide.
  if (source.address) b_.alu(IMUL_I, into, loadIndexValue(*source.address), inOffsetUnits(isa::VECTOR_BYTES));
  PixelInstructions load = source.address ? b_.move(LOADSCATTEREDCONSTANT) : b_.withSpan(1).move(LOADBLOCKCONSTANT_I);
  load.to(into).fromAll(b_.header().at(channel), source.offset.value_or(0));
  load.each<IlMoveInstruction>([&](IlMoveInstruction& move, u32) { move.setConstantBuffer(source.index); });
  if (source.address) {
    load.from(into);
  } else {
    // The block load has filled just one register with constants, so the wanted channel must be
    // spread over the pixels.
    b_.replicate(into, into.at(channel));
  }
}

// Eight-wide code indexes its inputs in their registers, through a table of their addresses.
void OperandAccess::lookUpInput(const TokenOperand& source, u32 channel, const PixelValue& into) const {
  constexpr u32 ENTRY_BYTES = sizeof(u16);
  const u32 highest = stage_.highestInput();
  const auto overInputs = [&](MoveOpcode opcode) {
    // The table has an entry for each input up to the highest. With registers of 32 bytes, a
    // highest input of 15 needs 30 / 32 + 1 = 1 register, and 16 needs 32 / 32 + 1 = 2.
    const u32 tableRegisters = highest * ENTRY_BYTES / isa::REGISTER_BYTES + 1;
    return b_.add<IlMoveInstruction>(opcode, b_.width(), b_.span(), stage_.declaredInputCount(), tableRegisters);
  };
  const auto fromInputs = [&](PixelInstructions move) {
    for (u32 input = 0; input <= highest; ++input) {
      if (stage_.inputIsIndexed(input)) move.from(registerOf(tok::input(input), channel));
    }
  };

  // `into` carries the lane offsets into the final load, which then overwrites it with the result.
  computeLaneOffsets(into, sizeof(u32));
  PixelValue index = loadIndexValue(*source.address);
  if (source.addressedIndex() != 0) {
    // The sum goes to address staging because `index` may be the program's own temporary, which
    // must keep its value. Index 3 with a constant part of 2 gives 5, hence byte 10 of the table.
    b_.alu(IADD_I, b_.address(), index, source.addressedIndex());
    index = b_.address();
  }
  b_.alu(IMUL_I, b_.address(), index, ENTRY_BYTES);
  const PixelValue table = PixelValue::uniform(layout().lookupTableRegisters(0, 0, 0));
  fromInputs(overInputs(INPUTLOOKUPTABLE).to(table));
  // The inputs are listed again as sources, since this load reads them through addresses and its
  // other operands do not name them.
  fromInputs(overInputs(LOADINDIRECTINPUT).to(into).fromAll(b_.address(), table, into));
}

void OperandAccess::computeLaneOffsets(const PixelValue& offsets, u32 laneStride) const {
  b_.move(IRAMP_I).to(offsets);
  if (laneStride != 1) b_.alu(IMUL_I, offsets, offsets, laneStride);
}

// Offsets are relative to the row set by addressRows(). With 4-byte units and 8 rows of 32 bytes
// per value, an element is 64 units, so index 2 in lane 5 gives 2 * 64 + 5 = 133.
void OperandAccess::computeScratchOffsets(const ScratchPlace& place, const PixelValue& offsets) const {
  computeLaneOffsets(offsets, inOffsetUnits(sizeof(u32)));
  if (!place.address) return;
  const u32 elementSize = inOffsetUnits(layout().scratchRowsPerValue() * isa::REGISTER_BYTES);
  b_.alu(IMAD_IR, offsets, loadIndexValue(*place.address), offsets, elementSize);
}

// The rows of the second half follow those of the first.
void OperandAccess::addressRows(PixelInstructions access, u32 row) const {
  // Immediate 0 is set here for each half, so callers add no immediate of their own.
  access.each([&](IlInstruction& move, u32 half) { move.setImmediate(0, row + half * layout().span); });
}

void OperandAccess::readScratch(const ScratchPlace& place, const PixelValue& into) const {
  computeScratchOffsets(place, into);
  // `into` is both the offsets and the destination, so a read needs no further register.
  PixelInstructions read = b_.move(READSCATTEREDSCRATCHREG).to(into).fromAll(b_.header(), into);
  addressRows(read, place.row);
  if (!place.area) return;
  read.each<IlMoveInstruction>(
      [&](IlMoveInstruction& move, u32) { move.setGeneration(*place.area, stage_.scratchGeneration(*place.area)); });
}

void OperandAccess::writeScratch(const ScratchPlace& place, const PixelValue& value, const PixelValue& offsets) const {
  // The write reads offsets and value together, so `value` must lie neither in `offsets` nor, for
  // an indexed place, in address staging.
  computeScratchOffsets(place, offsets);
  addressRows(b_.move(WRITESCATTEREDSCRATCHREG).fromAll(b_.header(), offsets, value), place.row);
  stage_.bumpScratchGeneration(*place.area);
}

void OperandAccess::writeScratchRows(u32 row, const PixelValue& value) const {
  // The generation is left alone here; storeOutput() bumps it itself, and inputs have none.
  addressRows(b_.move(WRITEBLOCKSCRATCHREG_I).fromAll(b_.header(), value), row);
}

}  // namespace norl3d
