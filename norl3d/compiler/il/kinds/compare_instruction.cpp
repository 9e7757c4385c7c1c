/*
 * Builds, folds and emits the instructions that compare two values into a flag and those that take
 * pixels out of the payload's pixel mask. One table describes the register compares, and the
 * constructor, the folding and the emission all look opcodes up in it, so a new compare needs a
 * row with both of its forms. The other discards have no row and get cases of their own. The
 * compare discards and the alpha tests end in keepWhere, which gathers the pixels to keep in a
 * flag and ands them into the mask.
 */
#include "norl3d/compiler/il/kinds/compare_instruction.h"

#include <algorithm>

#include "norl3d/compiler/il/expression_key.h"
#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/folding.h"
#include "norl3d/compiler/il/kinds/kind_emitter.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

using namespace isa;

namespace {

using enum CompareOpcode;

// The compares of two registers, each with the form that takes an immediate in place of the second.
struct CompareRow {
  CompareOpcode opcode;
  CompareOpcode immediateForm;
  NativeDataType type;
  NativeOpcode native = NativeOpcode::CMP;
};

constexpr CompareRow COMPARE_ROWS[] = {
    {FCMP, FCMP_I, NativeDataType::F},
    {FCMPN, FCMPN_I, NativeDataType::F, NativeOpcode::CMPN},
    {ICMP, ICMP_I, NativeDataType::D},
    {UCMP, UCMP_I, NativeDataType::UD},
    {DISCARD_FCMP, DISCARD_FCMP_I, NativeDataType::F},
    {DISCARD_ICMP, DISCARD_ICMP_I, NativeDataType::D},
    {DISCARD_UCMP, DISCARD_UCMP_I, NativeDataType::UD},
};

// Finds the row for either form of a compare. Null means a discard with a sequence of its own, and
// the constructor and foldConstants branch on that. The default case of emit uses the result
// unchecked, which holds because every opcode without a case there has a row.
const CompareRow* findCompareRow(CompareOpcode opcode) {
  for (const CompareRow& row : COMPARE_ROWS) {
    if (opcode == row.opcode || opcode == row.immediateForm) return &row;
  }
  return nullptr;
}

struct ConditionRow {
  CompareCondition negated;
  CompareCondition swapped;  // holds for (b, a) where this one holds for (a, b)
};

// Indexed by the value of the condition, so the rows must stay in the order of the enum, which the
// trailing names give. For GREATER, a > b is negated to a <= b, and with the operands exchanged it
// reads b < a.
constexpr auto CONDITION_ROWS = [] {
  using enum CompareCondition;
  return std::to_array<ConditionRow>({
      {NONE, NONE},
      {LESS_EQUAL, LESS},        // GREATER
      {NOT_EQUAL, EQUAL},        // EQUAL
      {LESS, LESS_EQUAL},        // GREATER_EQUAL
      {GREATER_EQUAL, GREATER},  // LESS
      {EQUAL, NOT_EQUAL},        // NOT_EQUAL
      {GREATER, GREATER_EQUAL},  // LESS_EQUAL
  });
}();

class CompareEmitter : KindEmitter {
 public:
  CompareEmitter(const IlCompareInstruction& compare, KernelCodeEmitter& code)
      : KindEmitter(compare, code), compare_(compare), word_(unmasked(1)) {}

  Status emit() const {
    // The condition indexes CONDITION_ROWS further on, so a value past the last row is refused
    // before any code is written.
    if (valueOf(compare_.condition()) >= CONDITION_ROWS.size()) return STATUS_INVALID;
    switch (compare_.opcode()) {
      case DISCARD_KILLPIX: emitKillPixels(); break;
      case DISCARD_KILLPIX_PREDICATED: emitKillPixelsPredicated(); break;
      case DISCARD_KILLALL: word_.mov(pixelMask(0), immUW(0)); break;
      case DISCARD_FALPHATEST: emitAlphaTest(channels(FULL_WIDTH), NativeDataType::F); break;
      case DISCARD_UDALPHATEST:
        if (!hasPixelWidth()) return STATUS_INVALID;
        emitAlphaTest(channels(width_), NativeDataType::UD);
        break;
      default:
        if (!hasPixelWidth()) return STATUS_INVALID;
        emitCompare(*findCompareRow(compare_.opcode()));
    }
    return status();
  }

 private:
  static constexpr u32 ALL_PIXELS = 0xFFFF;

