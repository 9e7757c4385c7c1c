#include "norl3d/compiler/il/kinds/alu_operations.h"
#include "norl3d/compiler/il/kinds/arc_functions.h"
#include "norl3d/compiler/il/kinds/kind_emitter.h"

namespace norl3d {

using namespace isa;

namespace {

class AluEmitter : KindEmitter {
 public:
  AluEmitter(const IlAluInstruction& alu, KernelCodeEmitter& code)
      : KindEmitter(alu, code), alu_(alu), operation_(aluOperation(alu.opcode(), alu.isPlatform8Form())) {}

  Status emit() const {
    if (operation_.sequence == AluSequence::WIDE_MULTIPLY) return emitIntegerMultiply();
    if (operation_.sequence == AluSequence::ARC) return emitArcFunction();
    if (!hasPixelWidth()) return STATUS_INVALID;
    switch (operation_.sequence) {
      case AluSequence::MOVE_IMMEDIATE: emitMoveImmediate(); break;
      case AluSequence::SINGLE: emitSingle(); break;
      case AluSequence::ROUND_WITH_FLAG: emitRound(); break;
      case AluSequence::SELECT: emitSelect(); break;
      case AluSequence::MIN_MAX: emitMinMax(); break;
      case AluSequence::MATH: alu_.isPlatform8Form() ? emitMathInstructions() : emitMathMessages(); break;
      case AluSequence::MULTIPLY_ADD: emitMultiplyAdd(); break;
      case AluSequence::GRADIENT: emitGradient(); break;
      default: return STATUS_INVALID;
    }
    return status();
  }

 private:
  // The register sources and then the immediates, in the operation's type.
  NativeOperand operand(u32 i) const { return operand(i, operation_.type); }
  NativeOperand operand(u32 i, NativeDataType type) const {
    if (i < operation_.registerSources) return source(i).as(type);
    return imm(il_.getImmediate(i - operation_.registerSources), type);
  }

  // The assembler of the instruction that writes the result.
  Assembler finishing(const Assembler& a) const {
    return a.withPredicate(predicate()).withSaturate(il_.getSaturate(0));
  }

  // A predicated instruction writes some channels only; the others must hold the old value by then.
  void copyOldValue(const Assembler& a, u32 d = 0, bool noDDClear = false) const {
    if (const std::optional<NativeOperand> old = displacedOldValue(d)) {
      a.mov(destination(d).as(operation_.resultType), old->as(operation_.resultType)).noDDClear(noDDClear);
    }
  }

  void writeBinary(NativeOpcode opcode, const NativeOperand& x, const NativeOperand& y) const {
    forEachResultHalf([&](const Assembler& a, const NativeOperand& dst, u32 half) {
      finishing(a).emit(opcode, dst.as(operation_.resultType), halfOf(x, half), halfOf(y, half));
    });
  }

  // A constant is moved as bits, unless it is to be clamped.
  void emitMoveImmediate() const {
    const NativeDataType type = il_.getSaturate(0) ? NativeDataType::F : NativeDataType::UD;
    copyOldValue(wide());
    forEachResultHalf(
        [&](const Assembler& a, const NativeOperand& dst, u32) { finishing(a).mov(dst.as(type), operand(0, type)); });
  }

  void emitSingle() const {
    copyOldValue(wide());
    if (operation_.registerSources + operation_.immediates == 2) {
      writeBinary(operation_.native, operand(0), operand(1));
      return;
    }
    forEachResultHalf([&](const Assembler& a, const NativeOperand& dst, u32 half) {
      finishing(a).emit(operation_.native, dst.as(operation_.resultType), halfOf(operand(0), half));
    });
  }

  // Never predicated: the flag is taken by the channels that the translator's code goes on to increment.
  void emitRound() const {
    forEachResultHalf([&](const Assembler& a, const NativeOperand& dst, u32 half) {
      a.emit(operation_.native, dst, halfOf(operand(0), half))
          .cond(ConditionModifier::R, il_.getDestFlag(0))
          .sat(il_.getSaturate(0));
    });
  }

  void writeSelect(NativeDataType type, NativePredicate selector, ConditionModifier condition) const {
    forEachResultHalf([&](const Assembler& a, const NativeOperand& dst, u32 half) {
      a.sel(dst.as(type), halfOf(operand(0, type), half), halfOf(operand(1, type), half))
          .pred(selector)
          .cond(condition)
          .sat(il_.getSaturate(0));
    });
  }

  void emitSelect() const {
    const bool clampsConstant = operation_.immediates != 0 && il_.getSaturate(0);
    writeSelect(clampsConstant ? NativeDataType::F : operation_.type, onFlag(il_.getSourceFlag(0)),
                ConditionModifier::NONE);
  }

  void emitMinMax() const {
    const bool isMaximum = alu_.opcode() < AluOpcode::FMIN;
    writeSelect(operation_.type, {}, isMaximum ? ConditionModifier::GE : ConditionModifier::L);
  }

