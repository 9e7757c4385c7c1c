/*
 * Describes the ALU operations in one table, built at compile time and indexed by opcode, and sets
 * up instructions from it. aluOperation looks a row up and adapts it to the platform form,
 * answering sequence NONE for an operation that the form does not have. The constructor turns that
 * row into traits and an operand shape, after dropping a predicate that the operation cannot take.
 * The payload slots of math messages follow from the same row, so a change to a row reaches all of
 * these together.
 */
#include "norl3d/compiler/il/kinds/alu_instruction.h"

#include <array>

#include "norl3d/compiler/il/kinds/alu_operations.h"
#include "norl3d/compiler/il/kinds/arc_functions.h"
#include "norl3d/compiler/il/payload_slot_map.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

// Values that the enumeration skips, such as 24 to 27, keep a default row, whose sequence is NONE.
// The size relies on UMIN being the last opcode.
constexpr auto OPERATIONS = [] {
  using enum AluOpcode;
  using enum AluSequence;
  using Native = NativeOpcode;
  constexpr NativeDataType F = NativeDataType::F, D = NativeDataType::D, UD = NativeDataType::UD;

  std::array<AluOperation, valueOf(UMIN) + 1> table{};
  // Gives source and result the same type, and returns the row so that a caller can amend it, as
  // the conversions and the math functions do.
  const auto row = [&](AluOpcode opcode, AluSequence sequence, NativeDataType type, u8 registers, u8 immediates = 0,
                       Native native = Native::NOP) -> AluOperation& {
    return table[valueOf(opcode)] = {sequence, type, type, registers, immediates, native};
  };
  const auto unary = [&](AluOpcode opcode, Native native, NativeDataType type) -> AluOperation& {
    return row(opcode, SINGLE, type, 1, 0, native);
  };
  const auto binary = [&](AluOpcode opcode, Native native, NativeDataType type) {
    row(opcode, SINGLE, type, 2, 0, native);
  };
  const auto withImmediate = [&](AluOpcode opcode, Native native, NativeDataType type) {
    row(opcode, SINGLE, type, 1, 1, native);
  };
  const auto math = [&](AluOpcode opcode, MathFunction function, NativeDataType type, u8 registers) {
    row(opcode, MATH, type, registers).function = function;
  };
  // One sequence and one set of operand counts for the float, signed and unsigned variants, in
  // that order of arguments.
  const auto forEachType = [&](AluOpcode onFloat, AluOpcode onSigned, AluOpcode onUnsigned, AluSequence sequence,
                               u8 registers, u8 immediates) {
    row(onFloat, sequence, F, registers, immediates);
    row(onSigned, sequence, D, registers, immediates);
    row(onUnsigned, sequence, UD, registers, immediates);
  };

  row(MOV_I, MOVE_IMMEDIATE, F, 0, 1);
  // A conversion is a MOV whose two types differ. The result type matters beyond that: traitsOf
  // derives FLOAT_RESULT from it, so ITOF has the trait and FTOI does not.
  unary(FTOI, Native::MOV, F).resultType = D;
  unary(ITOF, Native::MOV, D).resultType = F;
  unary(FTOU, Native::MOV, F).resultType = UD;
  unary(UTOF, Native::MOV, UD).resultType = F;
  unary(INEG, Native::MOV, D);
  unary(FMOV, Native::MOV, F);
  unary(FFRC, Native::FRC, F);
  unary(FRND_NI, Native::RNDD, F);
  unary(NOT, Native::NOT, UD);
  row(FRND_NE, ROUND_WITH_FLAG, F, 1, 0, Native::RNDE);
  row(FRND_PI, ROUND_WITH_FLAG, F, 1, 0, Native::RNDU);
  row(FRND_Z, ROUND_WITH_FLAG, F, 1, 0, Native::RNDZ);
  row(FACOS, ARC, F, 1);
  row(FATAN, ARC, F, 1);
  row(GRADIENT_X, GRADIENT, F, 1);
  row(GRADIENT_Y, GRADIENT, F, 1);

  withImmediate(FADD_I, Native::ADD, F);
  withImmediate(FMUL_I, Native::MUL, F);
  withImmediate(AND_I, Native::AND, UD);
  withImmediate(OR_I, Native::OR, UD);
  withImmediate(XOR_I, Native::XOR, UD);
  withImmediate(IADD_I, Native::ADD, D);
  withImmediate(IMUL_I, Native::MUL, D);
  withImmediate(UMUL_I, Native::MUL, UD);

  binary(AND, Native::AND, UD);
  binary(OR, Native::OR, UD);
  binary(ASR, Native::ASR, D);
  binary(SHL, Native::SHL, UD);
  binary(SHR, Native::SHR, UD);
  binary(XOR, Native::XOR, UD);
  binary(FADD, Native::ADD, F);
  binary(FMUL, Native::MUL, F);
  binary(IADD, Native::ADD, D);
  // Unlike IMUL_I and UMUL_I, which are single instructions with one result, these two write a
  // high and a low half.
  row(IMUL, WIDE_MULTIPLY, D, 2);
  row(UMUL, WIDE_MULTIPLY, UD, 2);

  math(FRCP, MathFunction::RECIPROCAL, F, 1);
  math(FLOG2, MathFunction::LOG2, F, 1);
  math(FEXP2, MathFunction::EXP2, F, 1);
  math(FSQRT, MathFunction::SQRT, F, 1);
  math(FRSQ, MathFunction::RSQ, F, 1);
  math(FSIN, MathFunction::SIN, F, 1);
  math(FCOS, MathFunction::COS, F, 1);
  math(FPOW, MathFunction::POW, F, 2);
  math(IDIV_Q, MathFunction::QUOTIENT, D, 2);
  math(IDIV_R, MathFunction::REMAINDER, D, 2);
  math(UDIV_Q, MathFunction::QUOTIENT, UD, 2);
  math(UDIV_R, MathFunction::REMAINDER, UD, 2);

  forEachType(FMAD, IMAD, UMAD, MULTIPLY_ADD, 3, 0);
  forEachType(FMAD_IR, IMAD_IR, UMAD_IR, MULTIPLY_ADD, 2, 1);
  forEachType(FMAD_II, IMAD_II, UMAD_II, MULTIPLY_ADD, 1, 2);
  // Written out by type because the float form has a sequence of its own here, while the two
  // integer forms are NOT_EMITTED.
  row(FMAD_RI, MULTIPLY_ADD, F, 2, 1);
  row(IMAD_RI, NOT_EMITTED, D, 2, 1);
  row(UMAD_RI, NOT_EMITTED, UD, 2, 1);
  // The count of two leaves out the flag that chooses; shapeOf adds it for every select.
  forEachType(FSEL, ISEL, USEL, SELECT, 2, 0);
  forEachType(FSEL_I, ISEL_I, USEL_I, SELECT, 1, 1);
  forEachType(FMAX, IMAX, UMAX, MIN_MAX, 2, 0);
  forEachType(FMIN, IMIN, UMIN, MIN_MAX, 2, 0);
  return table;
}();

