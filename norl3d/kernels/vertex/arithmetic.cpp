/*
 * Turns the arithmetic opcodes of a vertex program into native instructions. An opcode that takes
 * a sequence has a function of its own; the rest are looked up in a table of those that are one
 * instruction. The functions pass their sequence as a lambda, which receives the assembler and the
 * destination to use, mostly with a hint: READS_AFTER_WRITING where a source is read after the
 * destination was first written, USES_FLAG where the sequence sets the flag. Several sequences
 * carry a value in the accumulator from one instruction to the next, so their order matters.
 */
#include <algorithm>
#include <optional>

#include "norl3d/kernels/vertex/vector_operation.h"

namespace norl3d {

using namespace isa;

namespace {

using Operand = const NativeOperand&;

// The opcodes that are one instruction of the chip.
struct SingleInstruction {
  TokenOpcode token;
  NativeOpcode native;
  // Where this is false, a saturation that the operation asks for is not applied. A fraction lies
  // between 0 and 1 anyway.
  bool canSaturate = false;
  std::optional<NativeDataType> resultType = std::nullopt;  // if not that of the sources
  std::optional<NativeDataType> firstType = std::nullopt;   // of the first source, if not the token's
};

// FLOOR can stand here because rounding down needs no correction afterwards, unlike the modes that
// go through round(). MOV also serves the conversions: the types of its two operands decide what
// it converts.
constexpr SingleInstruction SINGLE_INSTRUCTIONS[] = {
    {TokenOpcode::MOVE, NativeOpcode::MOV, true},
    {TokenOpcode::ADD, NativeOpcode::ADD, true},
    {TokenOpcode::MUL, NativeOpcode::MUL, true},
    {TokenOpcode::DOT4, NativeOpcode::DP4, true},
    {TokenOpcode::DOT3, NativeOpcode::DP3, true},
    {TokenOpcode::DOT2, NativeOpcode::DP2, true},
    {TokenOpcode::DOT_HOMOGENEOUS, NativeOpcode::DPH, true},
    {TokenOpcode::FLOOR, NativeOpcode::RNDD, true},
    {TokenOpcode::FRACTION, NativeOpcode::FRC},
    {TokenOpcode::I_ADD, NativeOpcode::ADD},
    {TokenOpcode::F_TO_I, NativeOpcode::MOV, false, NativeDataType::D},
    {TokenOpcode::F_TO_U, NativeOpcode::MOV, false, NativeDataType::UD},
    {TokenOpcode::I_TO_F, NativeOpcode::MOV, false, NativeDataType::F},
    {TokenOpcode::U_TO_F, NativeOpcode::MOV, false, NativeDataType::F},
    {TokenOpcode::AND, NativeOpcode::AND},
    {TokenOpcode::NOT, NativeOpcode::NOT},
    {TokenOpcode::OR, NativeOpcode::OR},
    {TokenOpcode::XOR, NativeOpcode::XOR},
    // The chip masks the count to five bits itself. An arithmetic shift takes the sign from a signed source.
    {TokenOpcode::SHIFT_LEFT, NativeOpcode::SHL},
    {TokenOpcode::SHIFT_RIGHT, NativeOpcode::SHR},
    {TokenOpcode::SHIFT_RIGHT_SIGNED, NativeOpcode::ASR, false, NativeDataType::D, NativeDataType::D},
};

// For `emit(p, d)` of one instruction. Taken channel by channel, it could read what an earlier channel has written.
template <typename Emit>
void emitOnce(const VectorOperation& op, Emit emit) {
  if (op.isAlsoSource(op.destinations[0])) return op.withDestination(PLAIN_SEQUENCE, emit);
  op.underPredicate(op.destinations[0], emit);
}

void emitSingle(const VectorOperation& op, const SingleInstruction& form) {
  emitOnce(op, [&](const Assembler& p, Operand d) {
    const Assembler a = p.withSaturate(form.canSaturate && op.saturates());
    const NativeOperand result = d.as(form.resultType.value_or(d.type));
    // The type decides what a right shift brings in: 0x80000000 shifted by 4 gives 0xF8000000 as
    // D, but 0x08000000 as UD.
    const NativeOperand first = op.sources[0].as(form.firstType.value_or(op.sources[0].type));
    if (op.token.getSourceCount() == 1) {
      a.emit(form.native, result, first);
    } else {
      a.emit(form.native, result, first, op.sources[1]);
    }
  });
}

void negateInteger(const VectorOperation& op) {
  Operand x = op.sources[0];
  // A plain operand takes the negation as its modifier, in one mov. One that already has a
  // modifier needs two: for the negation of |-5|, the first mov leaves 5 in the destination and
  // the second turns it into -5.
  if (!x.isNegated && !x.isAbsolute) return emitOnce(op, [&](const Assembler& p, Operand d) { p.mov(d, -x); });
  op.withDestination(PLAIN_SEQUENCE, [&](const Assembler& p, Operand d) {
    p.mov(d, x);
    p.mov(d, -d);
  });
}

void assemble(const VectorOperation& op) {
  op.withDestination(READS_AFTER_WRITING, [&](const Assembler& p, Operand d) {
    for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
      // Source k supplies channel k, and channels outside the write mask cost nothing: a mask of
      // xz gives two moves, from sources 0 and 2.
      if (hasChannel(d.writeMask, channel)) p.mov(d.mask(channelBit(channel)), op.sources[channel]).sat(op.saturates());
    }
  });
}

// The products bring swizzles of their own, so a source's is applied first.
NativeOperand unswizzled(const Assembler& a, Operand source, Operand stage) {
  if (source.selectors.isIdentity()) return source;
  // The copy is made without the modifiers, and they are put on the returned operand instead, so
  // they take effect once.
  a.mov(stage, withoutModifiers(source));
  return withModifiersOf(source, stage);
}

void cross(const VectorOperation& op) {
  const Temporary stages[] = {op.code.takeTemp(), op.code.takeTemp()};
  const Temporary left = op.code.takeTemp();
  const Temporary right = op.code.takeTemp();
  const NativeOperand x = unswizzled(op.a, op.sources[0], stages[0]);
  const NativeOperand y = unswizzled(op.a, op.sources[1], stages[1]);
  // The result is x.yzx * y.zxy - x.zxy * y.yzx. For (1, 0, 0) and (0, 1, 0), left is (0, 0, 1)
  // and right is (0, 0, 0) in xyz. Both products are finished before the destination is touched,
  // so it may be one of the sources.
  op.a.mul(left, x.swizzle("yzxw"), y.swizzle("zxyw"));
  op.a.mul(right, x.swizzle("zxyw"), y.swizzle("yzxw"));
  op.withDestination(PLAIN_SEQUENCE, [&](const Assembler& p, Operand d) {
    p.add(d, left, -right).sat(op.saturates());
    // The subtraction leaves no useful w, as both products have x.w * y.w there. It is overwritten
    // with 1.
    if (hasChannel(d.writeMask, CHANNEL_W)) p.mov(d.mask(MASK_W), immF(1));
  });
}

void interpolate(const VectorOperation& op) {
  op.withDestination(READS_AFTER_WRITING, [&](const Assembler& p, Operand d) {
    // Computes s0 * s1 + (1 - s0) * s2, where mac adds the accumulator to its product. With 0.25,
    // 8 and 4, the destination first holds 0.75, the accumulator 2, and the mac gives 0.75 * 4 + 2
    // = 5.
    p.add(d, -op.sources[0], immF(1));
    op.a.mul(acc(), op.sources[0], op.sources[1]);
    p.mac(d, d, op.sources[2]).sat(op.saturates());
  });
}

// In a chain of these, each leaves its sum in the accumulator for the next.
void multiplyAdd(const VectorOperation& op) {
  op.withDestination(PLAIN_SEQUENCE, [&](const Assembler& p, Operand d) {
    // The addend has to be in the accumulator before the mac. The multiplication by 1 puts it
    // there, unless the accumulator already holds it for the channels to be written.
    if (!op.code.accumulatorHolds(op.sources[2], d.writeMask)) op.a.mul(acc(), op.sources[2], immF(1));
    p.mac(d, op.sources[0], op.sources[1]).sat(op.saturates());
  });
}

void normalize(const VectorOperation& op, NativeOpcode dotProduct) {
  op.withDestination(READS_AFTER_WRITING, [&](const Assembler& p, Operand d) {
    // Signs do not matter to a sum of squares, so the dot product takes magnitudes; the last mul
    // uses the source with its signs. For (3, 0, 4) and DP3 the destination goes from 25 to 0.2,
    // and then to (0.6, 0, 0.8).
    const NativeOperand magnitudes = magnitudeOf(op.sources[0]);
    p.emit(dotProduct, d, magnitudes, magnitudes);
    emitMath(p, d, d, {.function = MathFunction::RSQ});
    p.mul(d, d, op.sources[0]).sat(op.saturates());
  });
}

// The chip rounds down, and flags the channels that need one more.
void round(const VectorOperation& op, NativeOpcode rounding) {
  op.withDestination(USES_FLAG, [&](const Assembler& a, Operand d) {
    a.emit(rounding, d, op.sources[0]).cond(ConditionModifier::R);
    a.add(d, d, immF(1)).pred();
    // Saturation has to wait for the correction: CEIL of -0.5 rounds down to -1 and then becomes
    // 0, whereas clamping the -1 to 0 first would end at 1. It is a mov of its own because the add
    // reaches just the flagged channels.
    if (op.saturates()) a.mov(d, d).sat();
  });
}

// A 32-bit product takes a mul and a mach, which gives the high half and leaves the low one in the accumulator.
void multiplyAddIntegers(const VectorOperation& op) {
  op.withDestination(PLAIN_SEQUENCE, [&](const Assembler& p, Operand d) {
    op.a.mul(nullReg().as(d.type), op.sources[0], op.sources[1]);
    // The high half is discarded; the mach is needed for the low half that it leaves in the
    // accumulator, which the add then reads.
    op.a.mach(nullReg().as(d.type), op.sources[0], op.sources[1]);
    p.add(d, acc().as(d.type), op.sources[2]).sat(op.saturates());
  });
}

void multiplyWide(const VectorOperation& op) {
  op.withDestinations([&](const Assembler& p, Operand high, Operand low) {
    op.a.mul(nullReg().as(high.type), op.sources[0], op.sources[1]);
    // Both halves come from one mul and mach pair: 0x10000 * 0x10000 gives high = 1 and low = 0.
    // The accumulator must be read after the mach, before anything else writes to it.
    p.mach(high, op.sources[0], op.sources[1]);
    p.mov(low.ud(), acc().ud());
  });
}

}  // namespace

