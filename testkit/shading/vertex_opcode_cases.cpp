/*
 * Builds a vertex program for an opcode that runs it with many kinds of operands: plain, masked,
 * swizzled, modified, predicated, and read from constants, buffers and literals. FormWriter makes
 * a base instruction in from(), passes it by value through small functions that alter the copy,
 * and hands it to add(), which surrounds it with moves into and out of temporaries. The output
 * number counts up over the forms, so the order of the calls in write() decides which output shows
 * which form.
 */
#include <functional>

#include "norl3d/tokens/token_builder.h"
#include "testkit/shading/vertex_cases.h"
#include "testkit/tokens/token_arithmetic.h"

namespace testkit {

using namespace norl3d;
using namespace norl3d::tok;
using namespace vertex_case;
using enum TokenOpcode;

namespace {

// Indexed by source slot without a check, so an opcode with more than five sources needs a longer
// table.
const Swizzle SWIZZLES[] = {"wzyx", "yxzz", "zwxy", "xxwy", "yzwx"};

// Writes one opcode in one form after the other. Each form's results go to outputs of their own.
class FormWriter {
 public:
  FormWriter(TokenOpcode opcode, u32 texture) : opcode_(opcode), shape_(shapeOf(opcode)), texture_(texture) {}

  // Call it once for a writer: it starts the code afresh, but outputs_ and forms_ would go on from
  // the first call.
  std::vector<TokenInstruction> write() {
    // The predicate is set once, channel by channel, and the predicated forms below all read it,
    // so no form may write it.
    code_ = {make(MOVE, output(0), input(POSITIVE_FLOATS)),
             make(COMPARE_MASK_F, CompareCondition::LESS, predicate(), input(FLOATS), imm(0.0f))};
    add(plain());
    add(masked(swizzled(plain()), MASK_Y | MASK_W));
    if (shape_.dataType != TokenDataType::UNSIGNED) add(modified(swizzled(plain())));
    // Conversions don't saturate on every platform.
    if (hasFloatResult(opcode_) && shape_.dataType == TokenDataType::FLOAT) add(saturated(plain()));
    // Source and destination are the same temporary in these forms, so a kernel that writes a
    // channel before it has read them all gives a wrong result.
    for (u32 slot = 0; slot < shape_.sourceCount; ++slot) {
      if (isValue(slot)) add(intoSource(swizzled(plain()), slot));
    }
    add(predicated(plain(), predicate()));
    add(predicated(masked(plain(), MASK_XYZ), -predicate().z()));
    add(predicated(plain(), -predicate().swizzled("yyzx")));
    // Channels that the predicate holds back must keep the old value of temporary 0, which is also
    // what source 0 reads.
    add(predicated(intoSource(swizzled(plain()), 0), predicate().swizzled("wxxy")));
    add(swizzled(from(constant)), true);
    add(from([](u32 index) { return constantBuffer(0, index); }), true);
    add(from([&](u32 index) { return literal(index); }), true);
    return code_;
  }

 private:
  bool isValue(u32 slot) const {
    return !isSample(opcode_) ||
           (slot != TokenInstruction::RESOURCE_SOURCE && slot != TokenInstruction::SAMPLER_SOURCE);
  }

  // The first of the four input registers that the sources read. Logarithms, roots and powers need
  // positive values to stay clear of NaN, and F_TO_U has no result for negative ones.
  u32 group() const {
    if (shape_.dataType != TokenDataType::FLOAT) return INTEGERS;
    return isOneOf(opcode_, LOG2, LOG_E, POW, RSQ, SQRT, F_TO_U) ? POSITIVE_FLOATS : FLOATS;
  }

  TokenOperand literal(u32 index) const {
    // The index must come from group(), or the subtraction wraps. Slot 2 gives n = 3, so an
    // integer opcode reads (3, 5, -3, 5) and a float one (1.5, 1.25, 0.25, 1.25); n = 2 gives a
    // float literal with a single value.
    const i32 n = static_cast<i32>(index - group()) + 1;
    return group() == INTEGERS ? imm(n, 5, -n, 5) : n == 2 ? imm(0.75f) : imm(0.5f * float(n), 1.25f, 0.25f, 1.25f);
  }

  TokenInstruction from(const std::function<TokenOperand(u32)>& file) {
    TokenInstruction instruction = make(opcode_, TestMode::NOT_ZERO);
    if (!shape_.needsMode) instruction.mode = TestMode::NONE;
    // Goes through the values 1 to 6 in turn, so successive forms compare differently and the
    // seventh starts again at 1.
    if (shape_.needsCondition) instruction.condition = static_cast<CompareCondition>(1 + forms_++ % 6);
    instruction.destinations = {temp(0), temp(1)};
    // A fifth source reads the first register of the group again.
    for (u32 slot = 0; slot < shape_.sourceCount; ++slot) instruction.sources[slot] = file(group() + slot % 4);
    if (isSample(opcode_)) {
      // These replace what the loop has put into the two slots, so they must come after it.
      instruction.sources[TokenInstruction::RESOURCE_SOURCE] = resource(texture_);
      instruction.sources[TokenInstruction::SAMPLER_SOURCE] = sampler(texture_ + 1);
    }
    return instruction;
  }
  TokenInstruction plain() { return from(input); }

  TokenInstruction swizzled(TokenInstruction instruction) const {
    for (u32 slot = 0; slot < shape_.sourceCount; ++slot) {
      TokenOperand& source = instruction.sources[slot];
      if (source.file != FILE_SAMPLER) source = source.swizzled(SWIZZLES[slot]);
    }
    return instruction;
  }

