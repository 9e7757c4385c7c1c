/*
 * Decodes a native instruction into the registers, flags and accumulator lanes that it reads and
 * writes, and compares two such records to tell whether their order matters. The constructor runs
 * the decoding: predicate and flags, then operands, then the message of a send, and last a cut of
 * the ranges to their register files. What cannot be worked out is marked as unresolved or as a
 * barrier, not dropped. Accumulator use is kept as lane masks, apart from the register ranges that
 * the comparison of named operands works on.
 */
#include "norl3d/compiler/scheduler/instruction_dep_info.h"

#include <algorithm>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

using enum NativeOpcode;

// An architecture register number holds its kind above the index bits, so dividing by this step
// gives the kind.
constexpr u32 ARF_KIND_STEP = ARF_INDEX_MASK + 1;
constexpr u32 FLAG_SUB_REGISTER_COUNT = 2;
constexpr u32 HALF_LANES = 8;

struct OperandSlots {
  u32 sourceCount = 0;
  bool destination = false;
  bool writesAccumulator = false;
  bool readsAccumulator = false;
  bool untracked = false;
};

// Says which operand fields mean something for an opcode, and which opcodes use the accumulator
// without naming it. An opcode that is not listed gets no operands at all, so a new one has to be
// added here for its dependencies to be seen.
constexpr OperandSlots operandSlotsOf(NativeOpcode opcode) {
  // clang-format off
  switch (opcode) {
    case MOV: case NOT:
      return {.sourceCount = 1, .destination = true};
    case SEL: case AND: case OR: case XOR: case SHR: case SHL: case ASR: case CMP: case CMPN: case AVG: case DPA2:
    case JMPI: case IF: case IFF: case ELSE: case WHILE: case BREAK: case CONT: case HALT: case SEND:
      return {.sourceCount = 2, .destination = true};
    case WAIT:
      return {.sourceCount = 2};
    case ADD: case MUL: case SAD2: case DP4: case DPH: case DP3: case DP2: case LINE: case PLANE:
      return {.sourceCount = 2, .destination = true, .writesAccumulator = true};
    case FRC: case RNDU: case RNDD: case RNDE: case RNDZ: case LZD:
      return {.sourceCount = 1, .destination = true, .writesAccumulator = true};
    case MAC: case MACH: case SADA2:
      return {.sourceCount = 2, .destination = true, .writesAccumulator = true, .readsAccumulator = true};
    case RSR: case RSL: case MSAVE: case MRESTORE: case PUSH: case POP:
      return {.untracked = true};
    default:
      return {};
  }
  // clang-format on
}

// In cycles, by message target. A target beyond these is unknown.
constexpr u32 SEND_LATENCIES[] = {2, 75, 200, 200, 200, 2, 50, 50, 200};

bool isCompressed(const InstructionDecoder& decoder) {
  return decoder.getCompressionControl() == CompressionControl::COMPRESSED;
}

// From the start of its register to the end of the last element that the operand touches.
u32 bytesReached(const InstructionDecoder& decoder, const NativeOperand& operand, bool isDestination) {
  // Eight channels of four-byte elements with stride 1 end at (7 + 1) * 4 = 32 bytes, and with
  // stride 2 at (14 + 1) * 4 = 60. A source without a valid shape counts as one element.
  const u32 lastChannel = decoder.getExecSize() - 1;
  u32 lastElement = 0;
  if (isDestination) {
    lastElement = lastChannel * (decoder.isAlign16() ? 1 : operand.destinationStride);
  } else if (operand.shape.isValid()) {
    lastElement = operand.shape.elementOf(lastChannel);
  }
  return operand.byteOffset + (lastElement + 1) * elementSize(operand.type);
}

