/*
 * Turns ARB instructions into token instructions and counts the registers they take.
 * translateCommon picks a direct opcode or an expansion, maps the sources, and then has the
 * virtual appendResult map the destination and append the instruction. RegisterMap hands out slots
 * during that mapping, so the order of the calls decides the register numbers. Operand faults do
 * not stop the work: they gather in faults_, and finish answers them after the end instruction.
 */
#include "opengl/hw4/dev/programs/arb_translator.h"

#include <algorithm>
#include <numeric>

namespace dev {

using namespace norl3d;
using namespace norl3d::tok;
using arb::RegisterKind;

namespace {

using Op = ArbOperation;
using enum TokenOpcode;

constexpr TokenOperand ZEROS = imm(0.0f, 0.0f, 0.0f, 0.0f);
constexpr TokenOperand ONES = imm(1.0f, 1.0f, 1.0f, 1.0f);

// The operations that are one token instruction with the same sources.
constexpr TokenOpcode directOpcode(ArbOperation operation) {
  switch (operation) {
    case Op::ADD: return ADD;
    case Op::COS: return COS;
    case Op::DP3: return DOT3;
    case Op::DP4: return DOT4;
    case Op::DPH: return DOT_HOMOGENEOUS;
    case Op::EX2: return EXP2;
    case Op::FLR: return FLOOR;
    case Op::FRC: return FRACTION;
    case Op::LG2: return LOG2;
    case Op::LRP: return LERP;
    case Op::MAD: return MUL_ADD;
    case Op::MAX: return MAX;
    case Op::MIN: return MIN;
    case Op::MOV: return MOVE;
    case Op::MUL: return MUL;
    case Op::POW: return POW;
    case Op::RCP: return RCP;
    case Op::SCS: return SIN_COS_VECTOR;
    case Op::SIN: return SIN;
    case Op::XPD: return CROSS;
    default: return NONE;
  }
}

}  // namespace

// Registers claimed in order pass the first test; for others a linear search finds the slot or
// stops at the next free one. With a capacity of 2, registers 7, 3, 7 get slots 0, 1, 0, and a
// further register 5 gets nothing, while 7 and 3 still get theirs.
std::optional<u32> RegisterMap::slotOf(u32 index) {
  if (index < count() && indexes_[index] == index) return index;
  const auto slot = static_cast<u32>(std::ranges::find(indexes_, index) - indexes_.begin());
  if (slot == capacity_) return {};
  if (slot == count()) indexes_.push_back(index);
  return slot;
}

// Overwrites the slots given before, so it has to precede the first slotOf whose answer goes into
// an instruction.
bool RegisterMap::claimInOrder(u32 count) {
  if (count > capacity_) return false;
  indexes_.resize(count);
  std::iota(indexes_.begin(), indexes_.end(), 0u);
  return true;
}

ArbProgramTranslator::ArbProgramTranslator(TokenProgram& program, const ArbLimits& limits, u32 parameterCount,
                                           bool needsBuffer)
    : program_(program),
      builder_(program),
      temporaries_(limits.temporaries),
      scratchIndex_(limits.temporaries),
      parameterCount_(parameterCount) {
  // Settled before any parameter is mapped, because operands already emitted could not move
  // between registers and buffer. With 16 constant registers, 17 parameters go to the buffer even
  // if the program reads only one.
  parameters_.inBuffer = needsBuffer || parameterCount > limits.registerConstants;
  parameters_.slots = RegisterMap(parameters_.inBuffer ? limits.bufferConstants : limits.registerConstants);
}

// ---- Operands.

TokenOperand ArbProgramTranslator::source(const ArbOperand& operand) {
  TokenOperand mapped = operand.kind == RegisterKind::TEMPORARY   ? mapTemporary(temporaries_, operand.index, 0)
                        : operand.kind == RegisterKind::PARAMETER ? mapParameter(operand.index)
                                                                  : mapSourceRegister(operand);
  mapped.swizzle = operand.swizzle;
  mapped.negate = operand.negate;
  return mapped;
}

TokenOperand ArbProgramTranslator::destination(const ArbOperand& operand) {
  const bool isTemporary = operand.kind == RegisterKind::TEMPORARY;
  return (isTemporary ? mapTemporary(temporaries_, operand.index, 0) : mapDestinationRegister(operand))
      .masked(operand.writeMask);
}

TokenOperand ArbProgramTranslator::useTemporary(u32 index) {
  program_.markTempUsed(index);
  return temp(index);
}

TokenOperand ArbProgramTranslator::mapTemporary(RegisterMap& map, u32 index, u32 firstRegister) {
  const std::optional<u32> slot = map.slotOf(index);
  return slot ? useTemporary(firstRegister + *slot) : fail(ARB_NO_REGISTER);
}

TokenOperand ArbProgramTranslator::mapParameter(u32 index) {
  // The range test comes first so that a bad index takes no slot.
  const std::optional<u32> slot = index < parameterCount_ ? parameters_.slots.slotOf(index) : std::nullopt;
  if (!slot) return fail(ARB_NO_PARAMETER);
  return parameters_.inBuffer ? constantBuffer(0, *slot) : constant(*slot);
}

// Selectors up to SELECT_ONE become an immediate, sign included. Larger ones pick a channel by
// their distance from SELECT_X: -(SELECT_X + 2) reads channel 2, negated. One out of range gives
// an empty operand but notes no fault.
TokenOperand ArbProgramTranslator::extendedSwizzleSource(const ArbOperand& operand, i32 selector) {
  if (selector < -arb::SELECT_W || selector > arb::SELECT_W) return {};
  const i32 choice = std::abs(selector);
  if (choice <= arb::SELECT_ONE) return imm(static_cast<float>(selector));
  const TokenOperand component = source(operand).channel(static_cast<u32>(choice - arb::SELECT_X));
  return selector < 0 ? -component : component;
}

// ---- Instructions. Slots go to registers in the order of their use, so sources are mapped one after the other.

void ArbProgramTranslator::translateCommon(const ArbInstruction& in) {
  // ARL, EXP, LOG, KIL, TEX, TXB and TXP are neither here nor in directOpcode, so a stage has to
  // handle them before it calls this.
  switch (in.operation) {
    case Op::ABS: return emitResult(in, MOVE, source(in.sources[0]).abs());
    case Op::RSQ: return emitResult(in, RSQ, source(in.sources[0]).abs());
    // A braced list is evaluated from left to right, which plain function arguments are not, so
    // the first source takes its slot first.
    case Op::SUB: return emitResult(in, ADD, std::array{source(in.sources[0]), -source(in.sources[1])});
    case Op::SGE: return translateSetOnCompare(in, CompareCondition::GREATER_EQUAL);
    case Op::SLT: return translateSetOnCompare(in, CompareCondition::LESS);
    case Op::LIT: return translateLighting(in);
    case Op::DST: return translateDistanceVector(in);
    case Op::SWZ: return translateExtendedSwizzle(in);
    case Op::CMP:
      // Takes the second source where the first is below zero, otherwise the third: -2 gives the
      // second, 0 the third.
      return emitResult(in, COMPARE_SELECT_F, CompareCondition::LESS,
                        std::array{source(in.sources[0]), ZEROS, source(in.sources[1]), source(in.sources[2])});
    default: break;
  }

  TokenInstruction instruction = make(directOpcode(in.operation));
  assert(instruction.opcode != NONE);
  for (u32 slot = 0; slot < instruction.getSourceCount(); ++slot) instruction.sources[slot] = source(in.sources[slot]);
  countArithmetic(instruction);
  appendResult(in, instruction);
}

void ArbProgramTranslator::translateSetOnCompare(ArbInstruction in, CompareCondition condition) {
  in.saturate = false;  // the result is 0 or 1 anyway
  emitResult(in, COMPARE_SELECT_F, condition, std::array{source(in.sources[0]), source(in.sources[1]), ONES, ZEROS});
}

// MAX raises x and y to at least 0 and w to at least -128, then MIN caps w at 128. z becomes y to
// the power w, but 0 unless x is above 0. A source of (0.5, 0.5, any, 2) gives (1, 0.5, 0.25, 1);
// with x at -1 it gives (1, 0, 0, 1).
void ArbProgramTranslator::translateLighting(const ArbInstruction& in) {
  constexpr float MAX_EXPONENT = 128.0f;
  const TokenOperand t = scratch();
  emit(MAX, t.masked(MASK_XY | MASK_W), source(in.sources[0]), imm(0.0f, 0.0f, 0.0f, -MAX_EXPONENT));
  emit(MIN, t.masked(MASK_W), t.w(), imm(MAX_EXPONENT, MAX_EXPONENT, MAX_EXPONENT, MAX_EXPONENT));
  emit(POW, t.masked(MASK_Z), t.y(), t.w());
  emit(COMPARE_SELECT_F, CompareCondition::GREATER, t.masked(MASK_Z), t.x(), ZEROS, t.z(), ZEROS);
  emitResult(in, ASSEMBLE, imm(1.0f), t.x(), t.z(), imm(1.0f));
}

// Scratch starts as (1, y, z, 1) of the first source, and only y and w are multiplied by the
// second. Sources (any, 4, 4, any) and (any, 0.5, any, 0.5) give (1, 2, 4, 0.5).
void ArbProgramTranslator::translateDistanceVector(const ArbInstruction& in) {
  const TokenOperand t = scratch();
  const TokenOperand first = source(in.sources[0]);
  emit(ASSEMBLE, t, imm(1.0f), first.y(), first.z(), imm(1.0f));
  emit(MUL, t.masked(MASK_Y | MASK_W), t, source(in.sources[1]));
  emitResult(in, MOVE, t);
}

void ArbProgramTranslator::translateExtendedSwizzle(const ArbInstruction& in) {
  std::array<TokenOperand, CHANNEL_COUNT> components;
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) {
    // Repeated mapping of the register answers the same slot. If all four selectors are constants,
    // it is never mapped and takes none.
    components[channel] = extendedSwizzleSource(in.sources[0], in.selectors[channel]);
  }
  emitResult(in, ASSEMBLE, components);
}

