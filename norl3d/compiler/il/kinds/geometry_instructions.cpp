/*
 * Emits the integer, bit-set, stream-output and URB instructions of geometry kernels, chiefly
 * messages that read or write memory outside the thread. The constructors fix the operand and
 * payload layout, counted in IL registers of which two fill a chip register; emission then moves
 * what a message needs into consecutive message registers and sends it. VectorEmitter supplies the
 * registers for the operands. The constructors and the register arithmetic in the emit methods
 * describe the same layouts, so a change to one needs the matching change to the other.
 */
#include "norl3d/compiler/il/kinds/geometry_instructions.h"

#include <algorithm>
#include <optional>

#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/nodes/vector_emitter.h"
#include "norl3d/compiler/il/payload_slot_map.h"

namespace norl3d {
namespace {

using namespace isa;
using enum GeometryOpcode;

constexpr NativeDataType UD = NativeDataType::UD;
constexpr u32 PAIR = 2;  // IL registers in a chip register
constexpr u32 DWORD_BYTES = sizeof(u32);

// The header of a data-port message, and the thread's header from which it is made.
constexpr u32 OFFSET_BYTE = 8;
constexpr u32 RECORD_NUMBER_BYTE = 20;
constexpr u32 ONE_OWORD = 0;
constexpr u32 TWO_OWORDS = 2;
constexpr u32 EIGHT_SCATTERED_DWORDS = 2;
constexpr u32 MAX_RECORD_DWORDS = 8;

// A stream-output message is one register: the four values, then the index in this dword.
constexpr u32 STREAM_OUT_INDEX_DWORD = 5;
constexpr u32 INDEX_BEYOND_ANY_BUFFER = 0x7FFFFFF;
constexpr u32 COUNT_STORAGE_NEEDED = 1 << 0;
constexpr u32 COUNT_PRIMITIVE_WRITTEN = 1 << 1;
constexpr u32 ADVANCE_INDICES = 1 << 2;

// Headers and payloads must be written whichever channels are running, hence no execution mask.
Assembler unmasked(KernelCodeEmitter& emitter, u32 channels = 8) {
  return Assembler(emitter, {.size = channels, .mask = MaskControl::NO_MASK});
}

// The low end of a register's first dword, as a narrower type.
NativeOperand lowPart(const NativeOperand& dword, NativeDataType type) {
  // The byte offset is given again for the new type, so the part begins at the dword's own first
  // byte, which in little-endian order is its low end.
  return dword.as(type).atByte(static_cast<u32>(dword.byteOffset));
}

// Where the thread's record starts: its number times `size`.
void emitRecordOffset(const Assembler& a, const NativeOperand& offset, const NativeOperand& header, i32 size) {
  // A word immediate takes both halves of its dword, so the size is repeated: 16 becomes
  // 0x00100010. The record number is one byte of the thread's header, read as a scalar so that
  // every channel written gets the same offset.
  const u32 word = static_cast<u32>(size);
  a.mul(offset, header.ub().atByte(RECORD_NUMBER_BYTE).scalar(), imm(word << 16 | word, NativeDataType::UW));
}

std::optional<OperandShape> integerShape(GeometryOpcode opcode, u32 span) {
  OperandShape shape;
  switch (opcode) {
    case STREAMED_VERTEX_BUFFER_INDEX_READ:
    case STREAM_OUTPUT_STATISTICS_READ:
    case PRIMITIVE_ID_READ: return shape.source(span).destination(span).payload(span);
    case STREAMED_VERTEX_BUFFER_INDEX_WRITE:
    case STREAM_OUTPUT_STATISTICS_WRITE:
    // A span of zero means a write without a commit, so it has no destination. The four payload
    // registers are two chip registers, one for the header and one for the values.
    case PRIMITIVE_ID_WRITE: return shape.sources(2, PAIR).destinations(span != 0, span).payload(2 * PAIR);
    case FLAGTOREG: return shape.flagSources(1).destination(span);
    case MOV_I: return shape.immediates(1).destination(span);
    case OR_I:
    case AND_I: return shape.source(span).immediates(1).destination(span);
    case MOV: return shape.source(span).destination(span);
    case FCMPN_I: return shape.source(span).immediates(1).flagDestinations(1);
    case UADD_I_P: return shape.flagSources(1).source(span).immediates(1).destination(span);
    case UADD_I_O: return shape.source(span).immediates(1).flagDestinations(1).destination(span);
    default: return std::nullopt;
  }
}

IlTraits integerTraits(GeometryOpcode opcode) {
  using namespace il_trait;
  switch (opcode) {
    case STREAMED_VERTEX_BUFFER_INDEX_WRITE:
    case STREAM_OUTPUT_STATISTICS_WRITE:
    case PRIMITIVE_ID_WRITE: return SIDE_EFFECT | NO_COLLAPSE;
    case MOV_I:
    case OR_I:
    case AND_I:
    case MOV:
    case FCMPN_I: return CHANNEL_NARROWING | CHANNEL_WISE | MESSAGE_RESULT;
    case UADD_I_P: return CHANNEL_NARROWING | MESSAGE_RESULT | PREDICATED;
    case UADD_I_O: return CHANNEL_NARROWING | MESSAGE_RESULT;
    default: return NO_COLLAPSE;
  }
}

}  // namespace

IlGsIntegerInstruction::IlGsIntegerInstruction(IlArena& arena, GeometryOpcode opcode, u32 width, u32 span)
    : IlInstruction(IlKind::GS_INTEGER, opcode, width, integerTraits(opcode)) {
  if (const std::optional<OperandShape> shape = integerShape(opcode, span)) setupOperands(arena, *shape);
}

void IlGsIntegerInstruction::setElementStride(u32 dwords) {
  elementStride_ = dwords;
  // A scattered write puts a register of offsets between header and values, so its payload grows
  // from two chip registers to three, which are six IL registers. A write needs its stride before
  // emission, which refuses a stride of zero.
  if (isScatteredWrite()) setPayloadLength(3 * PAIR);
}

void IlGsIntegerInstruction::appendKeyFields(ExpressionKey& key) const {
  key.append(bufferIndex_, offsetByIndex_, elementStride_);
}

u32 IlGsIntegerInstruction::bindingIndex(const KernelCodeEmitter& emitter) const {
  switch (opcode()) {
    case STREAMED_VERTEX_BUFFER_INDEX_READ:
    case STREAMED_VERTEX_BUFFER_INDEX_WRITE: return emitter.bindings().streamOutIndexBufferIndex(bufferIndex_);
    case STREAM_OUTPUT_STATISTICS_READ:
    case STREAM_OUTPUT_STATISTICS_WRITE: return emitter.bindings().statisticsIndex();
    default: return emitter.bindings().primitiveIdIndex();
  }
}

Status IlGsIntegerInstruction::emit(KernelCodeEmitter& emitter) const {
  // The enum's order decides the path: opcodes below FLAGTOREG are data-port messages, those above
  // it are vector operations, and FLAGTOREG itself is handled below.
  if (opcode() < FLAGTOREG) return isWrite() ? emitDataPortWrite(emitter) : emitDataPortRead(emitter);
  if (opcode() > FLAGTOREG) return emitVectorOperation(emitter);
  const NativeOperand bits = VectorEmitter(*this, emitter).destination(0, UD);
  // The flag fills the low word only; the high word of the destination keeps what it held.
  unmasked(emitter, 1).mov(lowPart(bits, NativeDataType::UW), f0(getSourceFlag(0)));
  return emitter.status();
}

Status IlGsIntegerInstruction::emitDataPortRead(KernelCodeEmitter& emitter) const {
  const VectorEmitter vectors(*this, emitter);
  const Assembler a = unmasked(emitter);
  const u32 m = vectors.messageRegister();
  const NativeOperand header = vectors.rawSource(0, UD);
  const i32 recordBytes = static_cast<i32>(elementStride_ * DWORD_BYTES);

  a.mov(mrf(m).ud(), header);
  // The offset replaces part of the copied header, so it has to come after the copy.
  if (offsetByIndex_) {
    emitRecordOffset(a.withSize(1), mrf(m).uw().atByte(OFFSET_BYTE), header,
                     a.scaleOffset(recordBytes, OffsetUnit::OWORD));
  }
  a.send(vectors.destination(0, UD), m,
         DataPortReadMessage{.responseLength = destination(0).span / PAIR,
                             .control = TWO_OWORDS,
                             .cache = TargetCache::RENDER,
                             .bindingTableIndex = bindingIndex(emitter)});
  return a.status();
}

Status IlGsIntegerInstruction::emitDataPortWrite(KernelCodeEmitter& emitter) const {
  if (elementStride_ == 0 || elementStride_ > MAX_RECORD_DWORDS) return STATUS_INVALID;
  const VectorEmitter vectors(*this, emitter);
  const Assembler a = unmasked(emitter);
  const u32 m = vectors.messageRegister();
  const NativeOperand header = vectors.rawSource(0, UD);
  const i32 recordBytes = static_cast<i32>(elementStride_ * DWORD_BYTES);
  const bool commits = registerDestinationCount() != 0;
  // The message starts out as header and values; the scattered branch adds one register for the
  // offsets. A commit response is requested only if the instruction has a destination for it.
  DataPortWriteMessage message{
      .messageLength = 2, .responseLength = commits, .commit = commits, .bindingTableIndex = bindingIndex(emitter)};

  a.mov(mrf(m).ud(), header);
  if (isScatteredWrite()) {
    message.type = DataPortWriteType::DWORD_SCATTERED;
    message.control = EIGHT_SCATTERED_DWORDS;
    ++message.messageLength;
    if (offsetByIndex_) {
      emitRecordOffset(a, mrf(m + 1).ud(), header, a.scaleOffset(recordBytes, OffsetUnit::DWORD));
    } else {
      a.mov(mrf(m + 1).ud(), immUD(0));
    }
  } else {
    message.control = elementStride_ == MAX_RECORD_DWORDS ? TWO_OWORDS : ONE_OWORD;
    if (offsetByIndex_) {
      emitRecordOffset(a.withSize(1), mrf(m).uw().atByte(OFFSET_BYTE), header,
                       a.scaleOffset(recordBytes, OffsetUnit::OWORD));
    }
  }
  // The values take the last message register, m + 1 or, in a scattered write, m + 2. With a
  // stride of one the single dword is repeated in all eight channels.
  a.mov(mrf(m + message.messageLength - 1).ud(), vectors.rawSource(1, UD).scalar(elementStride_ == 1));

  const NativeOperand commit = commits ? vectors.destination(0, UD) : nullReg().ud();
  a.send(commit, m, message);
  // Reading the response register makes the thread wait until the commit has arrived.
  if (commits) a.mov(nullReg().ud(), commit);
  return a.status();
}

Status IlGsIntegerInstruction::emitVectorOperation(KernelCodeEmitter& emitter) const {
  const VectorEmitter vectors(*this, emitter);
  const Assembler a = vectors.plainAssembler(executionWidth()).withMask(MaskControl::NO_MASK);
  if (opcode() == FCMPN_I) {
    a.cmpn(ConditionModifier::GE, nullReg(), vectors.source(0, NativeDataType::F),
           imm(getImmediate(0), NativeDataType::F))
        .flag(getDestFlag(0));
    return a.status();
  }

  // The old value has to be in place before the operation, since a predicated add leaves the
  // channels that fail the test unwritten.
  vectors.copyOldValue(a, 0, {.allChannels = true});
  const NativeOperand result = vectors.result(UD);
  const NativeOperand value = opcode() == MOV_I ? immUD(getImmediate(0)) : vectors.source(0, UD);
  switch (opcode()) {
    case OR_I: a.or_(result, value, immUD(getImmediate(0))); break;
    case AND_I: a.and_(result, value, immUD(getImmediate(0))); break;
    case UADD_I_P: a.add(result, value, immUD(getImmediate(0))).pred(vectors.predicate()); break;
    case UADD_I_O: a.add(result, value, immUD(getImmediate(0))).cond(ConditionModifier::O, getDestFlag(0)); break;
    default: a.mov(result, value); break;
  }
  return a.status();
}

IlGsBitSetInstruction::IlGsBitSetInstruction(IlArena& arena, GeometryOpcode opcode, u32 width, u32 span)
    : IlInstruction(IlKind::GS_BIT_SET, opcode, width, il_trait::NO_COLLAPSE) {
  if (opcode != SETBITSET && opcode != GETBITSET) return;
  setupOperands(arena, OperandShape()
                           .source(span)
                           .source(BIT_SET_REGISTERS)
                           .source(span)
                           .destination(opcode == SETBITSET ? BIT_SET_REGISTERS : span));
}

Status IlGsBitSetInstruction::emit(KernelCodeEmitter& emitter) const {
  constexpr u32 BITS_PER_BYTE_LOG2 = 3;
  const VectorEmitter vectors(*this, emitter);
  const Assembler a = unmasked(emitter, 1);
  const NativeOperand index = lowPart(vectors.rawSource(0, UD), NativeDataType::UW);
  const NativeOperand byte = indirect(0).ub();
  const NativeOperand bit = indirect(1).ub();

  // Index 13 addresses byte 13 >> 3 = 1 of the set and byte 13 & 7 = 5 of source 2, which supplies
  // the mask for the bit. The address registers first hold these offsets and then gain the start
  // of each register range.
  a.shr(a0(0), index, immUW(BITS_PER_BYTE_LOG2));
  a.and_(a0(1), index, immUW((1 << BITS_PER_BYTE_LOG2) - 1));
  a.add(a0(0), a0(0), immUW(vectors.addressOf(getSourceComponent(1))));
  a.add(a0(1), a0(1), immUW(vectors.addressOf(getSourceComponent(2))));
  if (static_cast<GeometryOpcode>(subOpcode()) == GETBITSET) {
    // The result is the masked byte, so a bit that is set gives a nonzero value, not necessarily
    // one.
    a.and_(vectors.destination(0, UD), byte, bit);
    return a.status();
  }

  // The bit is set in the registers of source 1 and these are copied afterwards, so the copy has
  // to follow the or.
  a.or_(byte, byte, bit);
  // The register allocator is free to give the result a place of its own.
  for (u32 k = 0; k < BIT_SET_REGISTERS; ++k) {
    const u32 from = getSourceComponent(1, k);
    const u32 to = getDestComponent(0, k);
    if (to != from) a.mov(vectors.reg(to, UD), vectors.reg(from, UD)).size(CHANNEL_COUNT);
  }
  return a.status();
}

IlStreamOutInstruction::IlStreamOutInstruction(IlArena& arena, u32 width, u32 entryCount,
                                               const StreamOutControl& control)
    : IlInstruction(IlKind::STREAM_OUT, STREAMED_VERTEX_BUFFER_WRITE, width,
                    il_trait::SIDE_EFFECT | il_trait::NO_COLLAPSE),
      control_(control) {
  // Sources come in pairs, an index and its values, for each entry. Payload for one register is
  // kept even without entries, for the message that carries just the control bits.
  setupOperands(arena, OperandShape().sources(2 * entryCount, 1).payload(std::max(entryCount, 1u) * PAIR));
}

Status IlStreamOutInstruction::emit(KernelCodeEmitter& emitter) const {
  const VectorEmitter vectors(*this, emitter);
  const Assembler scalar = unmasked(emitter, 1);
  const u32 m = vectors.messageRegister();
  const u32 control = (control_.countsStorageNeeded ? COUNT_STORAGE_NEEDED : 0) |
                      (control_.countsPrimitiveWritten ? COUNT_PRIMITIVE_WRITTEN : 0) |
                      (control_.advancesIndices ? ADVANCE_INDICES : 0);
  const auto send = [&](u32 reg, u32 entry) {
    // Each entry goes out as a message of its own with its own binding, and only entry 0 carries
    // the control bits, so further entries do not repeat the counting.
    Assembler(emitter).send(nullReg().ud(), reg,
                            DataPortWriteMessage{.type = DataPortWriteType::STREAM_OUTPUT,
                                                 .control = entry == 0 ? control : 0,
                                                 .bindingTableIndex = emitter.bindings().streamOutEntryIndex(entry)});
  };

  // Without entries a write that stores nothing still carries the control bits.
  const u32 entryCount = registerSourceCount() / 2;
  if (entryCount == 0) {
    scalar.mov(mrf(m, STREAM_OUT_INDEX_DWORD).ud(), immUD(INDEX_BEYOND_ANY_BUFFER));
    send(m, 0);
  }

  // The registers from m up to the limit set the batch, and at least one is used. With m at 2, a
  // limit of 16 and 20 entries, the batches are 14 and 6; the second refills the registers once
  // the first has been sent.
  const u32 batchSize = std::max(emitter.kernelLimits().maxMessageRegisters, m + 1) - m;
  for (u32 first = 0; first < entryCount; first += batchSize) {
    const u32 count = std::min(batchSize, entryCount - first);
    for (u32 k = 0; k < count; ++k) {
      vectors.plainAssembler(CHANNEL_COUNT).mov(mrf(m + k).ud(), vectors.source(2 * (first + k) + 1, UD));
    }
    for (u32 k = 0; k < count; ++k) {
      scalar.mov(mrf(m + k, STREAM_OUT_INDEX_DWORD).ud(), vectors.rawSource(2 * (first + k), UD));
    }
    for (u32 k = 0; k < count; ++k) send(m + k, first + k);
  }
  return emitter.status();
}

IlUrbInstruction::IlUrbInstruction(IlArena& arena, GeometryOpcode opcode, u32 width, u32 valueCount,
                                   const UrbWriteMessage& message)
    : IlInstruction(IlKind::URB, opcode, width, il_trait::SIDE_EFFECT | il_trait::NO_COLLAPSE), message_(message) {
  if (opcode != URB_WRITE && opcode != FF_SYNC) return;
  if (opcode == URB_WRITE) addTraits(il_trait::CHANNEL_NARROWING);
  // One header register and half a register per value, rounded up: three values give 1 + 4 / 2 =
  // 3.
  message_.messageLength = 1 + (valueCount + 1) / PAIR;
  // The header is the source after the last value, and emission fetches it by that index.
  setupOperands(arena, OperandShape()
                           .sources(valueCount, 1)
                           .source(PAIR)
                           .destinations(message.responseLength, PAIR)
                           .payload(PAIR + valueCount));
}

void IlUrbInstruction::addPayloadSlots(PayloadSlotMap& map) const {
  map.forwardable = true;
  map.headerUnits = PAIR;
  // Source k belongs in slot k behind the header, the same place to which emitValues would move
  // it.
  for (u32 k = 0; k < valueCount(); ++k) map.add(k);
}

// Two values that lie in one chip register go with one move.
Status IlUrbInstruction::emitValues(KernelCodeEmitter& emitter) const {
  const VectorEmitter vectors(*this, emitter);
  const Assembler a = unmasked(emitter, CHANNEL_COUNT);
  for (u32 k = 0; k < valueCount(); ++k) {
    if (testEmbeddedBit(k)) continue;
    if (source(k).span != 1) return STATUS_INVALID;
    // Value 3 goes to the second half of register m + 2: 1 + 3 / 2 = 2, and 3 % 2 selects the
    // half.
    const NativeOperand place = mrf(vectors.messageRegister() + 1 + k / PAIR, k % PAIR * CHANNEL_COUNT).ud();
    const NativeOperand value = vectors.rawSource(k, UD);
    // Only an even k can pair with its successor, as an odd one ends a register. The distance
    // between the two becomes the vertical stride, so values at dwords 0 and 4 give a stride of 4,
    // and the same value twice gives 0.
    if (k % PAIR == 0 && k + 1 < valueCount() && source(k + 1).span == 1 && !testEmbeddedBit(k + 1)) {
      const NativeOperand next = vectors.rawSource(k + 1, UD);
      if (next.number == value.number && next.element() >= value.element()) {
        a.mov(place, value.region(next.element() - value.element(), CHANNEL_COUNT, 1)).size(PAIR * CHANNEL_COUNT);
        ++k;
        continue;
      }
    }
    a.mov(place, value);
  }
  return a.status();
}

Status IlUrbInstruction::emit(KernelCodeEmitter& emitter) const {
  const VectorEmitter vectors(*this, emitter);
  const Assembler a(emitter);
  const u32 m = vectors.messageRegister();
  const bool isSync = static_cast<GeometryOpcode>(subOpcode()) == FF_SYNC;
  const bool hasResponse = registerDestinationCount() != 0;
  const NativeOperand response = hasResponse ? vectors.destination(0, UD) : nullReg().ud();

  if (!isSync) RETURN_IF_FAILED(emitValues(emitter));
  a.mov(mrf(m).ud(), vectors.rawSource(valueCount(), UD)).noMask();
  // A sync sends the header alone and takes only the response length and the allocation setting
  // from message_.
  if (isSync) {
    a.send(response, m, UrbAllocateMessage{.responseLength = message_.responseLength, .allocate = message_.allocate});
    return a.status();
  }
  vectors.copyOldValue(unmasked(emitter), 0, {.allChannels = true});
  a.send(response, m, message_);
  if (hasResponse && emitter.features().has(Feature::READ_SEND_RESPONSE)) a.mov(nullReg().ud(), response);
  return a.status();
}

}  // namespace norl3d
