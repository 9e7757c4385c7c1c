/*
 * Sets up one move instruction, tells which constants a load covers and hands the move to one of
 * two emitters. The constructor looks the opcode up in a constant trait table and then lays out
 * its operands by shape. That shape also decides the later path: moves shaped as messages get a
 * payload length, and emit() chooses the emitter by that length alone. Trait table, shapes and
 * emitters must therefore agree on the order and span of the sources for each opcode.
 */
#include "norl3d/compiler/il/kinds/move_instruction.h"

#include <algorithm>

#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/kinds/move_emitter.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

using enum MoveOpcode;

// The emitters that take a source by its register alone refuse collapsed sources.
constexpr auto MOVE_TRAITS = [] {
  using namespace il_trait;
  // Value-initialised, so an opcode without a set() line, such as IRAMP_I, has no traits. The size
  // follows the last enumerator; an opcode added after it needs this bound and the constructor's
  // check moved along.
  std::array<IlTraits, valueOf(INPUTLOOKUPTABLE) + 1> traits{};
  const auto set = [&](MoveOpcode opcode, IlTraits value) { traits[valueOf(opcode)] = value; };
  set(LOADSCATTEREDCONSTANT_I, NO_COLLAPSE);
  set(LOADSCATTEREDCONSTANT, NO_COLLAPSE | WIDE_SOURCE);
  set(LOADDUALCONSTANT_I, NO_COLLAPSE);
  set(LOADDUALCONSTANT, NO_COLLAPSE | WIDE_SOURCE | MERGEABLE_CONSTANT_LOAD | INDEXED_CONSTANT_LOAD);
  set(LOADBLOCKCONSTANT_I, NO_COLLAPSE | MERGEABLE_CONSTANT_LOAD);
  set(LOADBLOCKCONSTANT, NO_COLLAPSE | WIDE_SOURCE | INDEXED_CONSTANT_LOAD);
  set(READSCATTEREDSCRATCHREG_FILL_I, SCRATCH_READ | NO_COLLAPSE | WIDE_SOURCE);
  set(READSCATTEREDSCRATCHREG, SCRATCH_READ | WIDE_SOURCE);
  set(READDUALSCRATCHREG_I, SCRATCH_READ | NO_COLLAPSE);
  set(READDUALSCRATCHREG, SCRATCH_READ | NO_COLLAPSE | WIDE_SOURCE);
  set(READBLOCKSCRATCHREG_FILL_I, SCRATCH_READ | NO_COLLAPSE | SPILL_OR_FILL);
  set(READBLOCKSCRATCHREG_I, SCRATCH_READ);
  set(READBLOCKSCRATCHREG, SCRATCH_READ);
  set(WRITESCATTEREDSCRATCHREG, SIDE_EFFECT);
  set(WRITEDUALSCRATCHREG_I, SIDE_EFFECT | NO_COLLAPSE);
  set(WRITEDUALSCRATCHREG, SIDE_EFFECT | NO_COLLAPSE);
  set(WRITEBLOCKSCRATCHREG_SPILL_I, SIDE_EFFECT | NO_COLLAPSE | SPILL_OR_FILL);
  set(WRITEBLOCKSCRATCHREG_I, SIDE_EFFECT);
  set(WRITEBLOCKSCRATCHREG, SIDE_EFFECT);
  set(COPYREG, COPY | NEVER_WIDE_SOURCE);
  set(COPYFLAG, COPY | NEVER_WIDE_SOURCE);
  set(FLAGTOREG, FLAG_REGISTER_TRANSFER);
  set(REGTOFLAG, FLAG_REGISTER_TRANSFER);
  set(REPLICATECOMPONENT, REPLICATE_COMPONENT | WIDE_SOURCE | MESSAGE_RESULT);
  set(REPLICATEVECTOR, REPLICATE_VECTOR | WIDE_SOURCE | MESSAGE_RESULT);
  set(LOADINDIRECTINPUT, INDIRECT_INPUT_LOAD | NO_COLLAPSE | MESSAGE_RESULT);
  set(INPUTLOOKUPTABLE, INPUT_LOOKUP_TABLE | NO_COLLAPSE);
  return traits;
}();

