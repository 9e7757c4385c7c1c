/*
 * Turns a stream of ARB program words into a list of instructions, and packs single operands back
 * into words. Each instruction is a header, which gives the operation, followed by as many operand
 * words as that operation takes. One cursor runs through them all, so the decoders must consume
 * exactly the words that belong to an instruction.
 */
#include "opengl/hw4/dev/programs/arb_instruction.h"

namespace dev {

using namespace norl3d;
using namespace arb::operand;
using arb::RegisterKind;
using enum ArbOperation;

namespace {

// By VertexOpcode, and by FragmentOpcode without its saturation bit.
constexpr ArbOperation VERTEX_OPERATIONS[] = {EX2, EXP, LG2, LOG, RCP, RSQ, ABS, FLR, FRC, LIT, MOV, POW, ADD, DP3,
                                              DP4, DPH, DST, MAX, MIN, MUL, SGE, SLT, SUB, XPD, MAD, ARL, SWZ};
constexpr ArbOperation FRAGMENT_OPERATIONS[] = {ABS, FLR, FRC, LIT, MOV, COS, EX2, LG2, RCP, RSQ, SCS,
                                                SIN, ADD, DP3, DP4, DPH, DST, MAX, MIN, MUL, SGE, SLT,
                                                SUB, XPD, POW, CMP, LRP, MAD, SWZ, TEX, TXP, TXB, KIL};

std::optional<ArbInstruction> decodeHeader(u32 word, ShaderStage stage) {
  const u32 opcode = arb::header::OPCODE.decode(word);
  if (stage == ShaderStage::VERTEX) {
    if (opcode > static_cast<u32>(arb::VertexOpcode::SWZ)) return {};
    return ArbInstruction{VERTEX_OPERATIONS[opcode]};
  }
  if (opcode > static_cast<u32>(arb::FragmentOpcode::KIL)) return {};
  // Each operation has two neighbouring opcodes, plain and saturated: 8 and 9 both reach entry 4,
  // MOV.
  return ArbInstruction{FRAGMENT_OPERATIONS[opcode / 2], (opcode & arb::SATURATE) != 0};
}

// A wrong count would leave the cursor inside an instruction, and its next operand would be read
// as a header. SWZ does not come here.
u32 sourceCount(ArbOperation operation) {
  switch (operation) {
    case CMP:
    case LRP:
    case MAD: return 3;
    case ADD:
    case DP3:
    case DP4:
    case DPH:
    case DST:
    case MAX:
    case MIN:
    case MUL:
    case POW:
    case SGE:
    case SLT:
    case SUB:
    case XPD: return 2;
    default: return 1;
  }
}

ArbOperand decodeRegister(u32 word) { return {KIND.decode<RegisterKind>(word), INDEX.decode(word)}; }

void decodeOperands(ArbInstruction& in, const u32*& cursor, ShaderStage stage) {
  if (in.operation != KIL) in.destination = ArbOperand::decodeDestination(*cursor++);
  if (in.operation == SWZ) {
    // The register word gives only kind and index here; the four selectors follow in words of
    // their own.
    in.sources[0] = decodeRegister(*cursor++);
    for (i32& selector : in.selectors) selector = static_cast<i32>(*cursor++);
    return;
  }

  // Looked up before the loop moves the cursor past the first source. A vertex MOV from a relative
  // parameter has one more word, for the address operand.
  const bool isRelative = KIND.decode<RegisterKind>(*cursor) == RegisterKind::RELATIVE_PARAMETER;
  for (u32 slot = 0; slot < sourceCount(in.operation); ++slot) in.sources[slot] = ArbOperand::decodeSource(*cursor++);
  if (stage == ShaderStage::VERTEX && in.operation == MOV && isRelative)
    in.address = ArbOperand::decodeSource(*cursor++);
  if (in.operation == TEX || in.operation == TXP || in.operation == TXB) {
    in.unit = *cursor++;
    in.target = TextureTarget{*cursor++};
  }
}

}  // namespace

ArbOperand ArbOperand::decodeSource(u32 word) {
  const auto select = [&](u32 channel) { return SELECTORS[channel].decode(word); };
  // With four channels, the OR reaches 4 only if some selector does: 3, 1, 2 and 0 give 3 and
  // pass, while a single 4 makes the whole operand a default one.
  if ((select(0) | select(1) | select(2) | select(3)) >= CHANNEL_COUNT) return {};
  ArbOperand operand = decodeRegister(word);
  operand.swizzle = {select(0), select(1), select(2), select(3)};
  operand.negate = NEGATE.decode(word) != 0;
  return operand;
}

ArbOperand ArbOperand::decodeDestination(u32 word) {
  return decodeRegister(word).masked(WRITE_MASK.decode<ChannelMask>(word));
}

u32 ArbOperand::encodeSource() const {
  u32 word = KIND.encode(kind) | INDEX.encode(index) | (negate ? NEGATE.mask() : 0);
  for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) word |= SELECTORS[channel].encode(swizzle[channel]);
  return word;
}

u32 ArbOperand::encodeDestination() const {
  return KIND.encode(kind) | INDEX.encode(index) | WRITE_MASK.encode(writeMask);
}

std::vector<ArbInstruction> devDecodeArbStream(const u32* stream, ShaderStage stage) {
  std::vector<ArbInstruction> instructions;
  // The first word is skipped, and only END_WORD in a header's place ends the loop, so the stream
  // must contain it. An unknown opcode adds no instruction, and the next word is taken as a
  // header.
  for (const u32* cursor = stream + 1; *cursor != arb::END_WORD;) {
    if (const auto header = decodeHeader(*cursor++, stage)) {
      decodeOperands(instructions.emplace_back(*header), cursor, stage);
    }
  }
  return instructions;
}

}  // namespace dev