  // A compare of eight channels is always taken for the first half.
  Assembler channels(u32 count) const { return count == FULL_WIDTH ? wide(count) : masked(count); }
  u32 flag() const { return il_.getDestFlag(0); }

  NativeOperand pixelMask(u32 i) const {
    constexpr u32 MASK_WORD_P8 = 14;
    return general(il_.getSourceComponent(i)).uw().at(isP8() ? MASK_WORD_P8 : 0);
  }

  void emitCompare(const CompareRow& row) const {
    const bool hasImmediate = compare_.opcode() == row.immediateForm;
    const NativeOperand a = source(0).as(row.type);
    const NativeOperand b = hasImmediate ? imm(il_.getImmediate(0), row.type) : source(1).as(row.type);
    if (il_.hasSideEffect()) {
      // The operands come first among the sources, so the mask is source 1 beside an immediate and
      // source 2 otherwise. The condition says which pixels go, so its negation says which stay: a
      // discard on LESS keeps the pixels with a >= b.
      const CompareCondition keep = CONDITION_ROWS[valueOf(compare_.condition())].negated;
      keepWhere(channels(width_), keep, a, b, pixelMask(hasImmediate ? 1 : 2));
    } else if (compare_.matchesEqualInfinities() && !hasImmediate) {
      emitInfinitySafeCompare(channels(width_), row.native, conditionModifierOf(compare_.condition()),
                              nullReg().as(row.type), plainSource(0).as(row.type), plainSource(1).as(row.type), flag());
    } else {
      channels(width_)
          .emit(row.native, nullReg().as(row.type), a, b)
          .cond(conditionModifierOf(compare_.condition()), flag());
    }
  }

  // The flag starts as all ones, so that the pixels of disabled channels stay.
  void keepWhere(const Assembler& a, CompareCondition condition, const NativeOperand& x, const NativeOperand& y,
                 const NativeOperand& mask) const {
    word_.mov(f0(flag()), immUW(ALL_PIXELS));
    a.cmp(conditionModifierOf(condition), nullReg().as(x.type), x, y).flag(flag());
    // With a mask of 0x000F and a compare that fails for channel 1 alone, the flag is 0xFFFD and
    // the mask becomes 0x000D.
    word_.and_(mask, f0(flag()), mask);
  }

  // No platform-8 kernel tests alpha itself, so the mask is always the first word.
  void emitAlphaTest(const Assembler& a, NativeDataType type) const {
    constexpr u32 REFERENCE_ELEMENT = 3;
    const NativeOperand reference = general(il_.getSourceComponent(1), REFERENCE_ELEMENT).scalar();
    // Unlike in the compare discards, the condition here already names the pixels to keep, so it
    // is not negated.
    keepWhere(a, compare_.condition(), plainSource(0).as(type), reference.as(type), pixelMask(2).at(0));
  }

  // Widens the eight keep bits of this half, in place, to a mask that leaves the other half alone.
  void emitKillPixels() const {
    constexpr u32 FIRST_HALF_PIXELS = 0x00FF;
    const NativeOperand keep = plainSource(1).uw();
    // For keep bits 0xA5 the first half yields 0xFFA5; the second half, with a shift of eight,
    // yields 0xA5FF.
    if (il_.isSecondHalf()) word_.shl(keep, keep, immUW(HALF_WIDTH));
    word_.or_(keep, keep, immUW(il_.isSecondHalf() ? FIRST_HALF_PIXELS : ALL_PIXELS & ~FIRST_HALF_PIXELS));
    word_.and_(pixelMask(0), pixelMask(0), keep);
  }

  // A pixel goes where both the condition and the predicate hold, and only if its channel is running: the flags' other
  // bits are stale. A compare that never holds finds the idle channels; it borrows the condition's flag for that.
  void emitKillPixelsPredicated() const {
    // The destination is scratch space of two words: word 0 collects the pixels to keep and word 1
    // saves the condition's flag.
    const NativeOperand keep = destination(0).uw().scalar();
    const NativeOperand savedCondition = keep.at(1);
    const NativeOperand condition = f0(il_.getSourceFlag(0));
    word_.emit(il_.predicateInverse() ? NativeOpcode::NOT : NativeOpcode::MOV, keep, f0(il_.getSourceFlag(1)));
    word_.and_(keep, condition, keep);
    // Condition 0b0110 and predicate 0b0011 meet in 0b0010, so after the inversion pixel 1 alone
    // is marked to go.
    word_.not_(keep, keep);

    const NativeOperand anyWord = pixelMask(0).scalar();
    word_.mov(savedCondition, condition);
    word_.mov(condition, immUW(ALL_PIXELS));
    // A word never differs from itself, so each running channel writes zero and the bits of the
    // idle ones stay one. Oring them into keep spares the idle pixels, and the saved flag goes
    // back afterwards.
    masked(width_).cmp(ConditionModifier::NZ, nullReg().uw(), anyWord, anyWord).flag(il_.getSourceFlag(0));
    word_.or_(keep, condition, keep);
    word_.mov(condition, savedCondition);

    word_.and_(pixelMask(0), keep, pixelMask(0));
  }

