/*
 * Turns calls named after native opcodes into encoded instructions in a code builder. Each method
 * fills an instruction builder from the assembler's defaults and wraps it in a pending
 * instruction, which the caller may still change; the destructor then encodes and appends it.
 * Failures land in the code builder's shared status, so callers can write a whole sequence and
 * check once at the end.
 */
#include "norl3d/compiler/native/assembler.h"

namespace norl3d {

using namespace isa;

namespace {

constexpr u32 RETURN_ADDRESS_CHANNELS = 2;  // the address and the channel mask
constexpr i32 OWORD_BYTES = 16;
constexpr i32 DWORD_BYTES = 4;

// The result refers to the caller's temporary, which dies at the end of the full expression. It
// must be copied within that expression, as emit does when it builds the PendingInstruction.
InstructionBuilder& operands(InstructionBuilder&& instruction, const NativeOperand& dst, const NativeOperand& src0,
                             const NativeOperand& src1) {
  return instruction.destination(dst).source(0, src0).source(1, src1);
}

}  // namespace

PendingInstruction::~PendingInstruction() {
  // A destructor can't return a status, so the outcome goes to noteStatus, and after a failure
  // nothing more is encoded.
  if (code_.status().failed()) return;
  const NativeInstruction instruction = encode();
  code_.noteStatus(verbatim_ ? code_.appendBytes(&instruction, sizeof instruction)
                             : code_.emitInstruction(instruction));
}

PendingInstruction Assembler::emit(NativeOpcode opcode, Operand dst, Operand src0) const {
  return emit(start(opcode).destination(dst).source(0, src0));
}

PendingInstruction Assembler::emit(NativeOpcode opcode, Operand dst, Operand src0, Operand src1) const {
  return emit(operands(start(opcode), dst, src0, src1));
}

PendingInstruction Assembler::cmp(ConditionModifier condition, Operand dst, Operand x, Operand y) const {
  return emit(operands(start(NativeOpcode::CMP), dst, x, y).cond(condition));
}

PendingInstruction Assembler::cmpn(ConditionModifier condition, Operand dst, Operand x, Operand y) const {
  return emit(operands(start(NativeOpcode::CMPN), dst, x, y).cond(condition));
}

PendingInstruction Assembler::mad(Operand dst, Operand src0, Operand src1, Operand src2) const {
  return emit(operands(start(NativeOpcode::MAD), dst, src0, src1).source(2, src2));
}

PendingInstruction Assembler::math(MathFunction function, Operand dst, Operand x, Operand y) const {
  return emit(operands(start(NativeOpcode::MATH), dst, x, y).mathFunction(function));
}

PendingInstruction Assembler::send(Operand dst, u32 m, Operand source, EncodedMessage message) const {
  return emit(operands(start(NativeOpcode::SEND), dst, source, immUD(message.descriptor))
                  .messageRegister(m)
                  .messageTarget(message.target));
}

NativeOperand Assembler::impliedMove(u32 m, Operand source) const {
  if (!isP8()) return source;
  const NativeOperand message = mrf(m).as(source.type);
  if (!source.isNull()) {
    // Takes only size and access mode from the defaults, so a default predicate or saturate can't
    // reach the copy. The temporary ends with this statement, which puts the mov ahead of the send
    // that uses the returned operand.
    with({.size = defaults_.size, .accessMode = defaults_.accessMode}).mov(message, source).noMask();
  }
  return message;
}

i32 Assembler::scaleOffset(i32 bytes, OffsetUnit unit) const {
  if (!isP8() || unit == OffsetUnit::BYTE) return bytes;
  // 64 bytes make 4 owords or 16 dwords. The division drops a remainder, so the offset must be a
  // multiple of the unit: 20 bytes would give oword 1.
  return bytes / (unit == OffsetUnit::OWORD ? OWORD_BYTES : DWORD_BYTES);
}

void Assembler::bind(Label label) const {
  // A label that markLabel refuses, for instance because the builder keeps none, fails the code as
  // a whole.
  if (status().ok()) code_->noteStatus(code_->markLabel(label.id));
}

// The distance counts in the builder's jump scale: with a scale of 2, skipping 3 instructions
// takes a distance of 6.
PendingInstruction Assembler::jmpiOver(i32 instructions) const { return jmpi(immD(instructions * code_->jumpScale())); }

PendingInstruction Assembler::jmpi(Operand distance) const {
  // Set after the defaults have been applied, so a wider assembler or one in Align16 still gets a
  // jump of one channel in Align1.
  return emit(operands(start(NativeOpcode::JMPI), ip(), ip(), distance).size(1).align1());
}

PendingInstruction Assembler::flow(NativeOpcode opcode, i32 jump) const { return emit(opcode, ip(), ip(), immD(jump)); }

PendingInstruction Assembler::endif() const {
  return emit(NativeOpcode::ENDIF, nullReg().d(), nullReg().d().scalar(), immD(0));
}

PendingInstruction Assembler::do_() const {
  return emit(NativeOpcode::DO, nullReg().d(), nullReg().d(), nullReg().d());
}

PendingInstruction Assembler::branch(NativeOpcode opcode, Label target, Operand x, Operand y) const {
  return emit(operands(start(opcode), immW(0), x, y).branchCount(target.id));
}

PendingInstruction Assembler::leave(NativeOpcode opcode, Label blockEnd, Label target) const {
  // Both targets travel as label numbers: the end of the block in the low jump field, the place to
  // continue in the high one.
  return emit(
      operands(start(opcode), ip().ud(), ip().ud(), immD(0)).jumpFieldLow(blockEnd.id).jumpFieldHigh(target.id));
}

PendingInstruction Assembler::fork(Label target, Operand channels) const {
  return emit(start(NativeOpcode::FORK).source(0, channels).branchCount(target.id));
}

PendingInstruction Assembler::call(Operand returnAddress, Label target) const {
  return emit(start(NativeOpcode::CALL)
                  .destination(returnAddress)
                  .source(0, nullReg().d())
                  .size(RETURN_ADDRESS_CHANNELS)
                  .jumpFieldLow(target.id));
}

PendingInstruction Assembler::ret(Operand returnAddress) const {
  // The size goes in through the defaults because emit already yields a PendingInstruction. That
  // can't be copied, so options chained onto it here couldn't be returned.
  return withSize(RETURN_ADDRESS_CHANNELS).emit(NativeOpcode::RET, nullReg().d(), returnAddress);
}

}  // namespace norl3d
