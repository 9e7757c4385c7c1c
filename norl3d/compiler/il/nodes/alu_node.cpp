/*
 * Describes the arithmetic nodes by table instead of by one class for each opcode. Two constant
 * tables, one for platform 8, give an opcode its family, sources, types and native operation, and
 * are turned at compile time into arrays indexed by the opcode. A constructor looks up the form,
 * derives the traits from it and then the operand shape, in that order. AluNode and AluNodeP8
 * differ here only in the array they search, so one opcode can behave differently in the two.
 */
#include "norl3d/compiler/il/nodes/alu_node.h"

#include <array>

#include "norl3d/compiler/il/nodes/alu_node_form.h"

namespace norl3d {
namespace {

using enum NodeOpcode;
using enum AluNodeForm::Family;
using enum AluNodeForm::Sources;
using Native = NativeOpcode;

constexpr NativeDataType F = NativeDataType::F;
constexpr NativeDataType D = NativeDataType::D;
constexpr NativeDataType UD = NativeDataType::UD;

// The native opcode keeps its default, as the function selects the operation.
constexpr AluNodeForm mathMessage(NodeOpcode opcode, MathFunction function, AluNodeForm::Sources sources = ONE,
                                  NativeDataType type = F) {
  return {.opcode = opcode, .family = MATH_MESSAGE, .sources = sources, .type = type, .function = function};
}

constexpr AluNodeForm mathP8(NodeOpcode opcode, MathFunction function, AluNodeForm::Sources sources = ONE,
                             NativeDataType type = F) {
  return {.opcode = opcode, .family = MATH_P8, .sources = sources, .type = type, .function = function};
}

// `keepsFirst` is the comparison under which the first source is the result. With GE a maximum of
// equal values takes the first source; with L a minimum takes the second.
constexpr AluNodeForm minMax(NodeOpcode opcode, ConditionModifier keepsFirst, NativeDataType type) {
  return {.opcode = opcode, .family = MIN_MAX_P8, .sources = TWO, .type = type, .condition = keepsFirst};
}

// The type is that of the result, and a type behind the native opcode is that of the source: FTOI
// moves F to D. The multiplications with a 16BITRESULT name are PLAIN with one result, while IMUL
// and its kin are WIDE_MULTIPLY with two destinations.
constexpr AluNodeForm FORMS[] = {
    {MOV_I, PLAIN, IMMEDIATE, UD, Native::MOV},
    {VFMOV_I, PLAIN, IMMEDIATE, F, Native::MOV, NativeDataType::VF},
    {FTOI, PLAIN, ONE, D, Native::MOV, F},
    {ITOF, PLAIN, ONE, F, Native::MOV, D},
    {FTOU, PLAIN, ONE, UD, Native::MOV, F},
    {UTOF, PLAIN, ONE, F, Native::MOV, UD},
    {IMOV, PLAIN, ONE, D, Native::MOV},
    {FMOV, PLAIN, ONE, F, Native::MOV},
    {FFRC, PLAIN, ONE, F, Native::FRC},
    {NOT, PLAIN, ONE, UD, Native::NOT},

    {FADD_I, PLAIN, ONE_AND_IMMEDIATE, F, Native::ADD},
    {FMUL_I, PLAIN, ONE_AND_IMMEDIATE, F, Native::MUL},
    {IADD_I, PLAIN, ONE_AND_IMMEDIATE, D, Native::ADD},
    {UADD_I, PLAIN, ONE_AND_IMMEDIATE, UD, Native::ADD},
    {IMUL_I_16BITRESULT, PLAIN, ONE_AND_IMMEDIATE, D, Native::MUL},
    {UMUL_I_16BITRESULT, PLAIN, ONE_AND_IMMEDIATE, UD, Native::MUL},
    {UOR_I, PLAIN, ONE_AND_IMMEDIATE, UD, Native::OR},
    {UAND_I, PLAIN, ONE_AND_IMMEDIATE, UD, Native::AND},

    {AND, PLAIN, TWO, UD, Native::AND},
    {OR, PLAIN, TWO, UD, Native::OR},
    {ASR, PLAIN, TWO, D, Native::ASR},
    {SHL, PLAIN, TWO, UD, Native::SHL},
    {SHR, PLAIN, TWO, UD, Native::SHR},
    {XOR, PLAIN, TWO, UD, Native::XOR},
    {FADD, PLAIN, TWO, F, Native::ADD},
    {FMUL, PLAIN, TWO, F, Native::MUL},
    {IADD, PLAIN, TWO, D, Native::ADD},
    {FDP2, PLAIN, TWO, F, Native::DP2},
    {FDP3, PLAIN, TWO, F, Native::DP3},
    {FDP4, PLAIN, TWO, F, Native::DP4},

    {FSEL_I, SELECT, ONE_AND_IMMEDIATE, F},
    {ISEL_I, SELECT, ONE_AND_IMMEDIATE, D},
    {USEL_I, SELECT, ONE_AND_IMMEDIATE, UD},
    {FSEL, SELECT, TWO, F},
    {ISEL, SELECT, TWO, D},
    {USEL, SELECT, TWO, UD},

    {FRND_NI, ROUND, ONE, F, Native::RNDD},
    {FRND_NE, ROUND, ONE, F, Native::RNDE},
    {FRND_Z, ROUND, ONE, F, Native::RNDZ},
    {FRND_PI, ROUND, ONE, F, Native::RNDU},

    {IMUL_I, WIDE_MULTIPLY, ONE_AND_IMMEDIATE, D},
    {UMUL_I, WIDE_MULTIPLY, ONE_AND_IMMEDIATE, UD},
    {IMUL, WIDE_MULTIPLY, TWO, D},
    {UMUL, WIDE_MULTIPLY, TWO, UD},

    {FMAD_IR, MULTIPLY_ADD, TWO_AND_IMMEDIATE, F},
    {IMAD_IR, MULTIPLY_ADD, TWO_AND_IMMEDIATE, D},
    {UMAD_IR, MULTIPLY_ADD, TWO_AND_IMMEDIATE, UD},
    {FMAD, MULTIPLY_ADD, THREE, F},
    {IMAD, MULTIPLY_ADD, THREE, D},
    {UMAD, MULTIPLY_ADD, THREE, UD},

    mathMessage(FRCP, MathFunction::RECIPROCAL),
    mathMessage(FLOG2, MathFunction::LOG2),
    mathMessage(FEXP2, MathFunction::EXP2),
    mathMessage(FSQRT, MathFunction::SQRT),
    mathMessage(FRSQ, MathFunction::RSQ),
    mathMessage(FSIN, MathFunction::SIN),
    mathMessage(FCOS, MathFunction::COS),
    mathMessage(FSINCOS, MathFunction::SINCOS),
    mathMessage(FPOW, MathFunction::POW, TWO),
    mathMessage(IDIV_Q, MathFunction::QUOTIENT, TWO, D),
    mathMessage(IDIV_R, MathFunction::REMAINDER, TWO, D),
    mathMessage(UDIV_Q, MathFunction::QUOTIENT, TWO, UD),
    mathMessage(UDIV_R, MathFunction::REMAINDER, TWO, UD),

    {FACOS, ARC, ONE, F},
    {FATAN, ARC, ONE, F},
};

// Only opcodes with a row here work in AluNodeP8; FADD, for example, has none and is created as an
// AluNode. Rounding is PLAIN in this table and so writes no flag, unlike the ROUND rows above.
constexpr AluNodeForm FORMS_P8[] = {
    {FRND_NI, PLAIN, ONE, F, Native::RNDD},
    {FRND_NE, PLAIN, ONE, F, Native::RNDE},
    {FRND_Z, PLAIN, ONE, F, Native::RNDZ},
    {FRND_PI, PLAIN, ONE, F, Native::RNDU},

    minMax(FMAX, ConditionModifier::GE, F),
    minMax(IMAX, ConditionModifier::GE, D),
    minMax(UMAX, ConditionModifier::GE, UD),
    minMax(FMIN, ConditionModifier::L, F),
    minMax(IMIN, ConditionModifier::L, D),
    minMax(UMIN, ConditionModifier::L, UD),

    mathP8(FRCP_P8, MathFunction::RECIPROCAL),
    mathP8(FLOG2_P8, MathFunction::LOG2),
    mathP8(FEXP2_P8, MathFunction::EXP2),
    mathP8(FRSQ_P8, MathFunction::RSQ),
    mathP8(FSQRT_P8, MathFunction::SQRT),
    mathP8(FSIN_P8, MathFunction::SIN),
    mathP8(FCOS_P8, MathFunction::COS),
    mathP8(FSINCOS_P8, MathFunction::SINCOS),
    mathP8(FPOW_P8, MathFunction::POW, TWO),
    mathP8(IDIV_QUOTIENT, MathFunction::QUOTIENT, TWO, D),
    mathP8(IDIV_REMAINDER, MathFunction::REMAINDER, TWO, D),
    mathP8(UDIV_QUOTIENT, MathFunction::QUOTIENT, TWO, UD),
    mathP8(UDIV_REMAINDER, MathFunction::REMAINDER, TWO, UD),

    {FMAD_P8, MULTIPLY_ADD_P8, THREE, F},
};

// The form of every possible opcode, or null.
using FormIndex = std::array<const AluNodeForm*, 256>;

// The array covers each value of a u8, so a lookup needs no range check, and an opcode without a
// row yields null. The entries point into `forms`, which must therefore outlive the index. If an
// opcode had two rows, the later one would win.
constexpr FormIndex indexOf(std::span<const AluNodeForm> forms) {
  FormIndex index{};
  for (const AluNodeForm& form : forms) index[static_cast<u8>(form.opcode)] = &form;
  return index;
}

constexpr FormIndex FORM_INDEX = indexOf(FORMS);
constexpr FormIndex FORM_INDEX_P8 = indexOf(FORMS_P8);

// These families have a use of their own for the flag or the condition: SELECT reads a flag to
// choose its source, ROUND writes one, and MIN_MAX_P8 compares. A request to predicate them is
// dropped without an error.
constexpr bool canBePredicated(const AluNodeForm& form) {
  return form.family != SELECT && form.family != ROUND && form.family != MIN_MAX_P8;
}

// A predicated FADD gets CHANNEL_NARROWING, CHANNEL_WISE, PREDICATED and MESSAGE_RESULT. The same
// request for FRND_NI as ROUND gives these without PREDICATED.
IlTraits traitsOf(const AluNodeForm& form, bool predicated) {
  using namespace il_trait;
  // A dot product computes its result from several channels of a source, so it cannot be treated
  // one channel at a time.
  const bool mixesChannels =
      form.opcode == FDP2 || form.opcode == FDP3 || form.opcode == FDP4 || form.opcode == FSINCOS;
  IlTraits traits = CHANNEL_NARROWING;
  if (!mixesChannels) traits |= CHANNEL_WISE;
  if (predicated && canBePredicated(form)) traits |= PREDICATED;
  switch (form.family) {
    case WIDE_MULTIPLY:
    case MATH_MESSAGE: return traits;
    case ARC: return traits | WIDE_SOURCE | NO_COLLAPSE;
    case MATH_P8: return traits | MATH_FUNCTION | NO_COLLAPSE | (form.opcode == FSINCOS_P8 ? WIDE_SOURCE : 0);
    case MIN_MAX_P8:
    case MULTIPLY_ADD_P8: return traits | MESSAGE_RESULT | NO_COLLAPSE;
    default: return traits | MESSAGE_RESULT;
  }
}

// `count` matters only to the MATH and ARC families; the others have destinations of one register
// whatever the caller passes.
OperandShape shapeOf(const AluNodeForm& form, u32 count, bool predicated) {
  OperandShape shape;
  // SELECT has its flag source even when no predicate was asked for. Each register source is one
  // register long.
  shape.flagSources(predicated || form.family == SELECT).sources(form.registerSourceCount(), 1);
  shape.immediates(form.hasImmediate());
  switch (form.family) {
    case ROUND: return shape.flagDestinations(1).destination(1);
    case WIDE_MULTIPLY: return shape.destinations(2, 1);
    // The payload must hold each source for each of the `count` results: FPOW with a count of 4
    // has a destination of 4 registers and a payload of 2 * 4 = 8.
    case MATH_MESSAGE: return shape.destination(count).payload(form.registerSourceCount() * count);
    // Unlike the message form, this one reserves no payload.
    case MATH_P8: return shape.destination(count);
    case ARC: return shape.flagDestinations(1).destination(AluNode::ARC_REGISTERS).payload(count);
    default: return shape.destination(1);
  }
}

}  // namespace

AluNode::AluNode(IlArena& arena, NodeOpcode opcode, u32 width, u32 count, bool predicated)
    : AluNode(arena, FORM_INDEX[static_cast<u8>(opcode)], opcode, width, count, predicated) {}

AluNode::AluNode(IlArena& arena, const AluNodeForm* form, NodeOpcode opcode, u32 width, u32 count, bool predicated)
    : IlInstruction(IlKind::ALU_NODE, opcode, width), form_(form) {
  // Without a form the node keeps its kind, opcode and width but gets neither traits nor operands
  // from here.
  if (!form) return;
  addTraits(traitsOf(*form, predicated));
  // The shape follows isPredicated() rather than the argument, because traitsOf may have refused
  // the predicate. Using the argument would give a ROUND node a flag source that its traits do not
  // announce.
  setupOperands(arena, shapeOf(*form, count, isPredicated()));
}

AluNodeP8::AluNodeP8(IlArena& arena, NodeOpcode opcode, u32 width, u32 count, bool predicated)
    : AluNode(arena, FORM_INDEX_P8[static_cast<u8>(opcode)], opcode, width, count, predicated) {}

}  // namespace norl3d