void ArbProgramTranslator::appendResult(const ArbInstruction& in, TokenInstruction& instruction) {
  instruction.destinations[0] = destination(in.destination).saturated(in.saturate);
  builder_.emit(instruction);
}

// ---- What the program uses.

void ArbProgramTranslator::countArithmetic(const TokenInstruction& instruction) {
  // Counts token instructions, not ARB ones: LIT adds five and DST three.
  ++arithmeticCount_;
  for (const TokenOperand& operand : instruction.usedSources()) markInputComponents(operand);
}

void ArbProgramTranslator::markInputComponents(const TokenOperand& operand, ChannelMask used) {
  if (operand.file == FILE_INPUT) inputUsage_[operand.index] |= operand.swizzle.readMask(used);
}

u32 ArbProgramTranslator::finish() {
  builder_.emit(END);
  if (parameters_.inBuffer) {
    program_.markConstantBufferUsed(0);
  } else {
    for (u32 slot = 0; slot < parameters_.slots.count(); ++slot) program_.markPushedConstantUsed(slot);
  }
  // Read last, since appending the end instruction can still change the builder's status.
  return result();
}

NativeCounts ArbProgramTranslator::nativeCounts() const {
  // The scratch register has no slot in temporaries_, so it is not counted.
  return {.inputs = static_cast<u32>(std::ranges::count_if(inputUsage_, std::identity{})),
          .parameters = parameters_.slots.count(),
          .temporaries = temporaries_.count(),
          .instructions = arithmeticCount_};
}

}  // namespace dev
