/*
 * Turns the bit fields of one full instruction into operands, regions and modifiers. The platform,
 * the access mode and the three-source format of platform 8's mad decide which fields are read,
 * and most getters settle these questions before they touch any bits. The getters keep no state
 * between them and can be called in any order. A compact instruction has to be expanded first,
 * because its fields lie elsewhere.
 */
#include "norl3d/compiler/native/decoder.h"

#include "norl3d/compiler/native/opcode_table.h"

namespace norl3d {

using namespace isa;
using namespace isa::field;

namespace {

// Compares before narrowing, so an oversized value can't wrap to a plausible one. A width code of
// 5, for example, means 1 << 5 = 32 elements, and beyond the maximum it becomes UNSPECIFIED.
u16 ifAtMost(u32 elements, u32 maximum) {
  return elements <= maximum ? static_cast<u16>(elements) : NativeRegion::UNSPECIFIED;
}

}  // namespace

// Before platform 8 the value is joined from two fields, with NO_MASK as the low part and NO_CMASK
// above it.
MaskControl InstructionDecoder::getMaskControl() const {
  return static_cast<MaskControl>(usesPlatform8Encoding() ? instruction_.get(NO_MASK)
                                                          : instruction_.get(NO_MASK, NO_CMASK));
}

NativePredicate InstructionDecoder::getPredicate() const {
  return {.control = instruction_.get<PredicateControl>(PREDICATE_CONTROL),
          .flag = instruction_.get<u8>(isThreeSource() && isAlign16() ? FLAG_SUB_REGISTER3 : FLAG_SUB_REGISTER),
          .inverse = instruction_.get<bool>(PREDICATE_INVERSE)};
}

ConditionModifier InstructionDecoder::getConditionalModifier() const {
  if (getOpcode() == NativeOpcode::SEND || getOpcode() == NativeOpcode::MATH) return ConditionModifier::NONE;
  return instruction_.get<ConditionModifier>(CONDITION);
}

u32 InstructionDecoder::getMessageRegister() const {
  return instruction_.get(usesPlatform8Encoding() ? SOURCE[0].number : MESSAGE_REGISTER);
}

// The target lies in one of three places depending on the platform, so a decoder made for the
// wrong platform reads unrelated bits here.
MessageTarget InstructionDecoder::getMessageTarget() const {
  if (usesPlatform8Encoding()) return instruction_.get<MessageTarget>(MESSAGE_TARGET_P8);
  return instruction_.get<MessageTarget>(platform_ == PlatformId::P7 ? MESSAGE_TARGET_P7 : MESSAGE_TARGET_P346);
}

u32 InstructionDecoder::getSourceCount() const {
  const OpcodeInfo* info = findOpcode(platform_, getOpcode());
  if (info == nullptr) return 0;
  const bool startsWithImmediate =
      instruction_.get<NativeRegisterFile>(SOURCE[0].file) == NativeRegisterFile::IMMEDIATE;
  // The file of source 0 counts only for two-source opcodes. A mad keeps its own count, since its
  // format has other fields in those bits.
  return info->sourceCount == std::size(SOURCE) && startsWithImmediate ? 1 : info->sourceCount;
}

NativeOperand InstructionDecoder::getDestination() const {
  if (isThreeSource()) return threeSourceDestination();
  const bool indirect = instruction_.get<bool>(DST_INDIRECT);
  // With indirect addressing, the number is that of the address sub-register and the offset is
  // added to the address; otherwise they are the register and the position inside it.
  const NativeOperand operand{.file = instruction_.get<NativeRegisterFile>(DST_FILE),
                              .type = instruction_.get<NativeDataType>(DST_TYPE),
                              .number = instruction_.get<u8>(indirect ? DST_ADDRESS_SUB_REGISTER : DST_REGISTER),
                              .isIndirect = indirect,
                              .byteOffset = byteOffset(indirect, DST_ADDRESS_OFFSET, DST_ADDRESS_OFFSET16,
                                                       DST_SUB_REGISTER, DST_SUB_REGISTER16)};
  return isAlign16() ? operand.mask(instruction_.get(DST_WRITE_MASK))
                     : operand.stride(strideOfCode(instruction_.get(DST_STRIDE)));
}

NativeOperand InstructionDecoder::getSource(u32 index) const {
  if (isThreeSource()) return index < std::size(SOURCE3) ? threeSourceSource(SOURCE3[index]) : nullReg();
  if (index >= std::size(SOURCE)) return nullReg();

  const SourceFields& fields = SOURCE[index];
  const auto file = instruction_.get<NativeRegisterFile>(fields.file);
  const auto type = instruction_.get<NativeDataType>(fields.type);
  // Whichever source is the immediate, its value is in the same field. It returns early because an
  // immediate has no register, region or modifiers to decode.
  if (file == NativeRegisterFile::IMMEDIATE) return imm(instruction_.get(IMMEDIATE), type);

  const bool indirect = instruction_.get<bool>(fields.indirect);
  return {
      .file = file,
      .type = type,
      .number = instruction_.get<u8>(indirect ? fields.addressSubRegister : fields.number),
      .isIndirect = indirect,
      .byteOffset =
          byteOffset(indirect, fields.addressOffset, fields.addressOffset16, fields.subRegister, fields.subRegister16),
      .shape = region(fields),
      .selectors = isAlign16() ? Swizzle::fromBits(instruction_.get(fields.swizzleXY, fields.swizzleZW)) : Swizzle(),
      .isNegated = instruction_.get<bool>(fields.negate),
      .isAbsolute = instruction_.get<bool>(fields.absolute)};
}

// Only source 0 is compared, so an add with the instruction pointer as source 1 doesn't count.
bool InstructionDecoder::isAddToIp() const {
  return getOpcode() == NativeOpcode::ADD && getDestination().isArf(ArfKind::IP) && getSource(0).isArf(ArfKind::IP);
}

bool InstructionDecoder::sourceRegionTouchesRegister(u32 index) const {
  if (isAlign16()) return false;
  const NativeOperand source = getSource(index);
  // Both cases must leave before the calculation below, which needs a usable region and a real
  // channel count. Answering true is the cautious choice.
  if (!source.shape.isValid() || getExecSize() > MAX_EXEC_SIZE) return true;
  // Strides are never negative and the sizes are powers of two, so the last channel reads furthest.
  const u32 end = (source.shape.elementOf(getExecSize() - 1) + 1) * elementSize(source.type);
  // In registers of 32 bytes, eight channels of a 4-byte type with region <8;8,1> end at (7 + 1) *
  // 4 = 32. From offset 0 they just fit; from offset 4 they reach 36, and the answer is true.
  return source.byteOffset + static_cast<i32>(end) > static_cast<i32>(REGISTER_BYTES);
}

// Align1 fields count bytes, but Align16 fields count whole vectors, so 1 in an Align16 field
// means 16 bytes.
i16 InstructionDecoder::byteOffset(bool indirect, Field address, Field address16, Field subRegister,
                                   Field subRegister16) const {
  const Field field = indirect ? (isAlign16() ? address16 : address) : (isAlign16() ? subRegister16 : subRegister);
  const u32 units = instruction_.get(field);
  return static_cast<i16>(isAlign16() ? units * VECTOR_BYTES : units);
}

// The special code for no vertical stride has to be tested before strideOfCode, which would treat
// it as an ordinary stride. Widths are stored as powers of two: code 3 means 8 elements. In
// Align16 only the vertical stride is read, as the rest of the region is fixed.
NativeRegion InstructionDecoder::region(const SourceFields& fields) const {
  const u32 verticalCode = instruction_.get(fields.verticalStride);
  const u16 vertical = verticalCode == NO_VERTICAL_STRIDE_CODE
                           ? NativeRegion::NO_VERTICAL_STRIDE
                           : ifAtMost(strideOfCode(verticalCode), MAX_VERTICAL_STRIDE);
  if (isAlign16()) return {vertical, CHANNEL_COUNT, 1};
  return {vertical, ifAtMost(1u << instruction_.get(fields.width), MAX_WIDTH),
          static_cast<u16>(strideOfCode(instruction_.get(fields.horizontalStride)))};
}

// The format has no register file field like that of other instructions, only one bit that chooses
// between a message register and a general one. No type is read either, so the operand keeps the
// one that mrf or grf gives it.
NativeOperand InstructionDecoder::threeSourceDestination() const {
  const u32 number = instruction_.get(DST3_REGISTER);
  const NativeOperand operand = instruction_.get<bool>(DST3_IS_MRF) ? mrf(number) : grf(number);
  return operand.at(instruction_.get(DST3_SUB_REGISTER)).mask(instruction_.get(DST3_WRITE_MASK));
}

// scalar() has to come after region(), because a replicated source replaces the vector region with
// <0;1,0>. The sub-register number is joined from two separate fields.
NativeOperand InstructionDecoder::threeSourceSource(const ThreeSourceFields& fields) const {
  return grf(instruction_.get(fields.number), instruction_.get(fields.subRegisterLow, fields.subRegisterHigh))
      .region(CHANNEL_COUNT, CHANNEL_COUNT, 1)
      .scalar(instruction_.get<bool>(fields.replicate))
      .swizzle(Swizzle::fromBits(instruction_.get(fields.swizzle)))
      .negate(instruction_.get<bool>(fields.negate))
      .abs(instruction_.get<bool>(fields.absolute));
}

}  // namespace norl3d
