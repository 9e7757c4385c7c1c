/*
 * Turns one ALU node into native instructions. AluNode::emit() builds a short-lived
 * AluNodeEmitter, which picks one expansion by the form's family, writes it through assemblers
 * derived from a_ and returns the status gathered on the way. Expansions bring the old value into
 * the destination before they compute, so that the result lands on top of it. Math messages do so
 * within guardPartialResponse(), and the arc functions are handed whole to helpers that work in
 * extra destination registers.
 */
#include "norl3d/compiler/il/kinds/arc_functions.h"
#include "norl3d/compiler/il/nodes/alu_node.h"
#include "norl3d/compiler/il/nodes/alu_node_form.h"
#include "norl3d/compiler/il/nodes/vector_emitter.h"

namespace norl3d {
namespace {

using namespace isa;

class AluNodeEmitter : VectorEmitter {
 public:
  AluNodeEmitter(const AluNode& node, const AluNodeForm& form, KernelCodeEmitter& code)
      : VectorEmitter(node, code), form_(form), type_(form.type), a_(assembler()) {}

  Status emit() const {
    using enum AluNodeForm::Family;
    switch (form_.family) {
      case PLAIN: emitPlain(); break;
      case SELECT: emitSelect(); break;
      case ROUND: emitRound(); break;
      case WIDE_MULTIPLY: emitWideMultiply(); break;
      case MULTIPLY_ADD: emitMultiplyAdd(); break;
      case MATH_MESSAGE: emitMathMessage(); break;
      case ARC: emitArcFunction(); break;
      case MIN_MAX_P8: emitMinMaxP8(); break;
      case MATH_P8: emitMathP8(); break;
      case MULTIPLY_ADD_P8: emitMultiplyAddP8(); break;
    }
    return status();
  }

 private:
  // Forwarding changes what is emitted: emitPlain() then drops the predicate and emitRound()
  // writes no flag.
  bool isForwarded() const { return il_.forwardedCount() != 0; }
  bool saturates() const { return il_.getSaturate(0); }
  // The form can give the first source a type of its own, so one instruction can also convert; a
  // second register source is read in type_.
  NativeOperand first() const { return source(0, form_.sourceType); }
  NativeOperand second() const { return form_.hasImmediate() ? imm(il_.getImmediate(0), type_) : source(1, type_); }

  void emitPlain() const {
    const Assembler a = a_.withPredicate(isForwarded() ? NativePredicate{} : predicate()).withSaturate(saturates());
    copyOldValue(a_, 0, {});
    // Saturation clamps to 0..1 only when the destination is float, so a saturated immediate move
    // is typed F whatever type the form gives: 1.5 ends as 1.0.
    if (form_.opcode == NodeOpcode::MOV_I && saturates()) {
      a.mov(result(NativeDataType::F), imm(il_.getImmediate(0), NativeDataType::F));
    } else if (form_.sources == AluNodeForm::Sources::IMMEDIATE) {
      a.mov(result(type_), imm(il_.getImmediate(0), form_.sourceType));
    } else if (form_.sources == AluNodeForm::Sources::ONE) {
      a.emit(form_.instruction, result(type_), first());
    } else {
      a.emit(form_.instruction, result(type_), first(), second());
    }
  }

  void emitSelect() const {
    copyOldValue(a_, 0, {});
    a_.sel(result(type_), first(), second()).pred(condition()).sat(saturates());
  }

  void emitRound() const {
    if (width_ != CHANNEL_COUNT && width_ != HALF_WIDTH) return a_.fail();
    copyOldValue(a_, 0, {});
    PendingInstruction round = a_.emit(form_.instruction, result(type_), first());
    round.sat(saturates());
    if (!isForwarded()) round.cond(ConditionModifier::R, il_.getDestFlag(0));
  }

  // mach gives the high half and leaves the low one in the accumulator.
  void emitWideMultiply() const {
    const Assembler predicated = a_.withPredicate(predicate());
    copyOldValue(a_, 0, {});
    copyOldValue(a_, 1, {.type = form_.hasImmediate() ? NativeDataType::F : NativeDataType::UD});
    // The three instructions hand the product on in the accumulator, so nothing may come between
    // them, and the old values are copied first. The mul is unpredicated; the predicate holds back
    // the writes to the two destinations. For 0x10000 * 0x10000 mach writes 1 as the high half and
    // the mov then fetches 0 as the low one.
    a_.mul(acc().as(type_), first(), second());
    predicated.mach(destination(0, type_), first(), second()).sat(saturates()).accWrite();
    predicated.mov(destination(1, type_), acc().as(type_)).sat(il_.getSaturate(1));
  }