  // The second destination gets the other channels.
  static TokenInstruction masked(TokenInstruction instruction, ChannelMask mask) {
    instruction.destinations[0].writeMask = mask;
    instruction.destinations[1].writeMask = MASK_XYZW & ~mask;
    return instruction;
  }

  // Texel offsets come along, having no form of their own.
  TokenInstruction modified(TokenInstruction instruction) const {
    for (u32 slot = 0; slot < shape_.sourceCount; ++slot) {
      TokenOperand& source = instruction.sources[slot];
      if (!isValue(slot)) continue;
      // Moves to the same place in the group of mixed signs; the absolute value then makes the
      // operand positive again, as the opcode needs.
      if (group() == POSITIVE_FLOATS) source.index += FLOATS - POSITIVE_FLOATS;
      // For the other groups, slot 0 reads -x, slot 1 reads -|x| and slot 2 reads |x|; slot 3
      // begins again with -x.
      source.absolute = group() == POSITIVE_FLOATS || slot % 3 != 0;
      source.negate = group() != POSITIVE_FLOATS && slot % 3 != 2;
    }
    if (isSample(opcode_) && texture_ != TEXTURE_CUBE) instruction.texelOffsets = {-8, 7, 3};
    return instruction;
  }

  static TokenInstruction saturated(TokenInstruction instruction) {
    for (TokenOperand& destination : instruction.destinations) destination.saturate = true;
    return instruction;
  }

  static TokenInstruction predicated(TokenInstruction instruction, const TokenRegister& holds) {
    instruction.predicate = holds;
    return instruction;
  }

  // Changes only the register, so a swizzle or modifier that the source already has stays.
  static TokenInstruction intoSource(TokenInstruction instruction, u32 slot) {
    instruction.sources[slot].file = FILE_TEMP;
    instruction.sources[slot].index = 0;
    return instruction;
  }

  // The destinations are filled first, so channels that a mask, a predicate or a skipped branch
  // leaves alone have a known value to compare. With FLOATS, temporary 0 starts from the group's
  // fourth register and temporary 1 from its third.
  void add(const TokenInstruction& instruction, bool diverges = false) {
    for (u32 slot = 0; slot < shape_.destinationCount; ++slot) {
      code_.push_back(make(MOVE, temp(slot), input(group() + 3 - slot).swizzled("zxwy")));
    }
    // Vertices with zero in this channel skip the instruction, so its operands are first needed
    // where only some of the vertices are running.
    if (diverges) code_.push_back(make(IF_TEST, TestMode::NOT_ZERO, input(INDEX_INPUT).x()));
    code_.push_back(instruction);
    if (diverges) code_.push_back(make(END_IF));
    for (u32 slot = 0; slot < shape_.destinationCount; ++slot)
      code_.push_back(make(MOVE, output(++outputs_), temp(slot)));
  }

  const TokenOpcode opcode_;
  const TokenOpcodeShape& shape_;
  const u32 texture_;
  std::vector<TokenInstruction> code_;
  u32 forms_ = 0;
  u32 outputs_ = 0;
};

}  // namespace

VertexCase opcodeCase(TokenOpcode opcode, u32 texture) {
  VertexCase result{"opcode " + std::to_string(valueOf(opcode)), FormWriter(opcode, texture).write()};
  // Integer and mask results must match the interpreter bit for bit.
  if (!hasFloatResult(opcode)) result.tolerance = 0;
  return result;
}

std::vector<VertexCase> opcodeCases() {
  // clang-format off
  constexpr TokenOpcode COMPUTING[] = {
      MOVE, ASSEMBLE, ADD, MUL, MUL_ADD, LERP, CROSS, DOT2, DOT3, DOT4, DOT_HOMOGENEOUS, NORMALIZE2, NORMALIZE3,
      NORMALIZE4, FRACTION, ROUND_EVEN, FLOOR, CEIL, TRUNC,
      RCP, RSQ, SQRT, EXP2, EXP_E, LOG2, LOG_E, POW, DIVIDE, SIN, COS, TAN, SIN_COS_VECTOR,
      I_ADD, I_NEGATE, I_MUL, U_MUL, I_MUL_ADD, U_MUL_ADD, I_DIVIDE, U_DIVIDE, F_TO_I, F_TO_U, I_TO_F, U_TO_F,
      AND, NOT, OR, XOR, SHIFT_LEFT, SHIFT_RIGHT, SHIFT_RIGHT_SIGNED,
      MAX, MIN, I_MAX, I_MIN, U_MAX, U_MIN, CLAMP, SIGN, SELECT_ON_ZERO, COMPARE_SELECT_F, COMPARE_SELECT_I,
      COMPARE_SELECT_U, COMPARE_MASK_F, COMPARE_MASK_I, COMPARE_MASK_U};
  // clang-format on
  std::vector<VertexCase> cases;
  for (const TokenOpcode opcode : COMPUTING) cases.push_back(opcodeCase(opcode));
  for (const TokenOpcode opcode : {SAMPLE_LEVEL, SAMPLE_COMPARE_LEVEL, SAMPLE_PROJ_LEVEL, SAMPLE_PROJ_COMPARE_LEVEL}) {
    for (const u32 texture : {TEXTURE_2D, TEXTURE_CUBE, TEXTURE_3D, TEXTURE_1D})
      cases.push_back(opcodeCase(opcode, texture));
  }
  return cases;
}

}  // namespace testkit