// An operation with an immediate has no room for a predicate, the constant move aside, and a select's flag is none.
bool takesPredicate(const AluOperation& operation) {
  if (operation.sequence == AluSequence::MOVE_IMMEDIATE) return true;
  return operation.immediates == 0 && operation.sequence != AluSequence::SELECT &&
         operation.sequence != AluSequence::MIN_MAX;
}

IlTraits traitsOf(const AluOperation& operation, bool predicated, bool platform8Form) {
  using namespace il_trait;
  const IlTraits result = operation.resultType == NativeDataType::F ? FLOAT_RESULT : 0;
  const IlTraits common = result | (predicated ? PREDICATED : 0);
  switch (operation.sequence) {
    case AluSequence::MOVE_IMMEDIATE: return common | MESSAGE_RESULT | IMMEDIATE_MOVE;
    case AluSequence::GRADIENT: return common | MESSAGE_RESULT | WIDE_SOURCE;
    case AluSequence::ARC: return common | NO_COLLAPSE | WIDE_SOURCE;
    // Only the platform 8 form is marked as a math function, and only there does a predicate make
    // the sources wide.
    case AluSequence::MATH: return platform8Form ? common | MATH_FUNCTION | (predicated ? WIDE_SOURCE : 0) : common;
    case AluSequence::WIDE_MULTIPLY: return common;
    // The platform 8 roundings do not come here: aluOperation has turned them into SINGLE, so they
    // keep FLOAT_RESULT.
    case AluSequence::ROUND_WITH_FLAG:  // not yet the final value, so not to be clamped
      return (common & ~FLOAT_RESULT) | MESSAGE_RESULT;
    default: return common | MESSAGE_RESULT;
  }
}

