/*
 * Replaces ALU instructions whose operands are partly or wholly known with constant moves, copies
 * or cheaper forms, working out the values on the host. An immediate move is not replaced: its
 * registers and value go into the constant map, from which the sources of other instructions are
 * looked up. For those, AluFolder first gathers the operands as terms and then applies the rules
 * for one source, two operands or a float multiply-add. A rule ends either in null or in a new
 * instruction that takes over flags, predicate, saturation, destination and the remaining sources
 * of the old one.
 */
#include <algorithm>
#include <cmath>

#include "norl3d/compiler/il/constant_value_map.h"
#include "norl3d/compiler/il/il_instruction_list.h"
#include "norl3d/compiler/il/kinds/alu_operations.h"
#include "norl3d/compiler/il/kinds/folding.h"
#include "norl3d/compiler/il/kinds/move_instruction.h"
#include "norl3d/compiler/il/use_def_chain.h"

namespace norl3d {
namespace {

using enum AluOpcode;

float asFloat(u32 bits) { return std::bit_cast<float>(bits); }
// A NaN result gets the one pattern FOLDED_NAN, whatever sign or payload the host produced.
u32 foldedBits(float value) { return std::isnan(value) ? FOLDED_NAN : std::bit_cast<u32>(value); }

// Of either sign.
bool isZero(u32 bits) { return asFloat(bits) == 0.0f; }
// -1.0 counts as one too, so a caller must take the sign from isNegative.
bool isOne(u32 bits) { return std::fabs(asFloat(bits)) == 1.0f; }
bool isNegative(u32 bits) { return std::signbit(asFloat(bits)); }

// Functions that the chip only approximates, and arguments outside a function's domain, are left to the chip.
std::optional<u32> evaluateUnary(AluOpcode opcode, u32 bits) {
  const float x = asFloat(bits);
  switch (opcode) {
    case INEG:
    case FMOV: return bits;
    case NOT: return ~bits;
    case FEXP2: return foldedBits(std::pow(2.0f, x));
    // Rounding down keeps the fraction positive for negative input: -0.25 - (-1.0) gives 0.75.
    case FFRC: return foldedBits(x - std::floor(x));
    // A zero is folded as well, to an infinity of its own sign; it is not withheld like the
    // arguments below.
    case FRCP: return foldFloatDivide(foldedBits(1.0f), bits);
    case FATAN: return foldedBits(std::atan(x));
    // A NaN fails this comparison, as it does the two below, and is therefore folded to FOLDED_NAN
    // rather than left to the chip.
    case FLOG2: return x <= 0.0f ? std::optional<u32>() : foldedBits(std::log10(x) / std::log10(2.0f));
    case FSQRT: return x <= 0.0f ? std::optional<u32>() : foldedBits(std::sqrt(x));
    case FACOS: return std::fabs(x) > 1.0f ? std::optional<u32>() : foldedBits(std::acos(x));
    // Reached by the opcodes from INEG to NOT that have no rule, such as FSIN, FRSQ and the
    // roundings.
    default: return std::nullopt;
  }
}

struct BinaryFold {
  AluOpcode opcode;
  AluOpcode immediateForm;
  u32 (*evaluate)(u32, u32);  // null for a select, whose result also depends on its flag
};

// The integer rows calculate in u32, so overflow wraps, and the low 32 bits are the same for
// signed and unsigned operands: 0xFFFFFFFF x 2 gives 0xFFFFFFFE, which is also -1 x 2 = -2.
constexpr BinaryFold BINARY_FOLDS[] = {
    {FADD, FADD_I, foldFloatAdd},
    {FMUL, FMUL_I, foldFloatMultiply},
    {AND, AND_I, [](u32 a, u32 b) { return a & b; }},
    {OR, OR_I, [](u32 a, u32 b) { return a | b; }},
    {XOR, XOR_I, [](u32 a, u32 b) { return a ^ b; }},
    {IADD, IADD_I, [](u32 a, u32 b) { return a + b; }},
    {IMUL, IMUL_I, [](u32 a, u32 b) { return a * b; }},
    {UMUL, UMUL_I, [](u32 a, u32 b) { return a * b; }},
    {FSEL, FSEL_I, nullptr},
};

const BinaryFold* findBinaryFold(AluOpcode opcode) {
  for (const BinaryFold& fold : BINARY_FOLDS) {
    // The immediate form of a select is not found: its flag is unknown here, so even two known
    // operands would not decide the result.
    if (opcode == fold.opcode || (opcode == fold.immediateForm && fold.evaluate)) return &fold;
  }
  return nullptr;
}

// An operand of the instruction being folded.
struct Term {
  u32 source = 0;  // of a register operand
  std::optional<u32> value;
  bool inverted = false;  // to be read with the opposite sign

  // Sets the mark instead of combining it with an earlier one, which is enough because gatherTerms
  // leaves it false.
  Term withSignOf(u32 factor) const { return {source, value, isNegative(factor)}; }
};

// Finds a cheaper instruction for one whose operands are partly or wholly known. The rules answer null for "none".
class AluFolder {
 public:
  AluFolder(const IlAluInstruction& alu, const FoldContext& context)
      : alu_(alu), context_(context), operation_(aluOperation(alu.opcode(), false)) {}

