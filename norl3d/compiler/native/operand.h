#pragma once

#include <bit>

#include "norl3d/compiler/native/isa.h"
#include "norl3d/core/swizzle.h"

namespace norl3d {

// Which elements of a source the channels read: channel i takes the element at
// (i / width) * verticalStride + (i % width) * horizontalStride. Align16 uses the vertical stride alone.
struct NativeRegion {
  static constexpr u16 UNSPECIFIED = 0xFFFF;  // when encoding: the default; when decoded: a code that means nothing
  static constexpr u16 NO_VERTICAL_STRIDE = 0xFFFE;

  u16 verticalStride = UNSPECIFIED;
  u16 width = UNSPECIFIED;
  u16 horizontalStride = UNSPECIFIED;

  constexpr bool isValid() const {
    return verticalStride != UNSPECIFIED && width != UNSPECIFIED && horizontalStride != UNSPECIFIED;
  }

  // Without a vertical stride, each row follows the one before.
  constexpr u32 elementOf(u32 channel) const {
    const u32 rowStride = verticalStride == NO_VERTICAL_STRIDE ? width * horizontalStride : verticalStride;
    return channel / width * rowStride + channel % width * horizontalStride;
  }

  constexpr bool operator==(const NativeRegion&) const = default;
};

// A typed register, region of registers or immediate: what the assembler takes and the decoder gives back.
// The operations return changed copies, so that operands read as in a listing: -grf(4, 2).scalar().abs().
struct NativeOperand {
  NativeRegisterFile file = NativeRegisterFile::ARF;
  NativeDataType type = NativeDataType::F;
  u8 number = 0;  // of the register; for an indirect operand, of the address sub-register
  bool isIndirect = false;
  i16 byteOffset = 0;  // into the register, or added to the address
  NativeRegion shape = {};
  u8 destinationStride = 1;
  Swizzle selectors = {};
  ChannelMask writeMask = MASK_XYZW;
  bool isNegated = false;
  bool isAbsolute = false;
  u32 immediate = 0;

  constexpr bool isGrf() const { return file == NativeRegisterFile::GRF; }
  constexpr bool isMrf() const { return file == NativeRegisterFile::MRF; }
  constexpr bool isImmediate() const { return file == NativeRegisterFile::IMMEDIATE; }
  constexpr bool isArf(ArfKind kind) const {
    return file == NativeRegisterFile::ARF && !isIndirect && arfKindOf(number) == kind;
  }
  constexpr bool isNull() const { return isArf(ArfKind::NULL_REGISTER); }
  constexpr u32 element() const { return static_cast<u32>(byteOffset) / elementSize(type); }

  // Retyping keeps the element index, not the byte offset: grf(3, 2).uw() is r3.2:uw.
  constexpr NativeOperand as(NativeDataType newType) const {
    const NativeOperand retyped = with(&NativeOperand::type, newType);
    return isIndirect ? retyped : retyped.at(element());
  }
  constexpr NativeOperand ud() const { return as(NativeDataType::UD); }
  constexpr NativeOperand d() const { return as(NativeDataType::D); }
  constexpr NativeOperand uw() const { return as(NativeDataType::UW); }
  constexpr NativeOperand w() const { return as(NativeDataType::W); }
  constexpr NativeOperand ub() const { return as(NativeDataType::UB); }
  constexpr NativeOperand f() const { return as(NativeDataType::F); }

  constexpr NativeOperand at(u32 index) const { return atByte(index * elementSize(type)); }
  constexpr NativeOperand atByte(u32 offset) const { return with(&NativeOperand::byteOffset, offset); }

  // The same place `registers` registers further on. An immediate stays what it is.
  constexpr NativeOperand next(u32 registers = 1) const {
    if (isIndirect) return atByte(static_cast<u32>(byteOffset) + registers * isa::REGISTER_BYTES);
    return isImmediate() ? *this : with(&NativeOperand::number, number + registers);
  }

  // Sources. Without a region they get the default of the execution size in Align1, vertical stride 4 in Align16.
  constexpr NativeOperand region(u32 vertical, u32 width, u32 horizontal) const {
    return with(&NativeOperand::shape,
                NativeRegion{static_cast<u16>(vertical), static_cast<u16>(width), static_cast<u16>(horizontal)});
  }
  constexpr NativeOperand verticalStride(u32 vertical) const {
    return region(vertical, shape.width, shape.horizontalStride);
  }

  // One element for all channels; in Align16 one vector for both halves; in a mad the replicate control.
  constexpr NativeOperand scalar(bool on = true) const { return on ? region(0, 1, 0) : *this; }

  // Replaces the Align16 swizzle: x.swizzle("yzxw").
  constexpr NativeOperand swizzle(Swizzle channels) const { return with(&NativeOperand::selectors, channels); }
  constexpr NativeOperand replicate(u32 channel) const { return swizzle(Swizzle::replicate(channel)); }

  // The chip takes the absolute value first and negates then. Both are ignored on an immediate.
  constexpr NativeOperand negate(bool on = true) const { return with(&NativeOperand::isNegated, isNegated != on); }
  constexpr NativeOperand abs(bool on = true) const { return with(&NativeOperand::isAbsolute, isAbsolute || on); }
  constexpr NativeOperand operator-() const { return negate(); }