RegisterRange rangeOf(const InstructionDecoder& decoder, const NativeOperand& operand, bool isDestination) {
  // The empty range overlaps nothing. For an indirect operand that alone would hide an access, so
  // analyseOperands also marks the instruction as unresolved.
  if (operand.isImmediate() || operand.isNull() || operand.isIndirect) return {};
  const u32 reached = bytesReached(decoder, operand, isDestination);
  const u32 halves = isCompressed(decoder) ? 2 : 1;
  // A compressed instruction gets at least two registers, one for each half, even if the bytes
  // reached would fit into one.
  const u32 count = std::max(halves, divideRoundingUp(reached, isa::REGISTER_BYTES));
  const u32 number = operand.number & ~isa::MRF_COMPR4;
  if (operand.isGrf()) return {SchedRegFile::GRF, number, 1, count};
  // With the COMPR4 bit the second half goes four registers further on: number 2 and count 2 stand
  // for message registers 2 and 6.
  if (operand.isMrf()) return {SchedRegFile::MRF, number, number != operand.number ? 4u : 1u, count};
  const u32 kind = operand.number / ARF_KIND_STEP;
  if (operand.isArf(ArfKind::ACCUMULATOR)) return {SchedRegFile::ARF_ACC, kind, 1, halves};
  if (!operand.isArf(ArfKind::FLAG)) return {SchedRegFile::ARF_OTHER, kind, 1, 1};
  const u32 first = operand.byteOffset / sizeof(u16);
  // Counted in 16-bit sub-registers. A word at byte offset 2 reaches byte 4, so first is 1 and the
  // count is 4 / 2 - 1 = 1.
  return {SchedRegFile::ARF_FLAG, first, 1, std::max(halves, divideRoundingUp(reached, sizeof(u16)) - first)};
}

OperandInfo sourceInfo(const InstructionDecoder& decoder, u32 slot) {
  const NativeOperand source = decoder.getSource(slot);
  OperandInfo info{rangeOf(decoder, source, false), decoder.isAlign16() ? source.selectors.readMask() : MASK_XYZW};
  // The coefficients serve both halves; each half has a register of x and one of y.
  if (decoder.getOpcode() == PLANE && source.isGrf()) info.range.count = slot == 0 ? 1 : isCompressed(decoder) ? 4 : 2;
  return info;
}

// Serves reads by the predicate and writes by the conditional modifier alike; both use the flag
// named in the predicate. A compressed instruction covers both sub-registers.
RegisterRange implicitFlags(const InstructionDecoder& decoder, bool both) {
  if (both || isCompressed(decoder)) return {SchedRegFile::ARF_FLAG, 0, 1, FLAG_SUB_REGISTER_COUNT};
  return {SchedRegFile::ARF_FLAG, decoder.getPredicate().flag, 1, 1};
}

// The accumulator has a lane for each channel. An Align16 operand uses the given components of each vector.
u32 accumulatorLanes(const InstructionDecoder& decoder, ChannelMask components, const NativeOperand& operand = {}) {
  constexpr u32 EVERY_VECTOR = 0x1111;
  // The multiplication repeats the four component bits for each vector: components 0b0011 give
  // 0x3333, which eight channels cut to 0x33. The shift is done in 64 bits so that an execution
  // size of 32 does not overflow.
  const u32 lanes = static_cast<u32>((u64{1} << decoder.getExecSize()) - 1) & components * EVERY_VECTOR;
  // The second half of the channels, or an accumulator with a nonzero index, uses the upper lanes,
  // which turns 0x33 into 0x3300.
  const bool upper =
      decoder.getCompressionControl() == CompressionControl::SECOND_HALF || (operand.number & ARF_INDEX_MASK) != 0;
  return lanes << ((upper ? HALF_LANES : 0) + operand.byteOffset / sizeof(u32));
}

bool isBarrierInstruction(const InstructionDecoder& decoder) {
  const NativeOpcode opcode = decoder.getOpcode();
  // The range test relies on the flow opcodes being numbered consecutively from IF to HALT.
  if (opcode == JMPI || (opcode >= IF && opcode <= HALT)) return true;
  if (opcode == MOV) return decoder.getDestination().isArf(ArfKind::IP);
  const OperandSlots slots = operandSlotsOf(opcode);
  // Recognised by the sources alone: ip in the first slot and an immediate in the second.
  const bool addsToIp =
      slots.sourceCount == 2 && decoder.getSource(0).isArf(ArfKind::IP) && decoder.getSource(1).isImmediate();
  return addsToIp || (slots.destination && decoder.getDestination().isArf(ArfKind::CONTROL));
}

