/*
 * Extends the native code builder with what a two-vertex kernel needs: message headers, indirect
 * register access, math messages and register reservation. Instructions pass through
 * emitInstruction, which may put extra moves in front of one and afterwards notes whether its
 * result is also in the accumulator. That bookkeeping follows emission order. Reservation failures
 * are noted in the builder's status instead of being returned, so callers can go on emitting and
 * check once at the end.
 */
#include "norl3d/kernels/vertex/vs_native_writer.h"

#include <algorithm>

#include "norl3d/compiler/native/data_port_message.h"
#include "norl3d/compiler/native/decoder.h"
#include "norl3d/compiler/native/sampler_message.h"

namespace norl3d {

using namespace isa;

namespace {

// setHeaderWord writes one element for both kinds of message, so the two positions have to agree.
static_assert(data_port::BLOCK_OFFSET_ELEMENT == sampler_header::CONTROL_DWORD);

// Every channel of a vertex holds its address. An Align1 read takes one sub-register for each half, from two
// neighbours; an Align16 write takes a single one, and adds the second half's 16 bytes by itself.
constexpr u32 FIRST_VERTEX_ADDRESS = 3;
constexpr u32 SECOND_VERTEX_READ_ADDRESS = 4;
constexpr u32 SECOND_VERTEX_WRITE_ADDRESS = 5;

// The register behind an indirect operand is known only at run time, so the hazard sets leave such
// operands out.
bool isDirectGrf(const NativeOperand& operand) { return operand.isGrf() && !operand.isIndirect; }

}  // namespace

VsNativeWriter::VsNativeWriter(const KernelTarget& target, KernelBuffer& buffer)
    : NativeCodeBuilder(target.features, target.platform, false, &buffer, target.limits), registers_(target.limits) {}

Status VsNativeWriter::emitInstruction(const NativeInstruction& instruction) {
  const InstructionDecoder decoder(platform(), instruction);
  const bool hasHazards = has(Feature::SEND_DEST_DEPENDENCY) || has(Feature::READ_SEND_RESPONSE);
  RETURN_IF_FAILED(hasHazards ? appendAroundHazards(decoder) : appendInstruction(instruction));
  noteAccumulator(decoder);
  return STATUS_OK;
}

// On some chips two writes to one register can land in the wrong order when one of them is a response. A read in
// between makes the thread wait for the first.
Status VsNativeWriter::appendAroundHazards(const InstructionDecoder& instruction) {
  const bool isSend = instruction.getOpcode() == NativeOpcode::SEND;
  RegisterSet read, written;
  for (u32 index = 0; index < instruction.getSourceCount(); ++index) {
    if (const NativeOperand source = instruction.getSource(index); isDirectGrf(source)) read[source.number] = true;
  }
  if (const NativeOperand destination = instruction.getDestination(); isDirectGrf(destination)) {
    // A send writes as many registers as its response is long, and any other instruction is
    // counted as writing one.
    const u32 length =
        isSend ? getMessageDescriptorEncoder().decodeFraming(instruction.getDescriptor()).responseLength : 1;
    for (u32 k = 0; k < length; ++k) written[destination.number + k] = true;
  }

  // A register that this instruction reads itself no longer counts as unread here. The set of send
  // responses is cleared only after the check below, so an instruction that reads and overwrites a
  // response still gets a move before it.
  unreadDest_ &= ~read;
  RegisterSet racing;
  if (has(Feature::READ_SEND_RESPONSE)) racing |= written & unreadSendDest_;
  if (has(Feature::SEND_DEST_DEPENDENCY) && isSend) racing |= written & unreadDest_;
  for (u32 number = 0; racing.any(); ++number, racing >>= 1) {
    // After a send that returns r10 and r11, a write to r11 brings a move from r11 to null first.
    // The move comes back through emitInstruction, clears r11 from both sets and writes no general
    // register, so it needs no further move.
    if (racing[0]) vectors().mov(nullReg(), grf(number));
  }
  // The moves report failure only through the status.
  RETURN_IF_FAILED(status());

  unreadDest_ |= written;
  unreadSendDest_ &= ~read;
  if (isSend) unreadSendDest_ |= written;
  return appendInstruction(instruction.instruction());
}

void VsNativeWriter::noteAccumulator(const InstructionDecoder& instruction) {
  // The twin holds for just the next instruction; anything but a plain Align16 add, mul or mac
  // leaves none.
  accumulatorTwin_.reset();
  const NativeOpcode opcode = instruction.getOpcode();
  if (opcode != NativeOpcode::ADD && opcode != NativeOpcode::MUL && opcode != NativeOpcode::MAC) return;
  // A predicate can leave channels of the register unwritten, and saturation can clamp the
  // register's value, so the two might differ.
  const bool plain = instruction.getPredicate().control == PredicateControl::NONE && !instruction.getSaturate();
  if (plain && instruction.isAlign16()) accumulatorTwin_ = instruction.getDestination();
}

bool VsNativeWriter::accumulatorHolds(const NativeOperand& source, ChannelMask channels) const {
  if (!accumulatorTwin_ || !accumulatorTwin_->isGrf() || !source.isGrf()) return false;
  if (accumulatorTwin_->number != source.number || accumulatorTwin_->type != source.type) return false;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    // A channel counts if the last instruction wrote it and `source` reads it in place. After a
    // write to r7.xy, r7.yyyy is held for channel y but not for x.
    const bool there = hasChannel(accumulatorTwin_->writeMask, channel) && source.selectors[channel] == channel;
    if (hasChannel(channels, channel) && !there) return false;
  }
  return !source.isNegated && !source.isAbsolute;
}