  // One message for each half. The send itself moves the first operand into the message.
  void emitMathMessages() const {
    const bool apart = il_.testEmbeddedBit(0) || destination(0).number != plainSource(0).number;
    copyOldValue(wide(), 0, apart && has(Feature::SEND_DEST_DEPENDENCY));
    const NativeDataType type = operation_.type;
    const MathMessage math{.messageLength = operation_.registerSources,
                           .function = operation_.function,
                           .signedInteger = type == NativeDataType::D,
                           .partialPrecision = il_.isPartialPrecision(),
                           .saturate = il_.getSaturate(0)};
    for (u32 half = 0; half < halfCount(); ++half) {
      const Assembler a = halfWide(half).withPredicate(predicate());
      const u32 m = il_.messageWord(0) + half * math.messageLength;
      if (math.messageLength == 2 && !il_.testEmbeddedBit(halfCount() + half)) {
        a.mov(mrf(m + 1).as(type), payloadSource(1, half, halfCount()).as(type));
      }
      const NativeOperand first = il_.testEmbeddedBit(half) ? nullReg() : payloadSource(0, half, 0);
      a.send(destination(0, half).as(type), m, first.as(type), math);
    }
  }

  // The sources of a division stand in the order of the message, divisor first; the instruction takes them reversed.
  void emitMathInstructions() const {
    copyOldValue(wide());
    const bool divides = operation_.type != NativeDataType::F;
    for (u32 half = 0; half < halfCount(); ++half) {
      const NativeOperand x = halfOf(operand(divides), half);
      const NativeOperand y = operation_.registerSources == 2 ? halfOf(operand(!divides), half) : nullReg();
      finishing(halfWide(half)).math(operation_.function, destination(0, half).as(operation_.type), x, y);
    }
  }

  // Only the add is predicated: the product just fills the accumulator, where mach leaves an integer's low half.
  void emitMultiplyAdd() const {
    copyOldValue(wide());
    if (isP8() && alu_.opcode() == AluOpcode::FMAD) return emitMad();
    const bool immediateFactor = operation_.registerSources == 2 && alu_.opcode() != AluOpcode::FMAD_RI;
    const NativeOperand factor = operand(immediateFactor ? 2 : 1);
    const NativeOperand product = acc().as(operation_.type);
    wide().mul(product, operand(0), factor);
    if (operation_.type != NativeDataType::F) wide().mach(product, operand(0), factor);
    writeBinary(NativeOpcode::ADD, product, operand(immediateFactor ? 1 : 2));
  }

  // A mad takes its addend first and is never compressed.
  void emitMad() const {
    for (u32 half = 0; half < halfCount(); ++half) {
      finishing(halfWide(half))
          .withAccessMode(AccessMode::ALIGN16)
          .mad(result(half), halfOf(operand(2), half), halfOf(operand(0), half), halfOf(operand(1), half));
    }
  }

  // Four channels are a quad of 2 x 2 pixels; all get the difference between the first pixel and its neighbour.
  void emitGradient() const {
    constexpr u32 RIGHT = 1;
    constexpr u32 BELOW = 2;
    const auto quadPixel = [this](u32 pixel) {
      return il_.source(0).collapsed ? operand(0) : operand(0).at(pixel).region(CHANNEL_COUNT, CHANNEL_COUNT, 0);
    };
    copyOldValue(wide());
    writeBinary(NativeOpcode::ADD, quadPixel(alu_.opcode() == AluOpcode::GRADIENT_X ? RIGHT : BELOW), -quadPixel(0));
  }

  Status emitIntegerMultiply() const {
    const u32 span = il_.destination(0).span;
    if (span != 1 && span != 2) return STATUS_INVALID;
    const Assembler whole = wide(span * HALF_WIDTH);
    copyOldValue(whole, 0);
    copyOldValue(whole, 1);
    const Assembler a = whole.withPredicate(predicate());
    const NativeDataType type = operation_.type;
    a.mul(acc().as(type), operand(0), operand(1));
    a.mach(destination(0).as(type), operand(0), operand(1)).sat(il_.getSaturate(0)).accWrite();
    a.mov(destination(1).as(type), acc().as(type)).sat(il_.getSaturate(1));
    return status();
  }

  // Runs once for each source register, on the same temporaries, and ignores the predicate and the flags. Of a source
  // of two registers, the second holds pixels 8-15, which run under their own channel enables.
  Status emitArcFunction() const {
    const bool isCosine = alu_.opcode() == AluOpcode::FACOS;
    const u32 span = il_.source(0).span;
    ArcOperands arc{.flag = il_.getDestFlag(0), .messageRegister = il_.messageWord(0), .saturate = il_.getSaturate(0)};
    for (u32 t = 0; t < (isCosine ? ARC_COSINE_TEMPORARIES : ARC_TANGENT_TEMPORARIES); ++t) {
      arc.temporaries[t] = destination(0, span + t);
    }
    for (u32 c = 0; c < span; ++c) {
      const bool upper = c == 1 || il_.isSecondHalf();
      arc.x = source(0, c);
      arc.result = destination(0, c);
      (isCosine ? emitArcCosine : emitArcTangent)(
          plain(width_).withCompression(upper ? CompressionControl::SECOND_HALF : CompressionControl::NONE), arc);
    }
    return status();
  }

  const IlAluInstruction& alu_;
  const AluOperation operation_;
};

}  // namespace

Status IlAluInstruction::emit(KernelCodeEmitter& emitter) const { return AluEmitter(*this, emitter).emit(); }

}  // namespace norl3d
