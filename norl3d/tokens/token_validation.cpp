/*
 * Decides whether an instruction may be encoded. TokenStream::appendInstruction() asks validate()
 * before it reserves any bytes, whereas appendBytes() does not come through here. The opcode's
 * shape tells which fields and how many sources count, and the helpers then judge each operand by
 * its register file, its slot and its modifiers.
 */
#include "norl3d/tokens/token_instruction.h"

namespace norl3d {
namespace {

constexpr u32 CONDITION_LIMIT = 8;
constexpr u32 MODE_LIMIT = 4;

bool isValidAddress(const TokenRegister& address, bool mayBeConstant) {
  const bool variable = address.file == FILE_TEMP || address.file == FILE_INPUT;
  const bool constant = address.file == FILE_CONSTANT_BUFFER || address.file == FILE_CONSTANT;
  // An address is a single number, so the swizzle must repeat one channel.
  return (variable || (constant && mayBeConstant)) && address.index < TOKEN_REGISTER_LIMIT &&
         address.swizzle.isReplicate() && !address.hasModifier();
}

bool isValidDestination(const TokenOperand& destination) {
  if (destination.index >= TOKEN_REGISTER_LIMIT || destination.writeMask > MASK_XYZW) return false;
  switch (destination.file) {
    case FILE_TEMP:
    // Unlike a source, a destination may not take its address from a constant.
    case FILE_OUTPUT: return !destination.address || isValidAddress(*destination.address, false);
    case FILE_PREDICATE:
    case FILE_NULL: return true;
    default: return false;
  }
}

bool isValidPredicate(const TokenRegister& predicate) {
  return predicate.file == FILE_PREDICATE && predicate.index < TOKEN_REGISTER_LIMIT && !predicate.absolute &&
         !predicate.offset;
}

bool namesResource(TokenOpcode opcode, u32 slot) {
  if (isMultisampleQuery(opcode)) return slot == 0;
  // Depends on the opcodes between these two staying together in the enumeration.
  return isInRange(opcode, TokenOpcode::LOAD, TokenOpcode::RESERVED_129) && slot == TokenInstruction::RESOURCE_SOURCE;
}

bool mayTestPredicate(TokenOpcode opcode) {
  return opcode == TokenOpcode::WHILE || (shapeOf(opcode).needsMode && opcode != TokenOpcode::SELECT_ON_ZERO);
}

bool isValidSource(const TokenInstruction& instruction, u32 slot) {
  const TokenOperand& source = instruction.sources[slot];
  if (source.index >= TOKEN_REGISTER_LIMIT) return false;

  const TokenOpcode opcode = instruction.opcode;
  const TokenDataType type = instruction.getDataType();
  const bool modifiersFit = !source.hasModifier() || type == TokenDataType::FLOAT || type == TokenDataType::SIGNED;
  // Texel offsets belong to the instruction but count against slot 0. With offsets set, a
  // FILE_CONSTANT source in that slot is refused, while a FILE_TEMP source still passes.
  const bool carriesTexelOffsets = slot == 0 && instruction.texelOffsets != TexelOffsets{};
  const bool direct = !source.address && !source.offset && !carriesTexelOffsets;
  // Each step is stricter: direct rules out addressing and offsets, bare rules out modifiers as
  // well.
  const bool bare = direct && !source.hasModifier();

  switch (source.file) {
    case FILE_TEMP:
    case FILE_INPUT:
    case FILE_OUTPUT:
    case FILE_CONSTANT_BUFFER:
      return modifiersFit && (!source.address || isValidAddress(*source.address, true)) &&
             (!source.vertexAddress || isValidAddress(*source.vertexAddress, true));
    case FILE_SAMPLER: return bare && isSample(opcode) && slot == TokenInstruction::SAMPLER_SOURCE;
    case FILE_RESOURCE: return bare && namesResource(opcode, slot);
    case FILE_CONSTANT: return direct && modifiersFit;
    case FILE_PREDICATE: return mayTestPredicate(opcode) && source.swizzle.isReplicate();
    // Only these two values pass; an index of 0 is refused.
    case FILE_IMMEDIATE: return bare && (source.index == 1 || source.index == CHANNEL_COUNT);
    case FILE_AUXILIARY: return bare;
    case FILE_RASTERIZER: return bare && isMultisampleQuery(opcode) && slot == 0;
    default: return false;
  }
}

}  // namespace

Status TokenInstruction::validate() const {
  const TokenOpcodeShape& shape = shapeOf(opcode);
  // Condition and mode are checked for range even where the opcode needs neither. A name is
  // optional, but when present it must not be empty or hold a zero character.
  bool valid = static_cast<u32>(condition) < CONDITION_LIMIT && static_cast<u32>(mode) < MODE_LIMIT &&
               (!shape.needsCondition || condition != CompareCondition::NONE) &&
               (!shape.needsMode || mode != TestMode::NONE) && (!predicate || isValidPredicate(*predicate)) &&
               (!name || (!name->isEmpty() && name->view().find('\0') == std::string_view::npos));
  for (const TokenOperand& destination : usedDestinations()) valid = valid && isValidDestination(destination);
  // Sources beyond the shape's count are not looked at, so leftovers in them do no harm.
  for (u32 slot = 0; slot < shape.sourceCount; ++slot) valid = valid && isValidSource(*this, slot);
  return valid ? STATUS_OK : STATUS_INVALID;
}

}  // namespace norl3d