  // Destinations: the stride in Align1, the write mask in Align16.
  constexpr NativeOperand stride(u32 elements) const { return with(&NativeOperand::destinationStride, elements); }
  constexpr NativeOperand mask(u32 components) const { return with(&NativeOperand::writeMask, components); }

  constexpr bool operator==(const NativeOperand&) const = default;

 private:
  template <typename Member, typename Value>
  constexpr NativeOperand with(Member NativeOperand::*member, Value value) const {
    NativeOperand changed = *this;
    changed.*member = static_cast<Member>(value);
    return changed;
  }
};

// What predicates an instruction. The flag sub-register is also the one that its condition writes.
struct NativePredicate {
  PredicateControl control = PredicateControl::NONE;
  u8 flag = 0;
  bool inverse = false;

  constexpr NativePredicate operator!() const { return {control, flag, !inverse}; }
  constexpr bool operator==(const NativePredicate&) const = default;
};

// Operand makers, for `using namespace isa` in the files that emit code. Registers are of type F unless told otherwise.
namespace isa {

constexpr NativeOperand reg(NativeRegisterFile file, u32 number, u32 element = 0,
                            NativeDataType type = NativeDataType::F) {
  return NativeOperand{.file = file, .type = type, .number = static_cast<u8>(number)}.at(element);
}
constexpr NativeOperand grf(u32 number, u32 element = 0) { return reg(NativeRegisterFile::GRF, number, element); }
constexpr NativeOperand mrf(u32 number, u32 element = 0) { return reg(NativeRegisterFile::MRF, number, element); }
constexpr NativeOperand arf(ArfKind kind, u32 index = 0) {
  return reg(NativeRegisterFile::ARF, composeArfRegister(kind, index));
}

constexpr NativeOperand nullReg() { return arf(ArfKind::NULL_REGISTER); }
constexpr NativeOperand acc(u32 index = 0) { return arf(ArfKind::ACCUMULATOR, index); }
constexpr NativeOperand a0(u32 subRegister = 0) { return arf(ArfKind::ADDRESS).uw().at(subRegister); }
constexpr NativeOperand f0(u32 subRegister = 0) { return arf(ArfKind::FLAG).uw().at(subRegister); }
constexpr NativeOperand ip() { return arf(ArfKind::IP).d().scalar(); }

// r[a0.N, byteOffset]
constexpr NativeOperand indirect(u32 addressSubRegister, i32 byteOffset = 0,
                                 NativeRegisterFile file = NativeRegisterFile::GRF) {
  return {.file = file,
          .number = static_cast<u8>(addressSubRegister),
          .isIndirect = true,
          .byteOffset = static_cast<i16>(byteOffset)};
}

constexpr NativeOperand imm(u32 bits, NativeDataType type) {
  return {.file = NativeRegisterFile::IMMEDIATE, .type = type, .immediate = bits};
}
constexpr NativeOperand immF(float value) { return imm(std::bit_cast<u32>(value), NativeDataType::F); }
constexpr NativeOperand immUD(u32 value) { return imm(value, NativeDataType::UD); }
constexpr NativeOperand immD(i32 value) { return imm(static_cast<u32>(value), NativeDataType::D); }
constexpr NativeOperand immUW(u32 value) { return imm(static_cast<u16>(value), NativeDataType::UW); }
constexpr NativeOperand immW(i32 value) { return imm(static_cast<u16>(value), NativeDataType::W); }
constexpr NativeOperand immV(u32 nibbles) { return imm(nibbles, NativeDataType::V); }
constexpr NativeOperand immVF(u32 bytes) { return imm(bytes, NativeDataType::VF); }

// (+f0.N); `!onFlag()` is (-f0.0).
constexpr NativePredicate onFlag(u32 subRegister = 0, PredicateControl control = PredicateControl::NORMAL,
                                 bool inverse = false) {
  return {control, static_cast<u8>(subRegister == 1), inverse};
}

// The Align16 predicate for a swizzled flag: one component decides for all four when the swizzle replicates it.
constexpr NativePredicate onSwizzledFlag(u32 subRegister, Swizzle swizzle, bool inverse = false) {
  const auto replicated = static_cast<PredicateControl>(u32(PredicateControl::REPLICATE_X) + swizzle[CHANNEL_X]);
  return onFlag(subRegister, swizzle.isReplicate() ? replicated : PredicateControl::NORMAL, inverse);
}

// Region codes: strides are 0 and then the powers of two, widths and execution sizes the powers of two.
constexpr u32 MAX_EXEC_SIZE = 32;
constexpr u32 MAX_VERTICAL_STRIDE = 256;
constexpr u32 MAX_WIDTH = 16;
constexpr u32 MAX_HORIZONTAL_STRIDE = 4;
constexpr u32 NO_VERTICAL_STRIDE_CODE = 15;

constexpr u32 strideOfCode(u32 code) { return (1u << code) / 2; }

}  // namespace isa
}  // namespace norl3d