// Result and temporaries, rounded up to whole 16-channel values.
u32 arcDestinationSpan(AluOpcode opcode, u32 span) {
  // The temporaries are added once, not once per register of the span. FACOS with span 1 needs 1 +
  // 8 = 9, rounded up to 10; FATAN needs 1 + 7 = 8, which is even already.
  return alignUp(span + (opcode == AluOpcode::FACOS ? ARC_COSINE_TEMPORARIES : ARC_TANGENT_TEMPORARIES), 2u);
}

OperandShape shapeOf(AluOpcode opcode, const AluOperation& operation, u32 span, bool predicated, bool platform8Form) {
  OperandShape shape;
  // The conditions used as arguments in this function serve as counts, 1 or 0. A select has its
  // flag source even when it is not predicated.
  shape.sources(operation.registerSources, span)
      .flagSources(predicated || operation.sequence == AluSequence::SELECT)
      .immediates(operation.immediates);
  switch (operation.sequence) {
    // A predicated rounding asks for one further register source, an unpredicated one for none.
    case AluSequence::ROUND_WITH_FLAG: return shape.sources(predicated, span).flagDestinations(1).destination(span);
    case AluSequence::ARC: return shape.flagDestinations(1).destination(arcDestinationSpan(opcode, span)).payload(span);
    case AluSequence::WIDE_MULTIPLY: return shape.destinations(2, span);
    case AluSequence::MATH:
      // A message needs room for all its operands: FPOW with span 2 takes 2 x 2 = 4 registers.
      // Platform 8 sends no message here and needs none.
      return shape.destination(span).payload(platform8Form ? 0 : operation.registerSources * span);
    default: return shape.destination(span);
  }
}

IlKind kindOf(AluOpcode opcode) {
  return opcode == AluOpcode::FACOS || opcode == AluOpcode::FATAN ? IlKind::ARC_ALU : IlKind::ALU;
}

}  // namespace

// Callers get a copy of the row, so the change made for platform 8 does not touch the table.
// Sequence NONE is the answer for an unknown opcode and for one that the requested form lacks.
AluOperation aluOperation(AluOpcode opcode, bool platform8Form) {
  if (valueOf(opcode) >= OPERATIONS.size()) return {};
  AluOperation operation = OPERATIONS[valueOf(opcode)];
  if (!platform8Form) return operation.sequence == AluSequence::MIN_MAX ? AluOperation{} : operation;
  if (operation.sequence == AluSequence::MIN_MAX || operation.sequence == AluSequence::MATH) return operation;
  if (operation.sequence != AluSequence::ROUND_WITH_FLAG) return {};
  // Platform 8 uses the rounding instruction alone, so the row loses the flag destination that
  // ROUND_WITH_FLAG would bring.
  operation.sequence = AluSequence::SINGLE;
  return operation;
}

IlAluInstruction::IlAluInstruction(IlArena& arena, AluOpcode opcode, u32 executionWidth, u32 span, bool predicated,
                                   bool platform8Form)
    : IlInstruction(kindOf(opcode), opcode, executionWidth), platform8Form_(platform8Form) {
  const AluOperation operation = aluOperation(opcode, platform8Form);
  // An operation without a row is left with no traits and no operands.
  if (operation.sequence == AluSequence::NONE) return;
  // Has to come before the next two calls, so that traits and operand shape agree on whether there
  // is a predicate. A request that the operation cannot honour is dropped silently.
  predicated = predicated && takesPredicate(operation);
  addTraits(traitsOf(operation, predicated, platform8Form));
  setupOperands(arena, shapeOf(opcode, operation, span, predicated, platform8Form));
}

// Each half has a message of its own, with that half of every operand.
void IlAluInstruction::addPayloadSlots(PayloadSlotMap& map) const {
  const AluOperation operation = aluOperation(opcode(), platform8Form_);
  if (operation.sequence != AluSequence::MATH || platform8Form_) return;
  map.forwardable = true;
  map.headerUnits = 0;
  for (u32 i = 0; i < operation.registerSources; ++i) {
    // Slots are grouped by half, while the loops go through the operands one by one. For two
    // sources of span 2 the slots are added as 0, 2, 1, 3: the first message takes slots 0 and 1,
    // the second 2 and 3.
    for (u32 half = 0; half < source(i).span; ++half) map.add(half * operation.registerSources + i);
  }
}

}  // namespace norl3d