  void emitMultiplyAdd() const {
    const NativeOperand product = acc().as(type_);
    const NativeOperand sum = result(type_);
    copyOldValue(a_, 0, {});
    if (form_.hasImmediate()) {
      a_.mul(product.mask(sum.writeMask), first(), second()).pred(predicate());
    } else {
      a_.mul(product, first(), second());
      // An integer mul takes in only part of one 32-bit operand. The mach completes the product in
      // the accumulator, and its high half goes to null; a float product is complete after the
      // mul.
      if (type_ != NativeDataType::F) a_.mach(nullReg().as(type_), first(), second()).accWrite();
    }
    // The addend is the last register source: source 1 with TWO_AND_IMMEDIATE, whose multiplier is
    // the immediate, and source 2 with THREE.
    a_.add(sum, product, source(form_.registerSourceCount() - 1, type_)).pred(predicate()).sat(saturates());
  }

  // Some chips let a send overtake earlier writes to its destination, which matters when it writes only part of it.
  void guardPartialResponse() const {
    const bool sendOvertakes = has(Feature::SEND_DEST_DEPENDENCY);
    const NativeOperand firstRegister = destination(0, NativeDataType::UD);
    if (const std::optional<NativeOperand> old = displacedOldValue(0)) {
      const bool fromAnotherRegister = old->number != firstRegister.number;
      copyOldValue(
          a_, 0,
          {.type = NativeDataType::F, .noDDClear = sendOvertakes && (il_.testEmbeddedBit(0) || fromAnotherRegister)});
      return;
    }
    if (!sendOvertakes || firstRegister.writeMask == MASK_XYZW) return;
    // Reading the last destination register into null makes the thread wait for a pending write to
    // it before the send goes out. The last register differs from the first when the result spans
    // several.
    const u32 last = code_.physicalRegister(il_.destinationRegisters(0).back());
    if (last != firstRegister.number || form_.registerSourceCount() == 2) {
      plainAssembler(width_).mov(nullReg().ud(), grf(last).ud());
    }
  }

  void emitMathMessage() const {
    const Assembler a = a_.withPredicate(predicate());
    const u32 m = messageRegister();
    const MathMessage message{.messageLength = form_.registerSourceCount(),
                              .responseLength = form_.function == MathFunction::SINCOS ? 2u : 1u,
                              .function = form_.function,
                              .signedInteger = type_ == NativeDataType::D,
                              .partialPrecision = il_.isPartialPrecision(),
                              .saturate = saturates()};
    guardPartialResponse();
    // The send itself delivers the first operand as its source, so only the second needs a move,
    // one register further. Operands marked as embedded are already in the message: the move is
    // dropped, and null stands in for the first.
    if (message.messageLength == 2 && !il_.testEmbeddedBit(1)) a.mov(mrf(m + 1).as(type_), second());
    a.send(destination(0, type_), m, il_.testEmbeddedBit(0) ? nullReg().as(type_) : first(), message);
    awaitResponse(message.responseLength);
  }

  // The destination block holds the result and then the temporaries.
  void emitArcFunction() const {
    ArcOperands operands{.x = withModifiers(0, rawSource(0, type_)),
                         .result = reg(il_.getDestComponent(0), type_),
                         .flag = il_.getDestFlag(0),
                         .messageRegister = messageRegister(),
                         .saturate = saturates()};
    // Register 0 of the destination is the result, so temporary k sits in register k + 1.
    for (u32 k = 0; k < operands.temporaries.size(); ++k) {
      operands.temporaries[k] = reg(il_.getDestComponent(0, k + 1), type_);
    }
    const auto emitFunction = form_.opcode == NodeOpcode::FACOS ? emitArcCosine : emitArcTangent;
    emitFunction(plainAssembler(width_), operands);
  }

  void emitMinMaxP8() const {
    copyOldValue(a_, 0, {.allChannels = true});
    a_.sel(result(type_), first(), second()).cond(form_.condition).sat(saturates());
  }

  void emitMathP8() const {
    const Assembler whole = a_.withCompression(CompressionControl::NONE);
    const Assembler a = whole.withPredicate(predicate()).withSaturate(saturates());
    const NativeOperand value = destination(0, type_);
    copyOldValue(whole, 0, {.allChannels = true});
    if (form_.function == MathFunction::SINCOS) {
      // The cosine starts halfway through the destination: at register 1 of a span of 2, at 2 of
      // 4. The source is read again after the sine is written, so the sine's registers must not
      // overlap it.
      const u32 cosine = il_.getDestComponent(0, il_.destination(0).span / 2);
      a.math(MathFunction::SIN, value, first());
      a.math(MathFunction::COS, reg(cosine, type_).mask(value.writeMask), first());
    } else {
      a.math(form_.function, value, first(), form_.registerSourceCount() == 2 ? second() : nullReg());
    }
  }

  // The chip takes the addend first.
  void emitMultiplyAddP8() const {
    copyOldValue(a_, 0, {});
    a_.mad(result(type_), source(2, type_), first(), second()).pred(predicate()).sat(saturates());
  }

  const AluNodeForm& form_;
  const NativeDataType type_;
  const Assembler a_;
};

}  // namespace

Status AluNode::emit(KernelCodeEmitter& emitter) const { return AluNodeEmitter(*this, *form_, emitter).emit(); }

}  // namespace norl3d