void analyseOperands(const InstructionDecoder& decoder, InstructionDepInfo& info) {
  const OperandSlots slots = operandSlotsOf(decoder.getOpcode());
  for (u32 slot = 0; slot < std::min(slots.sourceCount, decoder.getSourceCount()); ++slot) {
    const NativeOperand source = decoder.getSource(slot);
    info.sources[slot] = sourceInfo(decoder, slot);
    info.unresolvedAccess |= source.isIndirect;
    if (source.isArf(ArfKind::ACCUMULATOR)) {
      const ChannelMask used =
          decoder.isAlign16() ? source.selectors.readMask(decoder.getDestination().writeMask) : MASK_XYZW;
      info.accumulatorLanesRead |= accumulatorLanes(decoder, used, source);
    }
  }
  // Has to be set before the early return, since the opcodes that work on untracked state have no
  // destination slot.
  info.touchesUntrackedState = slots.untracked;
  if (!slots.destination) return;

  const NativeOperand destination = decoder.getDestination();
  const ChannelMask components = decoder.isAlign16() ? destination.writeMask : MASK_XYZW;
  info.destination = {rangeOf(decoder, destination, true), components};
  info.unresolvedAccess |= destination.isIndirect;
  // Needs no predicate, all components, and enough bytes to fill the range. In 32-byte registers,
  // eight floats with stride 1 fill their one register; with stride 2 they span two, and 32 bytes
  // do not fill 64. The predicate must therefore be decoded before this runs.
  info.writesWholeRegisters = info.predicate.control == PredicateControl::NONE && components == MASK_XYZW &&
                              (info.isSend() || decoder.getExecSize() * elementSize(destination.type) >=
                                                    info.destination.range.count * isa::REGISTER_BYTES);
  // These implicit uses cover the lanes of the channels being executed. An explicit accumulator
  // destination takes the place of the implicit write below, because its own offset and index
  // decide the lanes.
  if (slots.readsAccumulator) info.accumulatorLanesRead |= accumulatorLanes(decoder, components);
  if (destination.isArf(ArfKind::ACCUMULATOR)) {
    info.accumulatorLanesWritten = accumulatorLanes(decoder, components, destination);
  } else if (slots.writesAccumulator) {
    info.accumulatorLanesWritten = accumulatorLanes(decoder, components);
  }
}

void analyseSend(const InstructionDecoder& decoder, u32 descriptorWord, InstructionDepInfo& info) {
  const MessageFraming framing = MessageDescriptorEncoder(decoder.platform()).decodeFraming(descriptorWord);
  const u32 target = isa::field::MESSAGE_TARGET_P346.decode(descriptorWord);
  // A zero word stands for a descriptor that is not known. Such a send is both unresolved and a
  // barrier, and gets neither a target nor a latency.
  const bool valid = descriptorWord != 0;
  // Replaces the count derived from the execution size, so analyseOperands must have run already.
  // A null response keeps its empty range.
  if (info.destination.range.file == SchedRegFile::GRF) info.destination.range.count = framing.responseLength;
  info.message = {SchedRegFile::MRF, decoder.getMessageRegister(), 1, framing.messageLength};
  info.unresolvedAccess |= !valid || target >= std::size(SEND_LATENCIES);
  info.isBarrier = !valid || framing.endOfThread;
  if (!valid) return;
  info.messageTarget = static_cast<MessageTarget>(target);
  // An unknown target takes the last entry: target 12 is clamped to index 8 and gets 200 cycles.
  info.sendLatency = SEND_LATENCIES[std::min<std::size_t>(target, std::size(SEND_LATENCIES) - 1)];
  // The response to a write only says that it is done, and leaves its register as it is.
  if (info.sendsTo(MessageTarget::DATA_PORT_WRITE)) info.writesWholeRegisters = false;
}

// A range that runs past the end of its file is cut there, and makes the instruction unresolved.
void confineToFile(RegisterRange& range, InstructionDepInfo& info) {
  // In a file of 128 registers, a range of 127 and 128 is cut to 127 alone. Without the cut,
  // bits() could be asked to set a bit beyond its set, which throws.
  while (range.count != 0 && range[range.count - 1] >= registerCountOf(range.file)) {
    --range.count;
    info.unresolvedAccess = true;
  }
}

// Operands that use different components of the same register do not conflict. The accumulator is
// left out because its lanes are tracked separately.
bool shareData(const OperandInfo& a, const OperandInfo& b) {
  return a.range.file != SchedRegFile::ARF_ACC && (a.components & b.components) != 0 && a.range.overlaps(b.range);
}

bool readsOperand(const InstructionDepInfo& reader, const OperandInfo& written) {
  return shareData(reader.sources[0], written) || shareData(reader.sources[1], written);
}

// Whether `other` reads or writes a register that `writer` writes.
bool touchesWritesOf(const InstructionDepInfo& writer, const InstructionDepInfo& other) {
  // A send counts as a writer of its message registers as well as of its response. Component masks
  // are not consulted, so this test is stricter than dependencyBetween.
  for (const RegisterRange& written : {writer.destination.range, writer.message, writer.flagWriteRange}) {
    for (const RegisterRange& touched : {other.sources[0].range, other.sources[1].range, other.destination.range,
                                         other.message, other.flagReadRange, other.flagWriteRange}) {
      if (written.overlaps(touched)) return true;
    }
  }
  // Data port messages may meet in memory, which no register range shows, so a write keeps its
  // order with other writes and with reads.
  return writer.sendsTo(MessageTarget::DATA_PORT_WRITE) &&
         (other.sendsTo(MessageTarget::DATA_PORT_WRITE) || other.sendsTo(MessageTarget::DATA_PORT_READ));
}

}  // namespace