  Status fold(IlInstruction*& replacement) {
    const AluOpcode opcode = alu_.opcode();
    // Depends on the order of the enumeration: INEG to NOT must stay one unbroken run of
    // operations with a single source.
    const bool isUnary = opcode >= INEG && opcode <= NOT;
    const bool isMultiplyAdd = operation_.sequence == AluSequence::MULTIPLY_ADD && operation_.type == NativeDataType::F;
    const BinaryFold* binary = findBinaryFold(opcode);
    if (!isUnary && !isMultiplyAdd && !binary) return STATUS_OK;
    RETURN_IF_FAILED(gatherTerms());
    if (isUnary) replacement = foldOneSource();
    if (binary) replacement = foldTwoOperand(*binary);
    if (isMultiplyAdd) replacement = foldMultiplyAdd();
    return STATUS_OK;
  }

 private:
  Status gatherTerms() {
    for (u32 i = 0; i < operation_.registerSources; ++i) {
      terms_[i].source = i;
      RETURN_IF_FAILED(alu_.getSourceConstant(i, constantTypeOf(operation_.type), context_.constants, terms_[i].value));
    }
    // These terms keep source 0, which is not their own. That does no harm as long as the rules
    // pass on as sources only terms without a value, and those are always registers.
    for (u32 i = 0; i < operation_.immediates; ++i) terms_[operation_.registerSources + i].value = alu_.getImmediate(i);
    // FMAD_IR has registers a and c and immediate b, gathered in the order a, c, b. The swap
    // restores a, b, c, while each term still remembers the register source it came from.
    if (alu_.opcode() == FMAD_IR) std::swap(terms_[1], terms_[2]);
    return STATUS_OK;
  }

  IlInstruction* foldOneSource() const {
    const std::optional<u32> result = terms_[0].value ? evaluateUnary(alu_.opcode(), *terms_[0].value) : std::nullopt;
    return result ? createConstantMove(*result) : nullptr;
  }

  IlInstruction* foldTwoOperand(const BinaryFold& fold) {
    // A wide multiply writes two halves, but its folded forms write one value. It can be folded
    // only if the high half is unused, and the low half then becomes the destination to take over.
    if (operation_.sequence == AluSequence::WIDE_MULTIPLY) {
      if (context_.uses.useCount(alu_.getDestComponent(0)) != 0) return nullptr;
      destination_ = 1;  // nobody reads the high half
    }
    const Term& a = terms_[0];
    const Term& b = terms_[1];
    if (!a.value && !b.value) return isCancellingAdd() ? createConstantMove(0) : nullptr;
    if (a.value && b.value) return fold.evaluate ? createConstantMove(fold.evaluate(*a.value, *b.value)) : nullptr;
    // An immediate form with an unknown register is already as short as it gets. A select cannot
    // swap its operands, and only the second one can be an immediate.
    if (alu_.opcode() == fold.immediateForm || (fold.opcode == FSEL && a.value)) return nullptr;

    const u32 known = a.value ? *a.value : *b.value;
    const Term& x = a.value ? b : a;
    if (fold.opcode == FADD && isZero(known)) return createSourceMove(x);
    if (fold.opcode == FMUL && isZero(known)) return createConstantMove(0);
    // x * -1.0 becomes a move of x with its sign flipped, x * 1.0 a move of x as it is.
    if (fold.opcode == FMUL && isOne(known)) return createSourceMove(x.withSignOf(known));
    return create(fold.immediateForm, {x}, {known});
  }

  // x + (-x) is taken to be 0, whatever x holds.
  bool isCancellingAdd() const {
    if (alu_.opcode() != FADD || alu_.isPredicated() || !alu_.sourceMatchesSource(0, alu_, 1)) return false;
    const SourceOperand& a = alu_.source(0);
    const SourceOperand& b = alu_.source(1);
    return a.collapsed == b.collapsed && a.element == b.element && a.abs == b.abs && a.negate != b.negate;
  }

  // a x b + c, in two rounded steps.
  IlInstruction* foldMultiplyAdd() const {
    const auto& [a, b, c] = terms_;
    if (a.value && b.value) {
      const u32 product = foldFloatMultiply(*a.value, *b.value);
      if (c.value) return createConstantMove(foldFloatAdd(product, *c.value));
      // With a = 2.0 and b = 3.0 the instruction becomes c + 6.0; with a zero factor only c is
      // left.
      return isZero(*a.value) || isZero(*b.value) ? createSourceMove(c) : create(FADD_I, {c}, {product});
    }
    if (a.value || b.value) return foldKnownFactor(a.value ? b : a, a.value ? *a.value : *b.value, c);
    if (!c.value) return nullptr;
    // For an instruction that is FMAD_RI already, create answers null, so it is not replaced by
    // itself.
    return isZero(*c.value) ? create(FMUL, {a, b}) : create(FMAD_RI, {a, b}, {*c.value});
  }