  const IlCompareInstruction& compare_;
  Assembler word_;
};

}  // namespace

// Relies on the enum's order: opcodes from DISCARD_FCMP on are discards and carry the side effect.
// DISCARD_FCMP_I, for example, gets one operand, one immediate, one mask and one flag destination,
// while FCMP gets two operands and the flag.
IlCompareInstruction::IlCompareInstruction(IlArena& arena, CompareOpcode opcode, u32 executionWidth, u32 span)
    : IlInstruction(IlKind::COMPARE, opcode, executionWidth, opcode >= DISCARD_FCMP ? il_trait::SIDE_EFFECT : 0) {
  OperandShape shape;
  if (const CompareRow* row = findCompareRow(opcode)) {
    const bool hasImmediate = opcode == row->immediateForm;
    shape.sources(2 - hasImmediate, span).immediates(hasImmediate).sources(hasSideEffect(), 1).flagDestinations(1);
    setupOperands(arena, shape);
    return;
  }
  addTraits(il_trait::NO_COLLAPSE);
  switch (opcode) {
    case DISCARD_KILLPIX: setupOperands(arena, shape.sources(2, 1)); break;
    case DISCARD_KILLPIX_PREDICATED:
      addTraits(il_trait::WIDE_SOURCE);
      setupOperands(arena, shape.flagSources(2).source(1).destination(1));
      break;
    case DISCARD_KILLALL: setupOperands(arena, shape.source(1)); break;
    case DISCARD_UDALPHATEST:
    case DISCARD_FALPHATEST: setupOperands(arena, shape.source(span).sources(2, 1).flagDestinations(1)); break;
    default: break;
  }
}

// The key needs both fields because the operands do not show them: two compares of the same
// registers may differ in the condition alone.
void IlCompareInstruction::appendKeyFields(ExpressionKey& key) const { key.append(condition_, matchEqualInfinities_); }

// One known operand becomes the immediate. The NaN-aware compare treats its operands unlike, so they cannot swap.
Status IlCompareInstruction::foldConstants(const FoldContext& context, IlInstruction*& replacement) const {
  replacement = nullptr;
  const CompareRow* row = findCompareRow(opcode());
  if (!row || opcode() != row->opcode || hasTrailingSources()) return STATUS_OK;
  std::optional<u32> a;
  std::optional<u32> b;
  RETURN_IF_FAILED(getSourceConstant(0, constantTypeOf(row->type), context.constants, a));
  RETURN_IF_FAILED(getSourceConstant(1, constantTypeOf(row->type), context.constants, b));
  if (a.has_value() == b.has_value() || (a && opcode() == FCMPN)) return STATUS_OK;

  // The immediate can only stand second, so a known first operand is exchanged with the other: 5 <
  // x becomes x > 5, with LESS turned into GREATER by the swapped column.
  const u32 unknown = a ? 1 : 0;
  auto& folded = context.list.add<IlCompareInstruction>(row->immediateForm, executionWidth(), source(unknown).span);
  folded.copySource(0, *this, unknown);
  // The mask moves from source 2 to source 1, where emission looks for it beside an immediate.
  if (hasSideEffect()) folded.copySource(1, *this, 2);
  folded.setImmediate(0, a ? *a : *b);
  folded.setDestFlag(0, getDestFlag(0));
  folded.setCondition(a ? CONDITION_ROWS[valueOf(condition_)].swapped : condition_);
  folded.setFlags(flags());
  replacement = &folded;
  return STATUS_OK;
}

Status IlCompareInstruction::emit(KernelCodeEmitter& emitter) const { return CompareEmitter(*this, emitter).emit(); }

}  // namespace norl3d
