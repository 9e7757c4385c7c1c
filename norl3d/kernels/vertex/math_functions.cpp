/*
 * Turns the token program's math opcodes into messages to the math unit, with moves and
 * multiplications around them where one message is not enough. translateMath() picks the function
 * by opcode, and the work is done inside withDestination() or withDestinations(), which supply the
 * assembler and the operands to write. Where a result takes several steps, saturation waits for
 * the step that completes it, so that intermediate values are not clamped.
 */
#include <numbers>

#include "norl3d/kernels/vertex/vector_operation.h"

namespace norl3d {

using namespace isa;

namespace {

using Operand = const NativeOperand&;

void applyFunction(const VectorOperation& op, MathFunction function) {
  // Partial precision is passed on for these two functions alone; for the others the token's flag
  // has no effect.
  const bool mayBeRough = function == MathFunction::EXP2 || function == MathFunction::LOG2;
  const MathMessage message{
      .function = function, .partialPrecision = mayBeRough && op.token.partialPrecision, .saturate = op.saturates()};
  op.withDestination(PLAIN_SEQUENCE, [&](const Assembler& p, Operand d) { emitMath(p, d, op.sources[0], message); });
}

void naturalLogarithm(const VectorOperation& op) {
  op.withDestination(PLAIN_SEQUENCE, [&](const Assembler& p, Operand d) {
    // The natural logarithm is log2 x times ln 2: for 8 that is 3 * 0.693 = 2.079. Saturating this
    // first step would turn the 3 into 1.
    emitMath(p, d, op.sources[0], {.function = MathFunction::LOG2});
    p.mul(d, d, immF(std::numbers::ln2_v<float>)).sat(op.saturates());
  });
}

void power(const VectorOperation& op, Operand base, Operand exponent) {
  op.withDestination(PLAIN_SEQUENCE, [&](const Assembler& p, Operand d) {
    // The two registers are neighbours: the exponent is moved to m + 1 by hand, and emitMath()
    // gets m for the base.
    const u32 m = op.code.takeMessageRegisters(2);
    op.a.mov(mrf(m + 1).mask(d.writeMask), exponent);
    emitMath(p, d, base, {.function = MathFunction::POW, .saturate = op.saturates()}, m);
  });
}

void naturalExponential(const VectorOperation& op) {
  const Temporary e = op.code.takeTemp();
  op.a.mov(e, immF(std::numbers::e_v<float>));
  power(op, e, op.sources[0]);
}

void divide(const VectorOperation& op) {
  op.withDestination(PLAIN_SEQUENCE, [&](const Assembler& p, Operand d) {
    const Temporary reciprocal = op.code.takeTemp();
    // The modifiers can wait for the reciprocal, as 1 / -|y| equals -|1 / y|. With y = -4 the
    // reciprocal is -0.25, and abs and negate leave -0.25, which is 1 / -4.
    emitMath(p, reciprocal, withoutModifiers(op.sources[1]), {.function = MathFunction::RECIPROCAL});
    p.mul(d, op.sources[0], withModifiersOf(op.sources[1], reciprocal)).sat(op.saturates());
  });
}

void tangent(const VectorOperation& op) {
  op.withDestination(PLAIN_SEQUENCE, [&](const Assembler& p, Operand d) {
    const Temporary value = op.code.takeTemp();
    const Temporary secant = op.code.takeTemp();
    emitMath(op.a, value, op.sources[0], {.function = MathFunction::COS});
    emitMath(op.a, secant, value, {.function = MathFunction::RECIPROCAL});
    // The secant has been formed, so the cosine's register is free to take the sine.
    emitMath(op.a, value.mask(d.writeMask), op.sources[0], {.function = MathFunction::SIN});
    p.mul(d, value, secant).sat(op.saturates());
  });
}

// One message gives both if there are two neighbouring registers for its answer.
void sineAndCosine(const VectorOperation& op) {
  const NativeOperand angle = channelOf(op.sources[0], CHANNEL_X);
  const Temporary pair = op.code.registers().takeTempBlock(2);
  const auto message = [&](MathFunction function) {
    return MathMessage{.function = function, .saturate = op.saturates()};
  };
  // Without the pair, two messages read the angle, and the first may have written x of the
  // destination by then. With r2.x as both angle and destination, the sine would be taken of the
  // cosine.
  op.withDestination(pair.holdsRegisters() ? PLAIN_SEQUENCE : READS_AFTER_WRITING, [&](const Assembler& p, Operand d) {
    const auto wants = [&](u32 channel) { return hasChannel(d.writeMask, channel); };
    const u32 m = op.code.takeMessageRegisters();
    if (pair.holdsRegisters()) {
      emitMath(p, pair.mask(MASK_XY), angle, message(MathFunction::SINCOS), m);
      // The cosine is read from x of the second register, and the sine from y of the first.
      if (wants(CHANNEL_X)) p.mov(d.mask(MASK_X), pair.next().replicate(CHANNEL_X));
      if (wants(CHANNEL_Y)) p.mov(d.mask(MASK_Y), pair.replicate(CHANNEL_Y));
    } else {
      if (wants(CHANNEL_X)) emitMath(p, d.mask(MASK_X), angle, message(MathFunction::COS), m);
      if (wants(CHANNEL_Y)) emitMath(p, d.mask(MASK_Y), angle, message(MathFunction::SIN), m);
    }
    if (wants(CHANNEL_Z)) p.mov(d.mask(MASK_Z), immF(0));
    if (wants(CHANNEL_W)) p.mov(d.mask(MASK_W), immF(1));
  });
}

// The message has the divisor first. The remainder's uses the registers that the quotient's has filled, so the divisor
// is moved there by hand if the quotient's might not be sent.
void divideIntegers(const VectorOperation& op) {
  op.withDestinations([&](const Assembler& p, Operand quotient, Operand remainder) {
    const u32 m = op.code.takeMessageRegisters(2);
    const NativeOperand sent = nullReg().as(quotient.type);
    // An instruction that wants only the remainder has an empty quotient mask. The quotient's
    // message then gets the null register as its source, and the divisor's move stands on its own.
    const bool mayBeSkipped = p.defaults().predicate.control != PredicateControl::NONE || quotient.writeMask == 0;
    op.a.mov(mrf(m + 1).as(quotient.type), op.sources[0]);
    if (mayBeSkipped) op.a.mov(mrf(m).as(quotient.type), op.sources[1]);
    emitMath(p, quotient, mayBeSkipped ? sent : op.sources[1], {.function = MathFunction::QUOTIENT}, m);
    emitMath(p, remainder, sent, {.function = MathFunction::REMAINDER}, m);
  });
}

}  // namespace

bool translateMath(const VectorOperation& op) {
  using enum TokenOpcode;
  switch (op.token.opcode) {
    case RCP: applyFunction(op, MathFunction::RECIPROCAL); break;
    case RSQ: applyFunction(op, MathFunction::RSQ); break;
    case SQRT: applyFunction(op, MathFunction::SQRT); break;
    case EXP2: applyFunction(op, MathFunction::EXP2); break;
    case LOG2: applyFunction(op, MathFunction::LOG2); break;
    case SIN: applyFunction(op, MathFunction::SIN); break;
    case COS: applyFunction(op, MathFunction::COS); break;
    case LOG_E: naturalLogarithm(op); break;
    case EXP_E: naturalExponential(op); break;
    case POW: power(op, op.sources[0], op.sources[1]); break;
    case DIVIDE: divide(op); break;
    case TAN: tangent(op); break;
    case SIN_COS_VECTOR: sineAndCosine(op); break;
    case I_DIVIDE:
    case U_DIVIDE: divideIntegers(op); break;
    // False is returned before anything has been emitted, so the caller can still handle the
    // opcode in another way.
    default: return false;
  }
  return true;
}

}  // namespace norl3d