NativeOperand VsNativeWriter::reserve(u32 count) {
  const std::optional<NativeOperand> first = registers_.reserve(count);
  // The caller gets the null register and can carry on, but the kernel has failed.
  if (!first) refuse();
  return first.value_or(nullReg());
}

Temporary VsNativeWriter::require(Temporary temporary) {
  if (!temporary.holdsRegisters()) refuse();
  return temporary;
}

void VsNativeWriter::buildHeader(const NativeOperand& header, u32 word) {
  // The header has to be complete even when one of the vertices is disabled, hence no mask here or
  // in setHeaderWord.
  vectors().mov(header.ud(), THREAD_HEADER).noMask();
  setHeaderWord(header, word);
}

void VsNativeWriter::setHeaderWord(const NativeOperand& header, u32 word) {
  Assembler(*this, UNMASKED_SCALAR).mov(header.ud().at(data_port::BLOCK_OFFSET_ELEMENT), immUD(word));
}

Temporary VsNativeWriter::takeMessageHeader(u32 word) {
  if (messageHeader_.holdsRegisters()) {
    // Only the word changes, and it changes for everyone who holds this header, so a message has
    // to be sent before the next header is taken.
    setHeaderWord(messageHeader_, word);
  } else {
    Temporary header = takeTemp();
    buildHeader(header, word);
    // Code inside a branch or loop may be jumped over, so a header built there goes to the caller
    // and is not kept.
    if (isInFlow()) return header;
    messageHeader_ = std::move(header);
  }
  return Temporary(grf(messageHeader_.number));
}

void VsNativeWriter::emitJump(NativeOpcode opcode, NativePredicate predicate, i32 bias) {
  constexpr NativeOperand IP = arf(ArfKind::IP).ud();
  vectors().emit(opcode, IP, IP, immD(bias)).pred(predicate);
}

void VsNativeWriter::emitEndif() { vectors().emit(NativeOpcode::ENDIF, nullReg().ud(), nullReg().ud(), immD(0)); }

void VsNativeWriter::emitLoadAddressRegister(const NativeOperand& table, const NativeOperand& index) {
  const Assembler a = channels();
  const NativeOperand lowWords = index.uw().region(8, 4, 2);
  const NativeOperand entries = indirect(0, table.number * i32{REGISTER_BYTES}).uw();
  // The low word of each index times two is a byte offset into the table. With the table in r1,
  // index 3 gives 6 and reads byte 38. The index must be the same in all four channels of a
  // vertex, because later accesses use a0.3, a0.4 and a0.5.
  a.mul(a0(), lowWords, immUW(sizeof(u16)));
  a.mov(a0(), entries.region(NativeRegion::NO_VERTICAL_STRIDE, 1, 0));
  // The second vertex lies 16 bytes into the register. Only a0.4 is moved there; a0.5 keeps the
  // plain address that emitIndirectStore needs.
  a.with(UNMASKED_SCALAR).add(a0(SECOND_VERTEX_READ_ADDRESS), a0(SECOND_VERTEX_READ_ADDRESS), immUW(VECTOR_BYTES));
}

void VsNativeWriter::emitMovIndirect(const NativeOperand& destination) {
  const NativeOperand halves = indirect(FIRST_VERTEX_ADDRESS).ud();
  channels().mov(destination.ud(), halves.region(NativeRegion::NO_VERTICAL_STRIDE, CHANNEL_COUNT, 1));
}

void VsNativeWriter::emitIndirectStore(const NativeOperand& source) {
  constexpr u32 FIRST_VERTEX_CHANNELS = MASK_XYZW;
  // Sets f0.0 for the first vertex's four channels, so that the two moves below each store one
  // half. Any comparison result in f0.0 is lost.
  Assembler(*this, UNMASKED_SCALAR).mov(f0(), immUW(FIRST_VERTEX_CHANNELS));
  vectors().mov(indirect(FIRST_VERTEX_ADDRESS).ud(), source.ud()).pred(onFlag());
  vectors().mov(indirect(SECOND_VERTEX_WRITE_ADDRESS).ud(), source.ud()).pred(!onFlag());
}

void emitMath(const Assembler& a, const NativeOperand& destination, const NativeOperand& source, MathMessage message,
              u32 m) {
  using enum MathFunction;
  // This depends on the order of the enumeration: functions from POW on are sent with two
  // operands.
  message.messageLength = message.function >= POW ? 2 : 1;
  message.responseLength = message.function == SINCOS || message.function == QUOTIENT_AND_REMAINDER ? 2 : 1;
  message.signedInteger = destination.type == NativeDataType::D;
  a.send(destination, m, source, message);
}

void emitMath(const Assembler& a, const NativeOperand& destination, const NativeOperand& source, MathMessage message) {
  emitMath(a, destination, source, message, a.code().getRegisterCounter().takeOneWrapped());
}

}  // namespace norl3d