bool translateArithmetic(const VectorOperation& op) {
  using enum TokenOpcode;
  switch (op.token.opcode) {
    case I_NEGATE: negateInteger(op); break;
    case ASSEMBLE: assemble(op); break;
    case CROSS: cross(op); break;
    case LERP: interpolate(op); break;
    case MUL_ADD: multiplyAdd(op); break;
    case NORMALIZE2: normalize(op, NativeOpcode::DP2); break;
    case NORMALIZE3: normalize(op, NativeOpcode::DP3); break;
    case NORMALIZE4: normalize(op, NativeOpcode::DP4); break;
    case ROUND_EVEN: round(op, NativeOpcode::RNDE); break;
    case CEIL: round(op, NativeOpcode::RNDU); break;
    case TRUNC: round(op, NativeOpcode::RNDZ); break;
    case I_MUL_ADD:
    case U_MUL_ADD: multiplyAddIntegers(op); break;
    case I_MUL:
    case U_MUL: multiplyWide(op); break;
    default:
      const auto* form = std::ranges::find(SINGLE_INSTRUCTIONS, op.token.opcode, &SingleInstruction::token);
      // Nothing has been emitted at this point, so false means that the opcode is not arithmetic
      // known here.
      if (form == std::end(SINGLE_INSTRUCTIONS)) return false;
      emitSingle(op, *form);
  }
  return true;
}

}  // namespace norl3d
