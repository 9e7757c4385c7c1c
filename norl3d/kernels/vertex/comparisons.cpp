/*
 * Translates comparisons, selections, minimum, maximum, clamp and sign into native instructions.
 * The common pattern is a cmp that leaves its outcome in the flag, followed by a predicated sel or
 * mov that consumes it, so no other instruction that sets the flag may come between the two. A
 * comparison can also deliver a mask of ones and zeros, or write to the program's own predicate,
 * which lives in a separate flag, PREDICATE_FLAG.
 */
#include "norl3d/kernels/vertex/vector_operation.h"

namespace norl3d {

using namespace isa;

namespace {

using Operand = const NativeOperand&;

constexpr u32 ALL_ONES = ~0u;

void compare(const Assembler& a, ConditionModifier condition, Operand x, Operand y) {
  // The null destination discards the value of the comparison and keeps the flag.
  a.cmp(condition, nullReg().as(x.type), x, y);
}

// All ones where the predicate holds, else zero.
void expandFlag(const Assembler& a, Operand destination, NativePredicate holds) {
  // The two moves have opposite predicates, so each channel is written by exactly one of them and
  // keeps no old value.
  a.mov(destination.ud(), immUD(ALL_ONES)).pred(holds);
  a.mov(destination.ud(), immUD(0)).pred(!holds);
}

void compareAndSelect(const VectorOperation& op) {
  op.withDestination(USES_FLAG, [&](const Assembler& a, Operand d) {
    compare(a, conditionModifierOf(op.token.condition), op.sources[0], op.sources[1]);
    a.sel(d, op.sources[2], op.sources[3]).pred().sat(op.saturates());
  });
}

// The test looks at the bits, so -0 is not zero, and a float modifier is applied before it.
void selectOnZero(const VectorOperation& op) {
  Operand tested = op.sources[0];
  const bool isModified = tested.isNegated || tested.isAbsolute;
  const Temporary stage = isModified ? op.code.takeTemp() : Temporary();
  // The mov turns the modifier into actual bits, since on a UD operand it would no longer act on a
  // float. -0 is 0x80000000 and tests as not zero, while |-0| arrives here as 0 and tests as zero.
  if (isModified) op.a.mov(stage, tested);
  const ConditionModifier holds = op.token.mode == TestMode::ZERO ? ConditionModifier::Z : ConditionModifier::NZ;
  op.withDestination(USES_FLAG, [&](const Assembler& a, Operand d) {
    a.cmp(holds, nullReg().ud(), (isModified ? NativeOperand(stage) : tested).ud(), immUD(0));
    a.sel(d, op.sources[1], op.sources[2]).pred().sat(op.saturates());
  });
}

// Takes x where it is `preferred` to y.
void choose(const VectorOperation& op, Operand destination, ConditionModifier preferred, Operand x, Operand y) {
  compare(op.a, preferred, x, y);
  // Where x and y compare equal, both GE and LE hold and x is taken. Integer results are left
  // unsaturated.
  op.a.sel(destination, x, y).pred().sat(op.saturates() && destination.type == NativeDataType::F);
}

void extremum(const VectorOperation& op, ConditionModifier preferred) {
  op.withDestination(USES_FLAG,
                     [&](const Assembler&, Operand d) { choose(op, d, preferred, op.sources[0], op.sources[1]); });
}

void clamp(const VectorOperation& op) {
  op.withDestination(USES_FLAG_AND_READS_AFTER_WRITING, [&](const Assembler&, Operand d) {
    // First the maximum with the lower bound, then the minimum with the upper one: 5 within 0 to 3
    // stays 5 and then becomes 3. If the bounds cross, the upper one wins. Saturating in both
    // steps does no harm, as it keeps the order of values.
    choose(op, d, ConditionModifier::GE, op.sources[0], op.sources[1]);
    choose(op, d, ConditionModifier::LE, d, op.sources[2]);
  });
}

void sign(const VectorOperation& op) {
  op.withDestination(USES_FLAG_AND_READS_AFTER_WRITING, [&](const Assembler& a, Operand d) {
    // Zero is the result where neither comparison holds. The source is read again after this
    // write, hence the hint. With saturation, a negative source ends at 0 as well.
    a.mov(d, immF(0));
    compare(a, ConditionModifier::G, op.sources[0], immF(0));
    a.mov(d, immF(1)).pred().sat(op.saturates());
    compare(a, ConditionModifier::L, op.sources[0], immF(0));
    a.mov(d, immF(-1)).pred().sat(op.saturates());
  });
}

void compareToMask(const VectorOperation& op, Operand destination) {
  compare(op.a, conditionModifierOf(op.token.condition), op.sources[0], op.sources[1]);
  expandFlag(op.a, destination, onFlag());
}

// Whether, going channel by channel, one is predicated on a bit that an earlier one has set.
bool readsOwnResult(const VectorOperation& op) {
  if (!op.hasComplexPredicate()) return false;
  const ChannelMask written = op.destinations[0].writeMask;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    const u32 deciding = op.token.predicate->swizzle[channel];
    // With mask xy and predicate swizzle xxxx, y is decided by x, which has been overwritten by
    // then. With yyyy there is no conflict, because x is done before y changes.
    if (hasChannel(written, channel) && deciding < channel && hasChannel(written, deciding)) return true;
  }
  return false;
}

void compareToPredicate(const VectorOperation& op) {
  Operand channels = op.destinations[0];
  if (!readsOwnResult(op)) {
    return op.underPredicate(channels, [&](const Assembler& p, Operand d) {
      // One predicated cmp is enough here: channels whose predicate is off keep their old bit.
      p.cmp(conditionModifierOf(op.token.condition), d, op.sources[0], op.sources[1]).flag(PREDICATE_FLAG);
    });
  }
  const Temporary merged = op.code.takeTemp();
  const Temporary outcome = op.code.takeTemp();
  // The old predicate is spread out into a mask, the outcome is merged into it, and the result
  // goes back into the flag in one cmp. Until that cmp the predicate flag is unchanged, so each
  // channel is decided by its old bit.
  expandFlag(op.a, merged, onFlag(PREDICATE_FLAG));
  compareToMask(op, outcome);
  op.copyPredicated(merged.ud().mask(channels.writeMask), outcome);
  op.a.cmp(ConditionModifier::NZ, channels.ud(), merged.ud(), immUD(0)).flag(PREDICATE_FLAG);
}

void setOnCompare(const VectorOperation& op) {
  // A predicate destination is a flag and not a register that could take a mask, so it goes its
  // own way.
  if (op.token.destinations[0].file == FILE_PREDICATE) return compareToPredicate(op);
  op.withDestination(USES_FLAG, [&](const Assembler&, Operand d) { compareToMask(op, d); });
}

}  // namespace

bool translateComparison(const VectorOperation& op) {
  using enum TokenOpcode;
  switch (op.token.opcode) {
    case COMPARE_SELECT_F:
    case COMPARE_SELECT_I:
    case COMPARE_SELECT_U: compareAndSelect(op); break;
    case MAX:
    case I_MAX:
    case U_MAX: extremum(op, ConditionModifier::GE); break;
    case MIN:
    case I_MIN:
    case U_MIN: extremum(op, ConditionModifier::LE); break;
    case SELECT_ON_ZERO: selectOnZero(op); break;
    case CLAMP: clamp(op); break;
    case SIGN: sign(op); break;
    case COMPARE_MASK_F:
    case COMPARE_MASK_I:
    case COMPARE_MASK_U: setOnCompare(op); break;
    default: return false;
  }
  return true;
}

}  // namespace norl3d
