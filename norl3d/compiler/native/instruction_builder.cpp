/*
 * Turns what the setters gathered into the four words of an instruction. encode() chooses the
 * two-source or three-source layout, copies a constant empty instruction, writes the header and
 * then the operands over it, and last lays the bits forced through set() on top, so those win. The
 * order matters: the operand helpers read the access mode and the execution size back from the
 * half-built instruction.
 */
#include "norl3d/compiler/native/instruction_builder.h"

#include <algorithm>
#include <bit>

namespace norl3d {
namespace {

using namespace isa;
using namespace isa::field;

// What an instruction holds before anything is said about it: full write masks, identity swizzles, and for a send
// general registers throughout.
constexpr NativeInstruction ALIGN1_NOP{{0x7E, 0, 0, 0}};
constexpr NativeInstruction ALIGN1_SEND{{0x31, 0x421, 0, 0}};
constexpr NativeInstruction ALIGN16_NOP{{0x0080017E, 0x000F0000, 0x000E0004, 0x000E0004}};
constexpr NativeInstruction ALIGN16_SEND{{0x131, 0x000F0421, 0x000E0004, 0}};
constexpr NativeInstruction THREE_SOURCE_NOP{{0x17E, 0x001E0000, 0x390001C8, 0x00072000}};

constexpr u32 ALIGN16_VERTICAL_STRIDE = 4;
constexpr u32 MAX_DEFAULT_WIDTH = 8;
constexpr u32 QUARTER_CHANNELS_P8 = 8;

bool isAlign16(const NativeInstruction& instruction) {
  return instruction.get<AccessMode>(ACCESS_MODE) == AccessMode::ALIGN16;
}

// Codes a power of two by its exponent, so 8 becomes 3 and 16 becomes 4. Zero, 6 or a count above
// the maximum writes nothing, and the field keeps what it held.
inline void encodeCount(NativeInstruction& instruction, Field field, u32 count, u32 maximum) {
  if (count != 0 && count <= maximum && (count & (count - 1)) == 0) instruction.set(field, std::countr_zero(count));
}

// Codes 0, 1, 2, 4 as 0, 1, 2, 3. Unlike a count, a stride of zero is valid: 0 & (0 - 1) is 0 and
// its bit width is 0. A stride of 3 writes nothing.
inline void encodeStride(NativeInstruction& instruction, Field field, u32 stride, u32 maximum) {
  if (stride <= maximum && (stride & (stride - 1)) == 0) instruction.set(field, std::bit_width(stride));
}

// The source's index is a template argument so that its fields fold into constant masks.
template <u32 INDEX>
void encodeRegion(NativeInstruction& instruction, NativeRegion region) {
  constexpr SourceFields fields = SOURCE[INDEX];
  encodeStride(instruction, fields.verticalStride, region.verticalStride, MAX_VERTICAL_STRIDE);
  // Written after the ordinary strides, so that this special value's code stands whatever
  // encodeStride did.
  if (region.verticalStride == NativeRegion::NO_VERTICAL_STRIDE) {
    instruction.set(fields.verticalStride, NO_VERTICAL_STRIDE_CODE);
  }
  if (isAlign16(instruction)) return;
  encodeCount(instruction, fields.width, region.width, MAX_WIDTH);
  encodeStride(instruction, fields.horizontalStride, region.horizontalStride, MAX_HORIZONTAL_STRIDE);
}

// Derives the region from the execution size already in the instruction, which holds an exponent:
// code 4 means 16 channels, capped to 8, giving 8, 8, 1. One channel gives the scalar region 0, 1,
// 0.
NativeRegion defaultRegion(const NativeInstruction& instruction) {
  if (isAlign16(instruction)) return {.verticalStride = ALIGN16_VERTICAL_STRIDE};
  const auto width = static_cast<u16>(std::min(1u << instruction.get(EXEC_SIZE), MAX_DEFAULT_WIDTH));
  return width == 1 ? NativeRegion{0, 1, 0} : NativeRegion{width, width, 1};
}

// The cast keeps the division signed, so an offset of -32 gives -2 and not a huge unsigned number.
i32 vectorOffset(const NativeOperand& operand) { return operand.byteOffset / static_cast<i32>(VECTOR_BYTES); }

void encodeDestination(NativeInstruction& instruction, const NativeOperand& operand) {
  instruction.set(DST_FILE, operand.file);
  instruction.set(DST_TYPE, operand.type);
  instruction.set(DST_INDIRECT, operand.isIndirect);
  instruction.set(operand.isIndirect ? DST_ADDRESS_SUB_REGISTER : DST_REGISTER, operand.number);
  if (isAlign16(instruction)) {
    instruction.set(operand.isIndirect ? DST_ADDRESS_OFFSET16 : DST_SUB_REGISTER16, vectorOffset(operand));
    instruction.set(DST_WRITE_MASK, operand.writeMask);
  } else {
    instruction.set(operand.isIndirect ? DST_ADDRESS_OFFSET : DST_SUB_REGISTER, operand.byteOffset);
    // Stride 1 goes in first as the fallback: a destination stride without a code, such as 3, then
    // leaves 1 standing.
    encodeStride(instruction, DST_STRIDE, 1, MAX_HORIZONTAL_STRIDE);
    encodeStride(instruction, DST_STRIDE, operand.destinationStride, MAX_HORIZONTAL_STRIDE);
  }
}

template <u32 INDEX>
void encodeSource(NativeInstruction& instruction, const NativeOperand& operand) {
  constexpr SourceFields fields = SOURCE[INDEX];
  instruction.set(fields.file, operand.file);
  instruction.set(fields.type, operand.type);
  if (operand.isImmediate()) {
    // An immediate source 0 leaves its own word free, and keeps a region there if it was given one.
    encodeRegion<INDEX>(instruction, operand.shape);
    // Comes after the region because, for source 1, both lie in the same word and the value must
    // win. Negation and absolute value aren't encoded for an immediate.
    instruction.set(IMMEDIATE, operand.immediate);
    return;
  }
  instruction.set(fields.negate, operand.isNegated);
  instruction.set(fields.absolute, operand.isAbsolute);
  instruction.set(fields.indirect, operand.isIndirect);
  instruction.set(operand.isIndirect ? fields.addressSubRegister : fields.number, operand.number);
  if (isAlign16(instruction)) {
    instruction.set(operand.isIndirect ? fields.addressOffset16 : fields.subRegister16, vectorOffset(operand));
    instruction.set(fields.swizzleXY, fields.swizzleZW, operand.selectors.bits());
  } else {
    instruction.set(operand.isIndirect ? fields.addressOffset : fields.subRegister, operand.byteOffset);
  }
  // The default goes in first and the operand's own shape over it, part by part. With 8 channels
  // and a shape whose width is 3, the width stays 8.
  encodeRegion<INDEX>(instruction, defaultRegion(instruction));
  encodeRegion<INDEX>(instruction, operand.shape);
}

u32 threeSourceSubRegister(const NativeOperand& operand) {
  return static_cast<u32>(operand.byteOffset) / THREE_SOURCE_SUB_REGISTER_BYTES;
}

}  // namespace

// Changes only operands already given; one given afterwards brings its own type.
InstructionBuilder& InstructionBuilder::operandType(NativeDataType type) {
  if (destination_) destination_ = destination_->as(type);
  if (sources_[0]) sources_[0] = sources_[0]->as(type);
  return *this;
}

InstructionBuilder& InstructionBuilder::messageRegister(u32 number) {
  return isP8() ? *this : set(MESSAGE_REGISTER, number);
}

InstructionBuilder& InstructionBuilder::messageTarget(MessageTarget target) {
  return platform_ == PlatformId::P7 ? set(MESSAGE_TARGET_P7, target) : setOnP8(MESSAGE_TARGET_P8, u32(target));
}

// The type is forced rather than set on the destination, so on platform 8 it holds against
// destination() and operandType() in any order.
InstructionBuilder& InstructionBuilder::branchCount(u32 count) {
  return setOnP8(BRANCH_COUNT_P8, count).setOnP8(DST_TYPE, u32(NativeDataType::W));
}

NativeInstruction InstructionBuilder::encode() const {
  NativeInstruction instruction = opcode_ == NativeOpcode::MAD ? encodeThreeSource() : encodeTwoSource();
  for (u32 i = 0; i < instruction.words.size(); ++i) {
    // Clears the forced fields, then fills them, so forcing a zero works too. With word 0x0F, mask
    // 0x0C and bits 0x04 the result is 0x07.
    instruction.words[i] = (instruction.words[i] & ~forcedMask_.words[i]) | forcedBits_.words[i];
  }
  return instruction;
}

void InstructionBuilder::encodeHeader(NativeInstruction& instruction) const {
  instruction.set(OPCODE, opcode_);
  encodeCount(instruction, EXEC_SIZE, options_.size, MAX_EXEC_SIZE);
  instruction.set(PREDICATE_CONTROL, options_.predicate.control);
  instruction.set(PREDICATE_INVERSE, options_.predicate.inverse);
  instruction.set(SATURATE, options_.saturate);
  if (isP8()) {
    // Sixteen channels need no marking there; the field only picks the quarter that eight channels cover.
    instruction.set(COMPRESSION,
                    options_.size == QUARTER_CHANNELS_P8 && options_.compression == CompressionControl::SECOND_HALF);
    // NO_CMASK compares unequal here and so encodes as ordinary masking.
    instruction.set(NO_MASK, options_.mask == MaskControl::NO_MASK);
  } else {
    instruction.set(COMPRESSION, options_.compression);
    // The value is split over two fields, low bit first: NO_MASK = 1 sets the first, NO_CMASK = 2
    // the second.
    instruction.set(NO_MASK, NO_CMASK, static_cast<u32>(options_.mask));
  }
}

NativeInstruction InstructionBuilder::encodeTwoSource() const {
  const bool align16 = options_.accessMode == AccessMode::ALIGN16;
  NativeInstruction instruction =
      opcode_ == NativeOpcode::SEND ? (align16 ? ALIGN16_SEND : ALIGN1_SEND) : (align16 ? ALIGN16_NOP : ALIGN1_NOP);
  encodeHeader(instruction);
  instruction.set(FLAG_SUB_REGISTER, options_.predicate.flag);
  if (destination_) encodeDestination(instruction, *destination_);
  if (sources_[0]) encodeSource<0>(instruction, *sources_[0]);
  if (sources_[1]) encodeSource<1>(instruction, *sources_[1]);
  return instruction;
}

// Has one layout, whatever access mode the options hold. Operand types aren't encoded, and of the
// register files only a message-register destination is told apart.
NativeInstruction InstructionBuilder::encodeThreeSource() const {
  NativeInstruction instruction = THREE_SOURCE_NOP;
  encodeHeader(instruction);
  instruction.set(FLAG_SUB_REGISTER3, options_.predicate.flag);
  if (destination_) {
    instruction.set(DST3_IS_MRF, destination_->isMrf());
    instruction.set(DST3_REGISTER, destination_->number);
    instruction.set(DST3_SUB_REGISTER, threeSourceSubRegister(*destination_));
    instruction.set(DST3_WRITE_MASK, destination_->writeMask);
  }
  for (u32 i = 0; i < std::size(SOURCE3); ++i) {
    if (!sources_[i]) continue;
    const NativeOperand& operand = *sources_[i];
    const ThreeSourceFields& fields = SOURCE3[i];
    instruction.set(fields.negate, operand.isNegated);
    instruction.set(fields.absolute, operand.isAbsolute);
    // No region is written in this layout; a vertical stride of 0 stands for one value repeated to
    // all channels.
    instruction.set(fields.replicate, operand.shape.verticalStride == 0);
    instruction.set(fields.swizzle, operand.selectors.bits());
    instruction.set(fields.number, operand.number);
    instruction.set(fields.subRegisterLow, fields.subRegisterHigh, threeSourceSubRegister(operand));
  }
  return instruction;
}

}  // namespace norl3d