// The payload covers the longest message that the emitter builds, and is never less than the header and the operands.
OperandShape messageShape(MoveOpcode opcode, u32 width, u32 count) {
  const u32 unit = unitsPerRegister(width);
  // At GEOMETRY_WIDTH an index or scattered data takes one register however large count is; at
  // other widths it spans as much as the value moved.
  const u32 value = width == GEOMETRY_WIDTH ? 1 : count;  // the span of an index, or of scattered data
  const u32 perChannel = width >= KindEmitter::FULL_WIDTH ? 2 : 1;
  // Block writes go out in pieces of 4, 2 or 1 registers, so the largest piece is the first. With
  // unit 1 and count 8 the piece needs 1 + 4 = 5, but header and operands need 9, so 9 is
  // reserved.
  const u32 blockPayload = std::max(count + unit, unit * (1 + blockWriteRegisters(count)));
  OperandShape shape;
  shape.source(unit).immediates(1);
  switch (opcode) {
    case LOADSCATTEREDCONSTANT_I: return shape.destination(count).payload(unit * (1 + perChannel));
    case LOADSCATTEREDCONSTANT:
      return shape.source(value).destination(count).payload(unit * (1 + std::max(value, perChannel)));
    case LOADBLOCKCONSTANT: return shape.source(value).destination(count).payload(unit * (1 + value));
    case READSCATTEREDSCRATCHREG: return shape.source(value).destination(count).payload(unit * (1 + count));
    case READSCATTEREDSCRATCHREG_FILL_I: return shape.destination(count).payload(unit * (1 + std::min(count, 2u)));
    case LOADDUALCONSTANT_I:
    case READDUALSCRATCHREG_I: return shape.destination(count).payload(unit * 2);
    // Two immediates, because each half of the load can have its own offset; the single index
    // register serves both.
    case LOADDUALCONSTANT: return shape.immediates(2).source(1).destination(count).payload(unit * 2);
    case READDUALSCRATCHREG: return shape.source(1).destination(count).payload(unit * 2);
    case READBLOCKSCRATCHREG: return shape.immediates(0).source(1).destination(count).payload(unit);
    case WRITESCATTEREDSCRATCHREG: return shape.sources(2, value).payload(unit * (1 + 2 * std::max(value, perChannel)));
    case WRITEDUALSCRATCHREG_I: return shape.source(count).payload(std::max(count + unit, unit * 3));
    case WRITEDUALSCRATCHREG: return shape.sources(2, value).payload(unit * (1 + 2 * value));
    case WRITEBLOCKSCRATCHREG_SPILL_I: return shape.source(count).payload(unit * 2);
    case WRITEBLOCKSCRATCHREG_I: return shape.source(count).payload(blockPayload);
    // The data comes before the index here, unlike in the other indexed writes, and both are given
    // the span count.
    case WRITEBLOCKSCRATCHREG: return shape.immediates(0).sources(2, count).payload(blockPayload);
    default:  // the block reads at an immediate offset
      return shape.destination(count).payload(unit);
  }
}

OperandShape moveShape(MoveOpcode opcode, u32 width, u32 count, u32 inputCount, u32 tableSpan) {
  switch (opcode) {
    case COPYREG: return OperandShape().source(count).destination(count);
    case COPYFLAG: return OperandShape().flagSources(1).flagDestinations(1);
    case FLAGTOREG: return OperandShape().flagSources(1).destination(count);
    case REGTOFLAG: return OperandShape().source(count).flagDestinations(1);
    case IRAMP_I: return OperandShape().destination(count);
    case REPLICATECOMPONENT:
    case REPLICATEVECTOR: return OperandShape().source(1).destination(count);
    case LOADINDIRECTINPUT:
      // The order must match LOOKUP_TABLE_SOURCE and FIRST_INPUT_SOURCE: index 0, table 1, byte
      // offset 2, inputs from 3 on. The inputs are listed as sources although the emitter reaches
      // them only through addresses.
      return OperandShape().source(1).source(tableSpan).source(count).sources(inputCount, 1).destination(1);
    case INPUTLOOKUPTABLE: return OperandShape().sources(inputCount, 1).destination(tableSpan);
    default: return messageShape(opcode, width, count);
  }
}

}  // namespace

IlMoveInstruction::IlMoveInstruction(IlArena& arena, MoveOpcode opcode, u32 executionWidth, u32 count, u32 inputCount,
                                     u32 multiplier)
    : IlInstruction(IlKind::MOVE, opcode, executionWidth), registerCount_(static_cast<u16>(count)) {
  // Keeps the table lookup below in bounds; an opcode past the last one gets neither traits nor
  // operands.
  if (opcode > INPUTLOOKUPTABLE) return;
  addTraits(MOVE_TRAITS[valueOf(opcode)]);
  setupOperands(arena, moveShape(opcode, executionWidth, count, inputCount, count * multiplier));
}

// Lines are found by rounding down, so a negative offset counts from the start of its line like any other.
ConstantLoadInfo IlMoveInstruction::describeConstantLoad(u32 constantsPerLine) const {
  ConstantLoadInfo info{.constantBuffer = constantBuffer_, .offset = static_cast<i32>(getImmediate(0))};
  const i64 size = constantsPerLine;
  // Signed 64-bit arithmetic matters, since an unsigned size would turn a negative offset into a
  // huge one. With 4 constants per line, offset -1 gives first = 3 and line = (-1 - 3) / 4 = -1.
  // The size must not be zero.
  const i64 first = (info.offset % size + size) % size;
  info.line = static_cast<i32>((info.offset - first) / size);
  i64 count = 1;
  if (isDualOrBlockConstantLoad()) {
    info.indexed = true;
    info.indexRegister = getSourceComponent(1);
    info.indexSwizzle = source(1).swizzle;
    // Cut off at the end of the line: two constants from position 3 of a line of 4 count as one,
    // giving mask 8.
    count = std::min<i64>(destination(0).span / unitsPerRegister(executionWidth()), size - first);
  }
  // With first 1 and count 2 this is 3 << 1 = 6, so bits 1 and 2. The count must stay below 32 for
  // the shift to be defined.
  info.mask = ((1u << count) - 1) << first;
  return info;
}

// Two moves that differ in any of these fields must not share a key, or one could take the other's
// result. A new field that changes the value read belongs here too.
void IlMoveInstruction::appendKeyFields(ExpressionKey& key) const {
  key.append(constantBuffer_, registerCount_, twoOffsetLoad_);
  key.append(generations_);
}

Status IlMoveInstruction::emit(KernelCodeEmitter& emitter) const {
  return payloadLength() != 0 ? emitDataPortMove(*this, emitter) : emitRegisterMove(*this, emitter);
}

}  // namespace norl3d
