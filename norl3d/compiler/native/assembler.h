#pragma once

#include "norl3d/compiler/native/code_builder.h"
#include "norl3d/compiler/native/instruction_builder.h"
#include "norl3d/compiler/native/message_descriptor.h"

namespace norl3d {

// An instruction that still takes options. It is emitted when it goes out of scope, which for the usual temporary
// is at the end of its statement. So write one instruction per statement: two would come out in reverse order.
class PendingInstruction : public InstructionBuilder {
 public:
  PendingInstruction(NativeCodeBuilder& code, const InstructionBuilder& instruction)
      : InstructionBuilder(instruction), code_(code) {}
  PendingInstruction(const PendingInstruction&) = delete;
  PendingInstruction& operator=(const PendingInstruction&) = delete;
  ~PendingInstruction();

  // Goes into the kernel exactly as encoded, past the code builder's adjustments and bookkeeping.
  PendingInstruction& verbatim() {
    verbatim_ = true;
    return *this;
  }

 private:
  NativeCodeBuilder& code_;
  bool verbatim_ = false;
};

template <typename T>
void operator,(const InstructionBuilder&, const T&) = delete;

// What a byte offset in a data-port message addresses.
enum class OffsetUnit : u8 { OWORD, DWORD, BYTE };

// Writes native code so that it reads like its listing:
//
//   using namespace isa;
//   const Assembler a(code, {.size = 8, .mask = MaskControl::NO_MASK});
//   a.cmp(ConditionModifier::L, nullReg(), x, immF(0));
//   a.add(grf(2), x, -y.scalar()).pred(!onFlag()).sat();
//   a.withSize(1).mov(a0(7), stackPointer.uw());
//   a.send(grf(4), 1, grf(2), MathMessage{.function = MathFunction::RSQ});
//   return a.status();
//
// An assembler is a small view of a code builder with default options; make as many as is convenient. They share the
// builder's sticky status: after the first failure nothing more is emitted.
class Assembler {
 public:
  using Operand = const NativeOperand&;
  using Pending = PendingInstruction;

  explicit Assembler(NativeCodeBuilder& code, const InstructionOptions& defaults = {})
      : code_(&code), defaults_(defaults) {}

  NativeCodeBuilder& code() const { return *code_; }
  PlatformId platform() const { return code_->platform(); }
  bool isP8() const { return platform() == PlatformId::P8; }
  const InstructionOptions& defaults() const { return defaults_; }

  Status status() const { return code_->status(); }
  void fail(Status failure = STATUS_INVALID) const { code_->noteStatus(failure); }

  // The same assembler with other defaults.
  Assembler with(const InstructionOptions& defaults) const { return Assembler(*code_, defaults); }
  Assembler withSize(u32 channels) const { return with(&InstructionOptions::size, channels); }
  Assembler withAccessMode(AccessMode mode) const { return with(&InstructionOptions::accessMode, mode); }
  Assembler withCompression(CompressionControl value) const { return with(&InstructionOptions::compression, value); }
  Assembler withMask(MaskControl mask) const { return with(&InstructionOptions::mask, mask); }
  Assembler withPredicate(NativePredicate predicate) const { return with(&InstructionOptions::predicate, predicate); }
  Assembler withSaturate(bool on) const { return with(&InstructionOptions::saturate, on); }

  // Any opcode.
  Pending emit(const InstructionBuilder& instruction) const { return {*code_, instruction}; }
  Pending emit(NativeOpcode opcode) const { return emit(start(opcode)); }
  Pending emit(NativeOpcode opcode, Operand dst, Operand src0) const;
  Pending emit(NativeOpcode opcode, Operand dst, Operand src0, Operand src1) const;

  Pending nop() const { return emit(NativeOpcode::NOP); }
  Pending mov(Operand dst, Operand src) const { return emit(NativeOpcode::MOV, dst, src); }
  Pending not_(Operand dst, Operand src) const { return emit(NativeOpcode::NOT, dst, src); }
  Pending frc(Operand dst, Operand src) const { return emit(NativeOpcode::FRC, dst, src); }
  Pending rndu(Operand dst, Operand src) const { return emit(NativeOpcode::RNDU, dst, src); }
  Pending rndd(Operand dst, Operand src) const { return emit(NativeOpcode::RNDD, dst, src); }
  Pending rnde(Operand dst, Operand src) const { return emit(NativeOpcode::RNDE, dst, src); }
  Pending rndz(Operand dst, Operand src) const { return emit(NativeOpcode::RNDZ, dst, src); }
  Pending lzd(Operand dst, Operand src) const { return emit(NativeOpcode::LZD, dst, src); }