  IlInstruction* foldKnownFactor(const Term& x, u32 factor, const Term& c) const {
    if (isZero(factor)) return c.value ? createConstantMove(*c.value) : createSourceMove(c);
    // For x * -1.0 + 0.5 the factor only sets the sign, which leaves FADD_I with -x and 0.5.
    if (isOne(factor)) {
      const Term signedX = x.withSignOf(factor);
      if (!c.value) return create(FADD, {signedX, c});
      return isZero(*c.value) ? createSourceMove(signedX) : create(FADD_I, {signedX}, {*c.value});
    }
    // The register sources go in as x, c, the order in which gatherTerms reads an FMAD_IR.
    if (!c.value) return create(FMAD_IR, {x, c}, {factor});
    return isZero(*c.value) ? create(FMUL_I, {x}, {factor}) : create(FMAD_II, {x}, {factor, *c.value});
  }

  // An integer that saturates must not become a constant move, which would clamp it as a float.
  IlInstruction* createConstantMove(u32 value) const {
    if (alu_.getSaturate(destination_) && operation_.resultType != NativeDataType::F) return nullptr;
    return create(MOV_I, {}, {value});
  }

  IlInstruction* createSourceMove(const Term& x) const {
    const SourceOperand& operand = alu_.source(x.source);
    // A plain register copy is possible only if nothing is left to apply. A source that is negated
    // already and then multiplied by -1.0 qualifies, since the two signs cancel.
    if (operand.negate != x.inverted || operand.abs || operand.collapsed || alu_.getSaturate(0) ||
        alu_.isPredicated()) {
      return create(FMOV, {x});
    }
    return &fill(context_.list.add<IlMoveInstruction>(MoveOpcode::COPYREG, alu_.executionWidth(), span()), {x});
  }

  // Nothing is gained by the same form again, and a form with an immediate would lose the predicate.
  IlInstruction* create(AluOpcode opcode, std::initializer_list<Term> sources,
                        std::initializer_list<u32> immediates = {}) const {
    if (opcode == alu_.opcode() || (alu_.isPredicated() && opcode != MOV_I && immediates.size() != 0)) return nullptr;
    auto& result = context_.list.add<IlAluInstruction>(opcode, alu_.executionWidth(), span(), alu_.isPredicated());
    for (u32 i = 0; const u32 value : immediates) result.setImmediate(i++, value);
    return &fill(result, sources);
  }

  IlInstruction& fill(IlInstruction& result, std::initializer_list<Term> sources) const {
    result.setFlags(alu_.flags());
    result.setPredicateInverse(alu_.predicateInverse());
    result.setSaturate(0, alu_.getSaturate(destination_));
    // The replacement must have as many flag sources as the original. That holds because create
    // passes the predicate on, and a select is only ever turned into another select.
    std::ranges::copy(alu_.sourceFlags(), result.sourceFlags().begin());
    std::ranges::copy(alu_.destinationRegisters(destination_), result.destinationRegisters(0).begin());
    for (u32 i = 0; const Term& term : sources) {
      result.copySource(i, alu_, term.source);
      // Must follow the copy, so that the sign set here is the one that stays: the operand's own
      // negation, flipped if the term is inverted.
      result.setSourceNegate(i++, alu_.getSourceNegate(term.source) != term.inverted);
    }
    return result;
  }

  u32 span() const { return alu_.destination(0).span; }

  const IlAluInstruction& alu_;
  const FoldContext& context_;
  const AluOperation operation_;
  std::array<Term, 3> terms_;
  u32 destination_ = 0;  // the one that the replacement writes
};

}  // namespace

u32 foldFloatAdd(u32 a, u32 b) { return foldedBits(asFloat(a) + asFloat(b)); }
u32 foldFloatMultiply(u32 a, u32 b) { return foldedBits(asFloat(a) * asFloat(b)); }
u32 foldFloatDivide(u32 a, u32 b) { return foldedBits(asFloat(a) / asFloat(b)); }

// Fills either the replacement or the constant map, never both. A constant move made by the folder
// is itself an immediate move, so its value enters the map once this method is called on it.
Status IlAluInstruction::foldConstants(const FoldContext& context, IlInstruction*& replacement) const {
  replacement = nullptr;
  if (hasTrailingSources() || platform8Form_) return STATUS_OK;
  if (!isImmediateMove()) return AluFolder(*this, context).fold(replacement);

  // The registers hold the immediate only if every channel is written, and written with it as it is.
  const float value = asFloat(getImmediate(0));
  // With saturation, 1.0 is recorded but 2.0 is not, because the registers would hold the clamped
  // value. The negated range test also turns away a NaN.
  if (isPredicated() || (getSaturate(0) && !(value >= 0.0f && value <= 1.0f))) return STATUS_OK;
  for (const u32 reg : destinationRegisters(0)) context.constants.insert(reg, getImmediate(0));
  return STATUS_OK;
}

}  // namespace norl3d