u32 registerCountOf(SchedRegFile file) {
  switch (file) {
    case SchedRegFile::GRF: return isa::GRF_COUNT;
    case SchedRegFile::MRF: return isa::MRF_COUNT;
    case SchedRegFile::ARF_FLAG: return FLAG_SUB_REGISTER_COUNT;
    case SchedRegFile::ARF_ACC:
    // These files are numbered by kind, so the count is one more than the number of the last kind,
    // ip.
    case SchedRegFile::ARF_OTHER: return valueOf(ArfKind::IP) / ARF_KIND_STEP + 1;
    default: return 0;
  }
}

bool RegisterRange::contains(u32 number) const {
  // The first test keeps the unsigned subtractions from wrapping. Start 2, stride 4 and count 2
  // contain 2 and 6, but not 4, which is off the stride, nor 10, which is past the count.
  return number >= start && (number - start) % stride == 0 && (number - start) / stride < count;
}

bool RegisterRange::overlaps(const RegisterRange& other) const {
  for (u32 i = 0; file == other.file && i < count; ++i) {
    if (other.contains((*this)[i])) return true;
  }
  return false;
}

RegisterBits RegisterRange::bits() const {
  RegisterBits set;
  for (u32 i = 0; i < count; ++i) set.set((*this)[i]);
  return set;
}

InstructionDepInfo::InstructionDepInfo(PlatformId platform, NativeInstruction& code, std::optional<u32> descriptorWord)
    : instruction(&code) {
  const InstructionDecoder decoder(platform, code);
  predicate = decoder.getPredicate();
  maskControl = decoder.getMaskControl();
  if (predicate.control != PredicateControl::NONE) {
    // Outside Align16 these two controls combine both flag sub-registers, whatever the
    // compression.
    const bool combinesBoth = !decoder.isAlign16() && (predicate.control == PredicateControl::ANYV ||
                                                       predicate.control == PredicateControl::ALLV);
    flagReadRange = implicitFlags(decoder, combinesBoth);
  }
  if (decoder.getConditionalModifier() != ConditionModifier::NONE) flagWriteRange = implicitFlags(decoder, false);
  analyseOperands(decoder, *this);
  if (isSend()) {
    // A word from the caller wins over the immediate descriptor. With neither, 0 is passed on, and
    // the send becomes a barrier.
    analyseSend(decoder, descriptorWord.value_or(decoder.getSource(1).isImmediate() ? decoder.getDescriptor() : 0),
                *this);
  } else {
    isBarrier = isBarrierInstruction(decoder);
  }
  for (RegisterRange* range : {&sources[0].range, &sources[1].range, &destination.range, &message})
    confineToFile(*range, *this);
}

// Only for general registers, where start is the number in the instruction; for flags it counts
// sub-registers. The count is kept, so the whole range must fit at its new place.
void InstructionDepInfo::rewriteSource(u32 slot, u32 start) {
  sources[slot].range.start = start;
  instruction->set(isa::field::SOURCE[slot].number, start);
}

void InstructionDepInfo::rewriteDestination(u32 start) {
  destination.range.start = start;
  instruction->set(isa::field::DST_REGISTER, start);
}

Dependency dependencyBetween(const InstructionDepInfo& earlier, const InstructionDepInfo& later) {
  // The stronger kind is tested first, so a pair that is tied both ways is reported as
  // TRUE_OR_OUTPUT and keeps its latency.
  for (const OperandInfo& written : {earlier.destination, OperandInfo{earlier.message}}) {
    if (readsOperand(later, written) || shareData(written, later.destination) || shareData(written, {later.message})) {
      return Dependency::TRUE_OR_OUTPUT;
    }
  }
  return readsOperand(earlier, later.destination) ? Dependency::WRITE_AFTER_READ : Dependency::NONE;
}

bool mustStayInOrder(const InstructionDepInfo& earlier, const InstructionDepInfo& later) {
  // Asking in both directions covers a read followed by a write too. Two instructions that merely
  // read the same register may be exchanged.
  return earlier.isBarrier || later.isBarrier || touchesWritesOf(earlier, later) || touchesWritesOf(later, earlier);
}

}  // namespace norl3d