  Pending sel(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::SEL, dst, x, y); }
  Pending and_(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::AND, dst, x, y); }
  Pending or_(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::OR, dst, x, y); }
  Pending xor_(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::XOR, dst, x, y); }
  Pending shr(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::SHR, dst, x, y); }
  Pending shl(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::SHL, dst, x, y); }
  Pending asr(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::ASR, dst, x, y); }
  Pending add(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::ADD, dst, x, y); }
  Pending mul(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::MUL, dst, x, y); }
  Pending mac(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::MAC, dst, x, y); }
  Pending mach(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::MACH, dst, x, y); }
  Pending dp4(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::DP4, dst, x, y); }
  Pending dph(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::DPH, dst, x, y); }
  Pending dp3(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::DP3, dst, x, y); }
  Pending dp2(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::DP2, dst, x, y); }
  Pending line(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::LINE, dst, x, y); }
  Pending plane(Operand dst, Operand x, Operand y) const { return emit(NativeOpcode::PLANE, dst, x, y); }
  Pending cmp(ConditionModifier condition, Operand dst, Operand x, Operand y) const;
  Pending cmpn(ConditionModifier condition, Operand dst, Operand x, Operand y) const;

  // Platform 8 only. A mad is always Align16 and takes general registers.
  Pending mad(Operand dst, Operand src0, Operand src1, Operand src2) const;
  Pending math(MathFunction function, Operand dst, Operand x, Operand y = isa::nullReg()) const;

  // Sends the message that starts in register m; the descriptor is of type UD. Before platform 8 the send first
  // copies its source into m, unless that is null; on platform 8 the source must be m itself.
  Pending send(Operand dst, u32 m, Operand source, EncodedMessage message) const;
  template <typename Message>
  Pending send(Operand dst, u32 m, Operand source, const Message& message) const {
    return send(dst, m, source, code_->getMessageDescriptorEncoder().encode(message));
  }

  // Sends a message that already stands in its registers.
  template <typename Message>
  Pending send(Operand dst, u32 m, const Message& message) const {
    return send(dst, m, messageSource(m).as(dst.type), message);
  }

  // The source of a send that copies nothing.
  NativeOperand messageSource(u32 m) const { return isP8() ? isa::mrf(m) : isa::nullReg(); }

  // Stands in for the copy that platform 8's send lacks: there it moves `source` into m, unmasked and unpredicated,
  // at the default size. Returns what the send must take as its source on this platform.
  NativeOperand impliedMove(u32 m, Operand source) const;

  // Platform 8's data port counts offsets in the unit of the access, the others in bytes.
  i32 scaleOffset(i32 bytes, OffsetUnit unit) const;

  // Labels, for a builder that keeps them. Emitters may also number their own, from 0 to 32767.
  Label newLabel() const { return code_->newLabel(); }
  void bind(Label label) const;

  // Jumps of one channel, in Align1: to a label, over a number of instructions, or by the distance in a register.
  Pending jmpi(Label target) const { return jmpi(isa::immD(static_cast<i32>(target.id))); }
  Pending jmpiOver(i32 instructions) const;
  Pending jmpi(Operand distance) const;

  // Structured flow before platform 8, on ip:d. The code builder pairs the instructions by nesting. Without labels
  // it also finds the loops' targets, and the argument is a bias that it adds to the distance.
  Pending if_() const { return flow(NativeOpcode::IF, 0); }
  Pending iff() const { return flow(NativeOpcode::IFF, 0); }
  Pending else_() const { return flow(NativeOpcode::ELSE, 0); }
  Pending endif() const;
  Pending do_() const;
  Pending while_(Label target) const { return while_(static_cast<i32>(target.id)); }
  Pending break_(Label target) const { return break_(static_cast<i32>(target.id)); }
  Pending cont(Label target) const { return cont(static_cast<i32>(target.id)); }
  Pending while_(i32 bias = 0) const { return flow(NativeOpcode::WHILE, bias); }
  Pending break_(i32 bias = 0) const { return flow(NativeOpcode::BREAK, bias); }
  Pending cont(i32 bias = 0) const { return flow(NativeOpcode::CONT, bias); }

  // Platform 8's flow, where every instruction names its targets. A branch is an if, else, endif, case or while,
  // and compares x with y when it has a condition.
  Pending branch(NativeOpcode opcode, Label target, Operand x = isa::nullReg().d(),
                 Operand y = isa::nullReg().d()) const;
  Pending break_(Label blockEnd, Label target) const { return leave(NativeOpcode::BREAK, blockEnd, target); }
  Pending cont(Label blockEnd, Label target) const { return leave(NativeOpcode::CONT, blockEnd, target); }
  Pending fork(Label target, Operand channels) const;
  Pending call(Operand returnAddress, Label target) const;  // two channels, like ret
  Pending ret(Operand returnAddress) const;

 private:
  template <typename T>
  Assembler with(T InstructionOptions::*option, T value) const {
    Assembler changed = *this;
    changed.defaults_.*option = value;
    return changed;
  }

  InstructionBuilder start(NativeOpcode opcode) const { return {platform(), opcode, defaults_}; }
  Pending flow(NativeOpcode opcode, i32 jump) const;
  Pending leave(NativeOpcode opcode, Label blockEnd, Label target) const;

  NativeCodeBuilder* code_;
  InstructionOptions defaults_;
};

}  // namespace norl3d
