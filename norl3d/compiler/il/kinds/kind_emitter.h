#pragma once

#include "norl3d/compiler/il/il_instruction.h"
#include "norl3d/compiler/il/kernel_code_emitter.h"
#include "norl3d/compiler/native/assembler.h"
#include "norl3d/core/shader_enums.h"

namespace norl3d {

// A cmp or cmpn into `flag`, for chips on which two equal infinities do not compare equal.
void emitInfinitySafeCompare(const Assembler& a, NativeOpcode opcode, ConditionModifier condition,
                             const NativeOperand& null, const NativeOperand& x, const NativeOperand& y, u32 flag);

// The base of the objects that turn one IL instruction into native code. It gives the instruction's operands as native
// operands, and assemblers that issue with the instruction's width and flags. Failures stick in the code emitter.
class KindEmitter {
 public:
  static constexpr u32 HALF_WIDTH = 8;  // the channels of one register
  static constexpr u32 FULL_WIDTH = 16;

  KindEmitter(const IlInstruction& instruction, KernelCodeEmitter& code)
      : il_(instruction), code_(code), width_(instruction.executionWidth()) {}

 protected:
  Status status() const { return code_.status(); }
  bool isP8() const { return code_.platform() == PlatformId::P8; }
  bool has(Feature feature) const { return code_.features().has(feature); }
  bool hasPixelWidth() const { return width_ == HALF_WIDTH || width_ == FULL_WIDTH; }

  // An IL register as a general or a message register, of type F.
  NativeOperand general(u32 reg, u32 element = 0) const {
    return isa::grf(code_.physicalRegister(reg), code_.registerElementOffset(reg) + element);
  }
  NativeOperand message(u32 reg) const {
    return isa::mrf(code_.physicalRegister(reg), code_.registerElementOffset(reg));
  }

  // The byte address of an IL register, for indirect addressing.
  u32 addressOf(u32 reg) const {
    return code_.physicalRegister(reg) * isa::REGISTER_BYTES + code_.registerElementOffset(reg) * u32{sizeof(u32)};
  }

  // Register source `i` from its register `c` on, with its element and region; the second form adds the modifiers.
  NativeOperand plainSource(u32 i, u32 c = 0) const;
  NativeOperand source(u32 i, u32 c = 0) const { return withModifiers(i, plainSource(i, c)); }
  NativeOperand withModifiers(u32 i, const NativeOperand& operand) const {
    return operand.abs(il_.source(i).abs).negate(il_.source(i).negate);
  }
  // For a payload source, some of whose registers may have been forwarded. See IlInstruction::getPayloadComponent.
  NativeOperand payloadSource(u32 i, u32 c, u32 firstBit) const;
  NativeOperand destination(u32 d, u32 c = 0) const { return general(il_.getDestComponent(d, c)); }
  // Where register `half` of the result goes: destination 0, or a message register when the result is forwarded.
  NativeOperand result(u32 half = 0) const {
    return il_.forwardedCount() != 0 ? message(il_.messageWord(half)) : destination(0).next(half);
  }

  // What channels 8-15 read of a source whose channels 0-7 read `operand`.
  static NativeOperand halfOf(const NativeOperand& operand, u32 half) {
    return operand.shape.verticalStride == 0 ? operand : operand.next(half);
  }

  MaskControl maskControl() const;
  // Flag source 0 when the instruction is predicated.
  NativePredicate predicate() const;

  // Unpredicated assemblers. `masked` and `wide` take the instruction's mask control; `wide` is compressed at 16
  // channels and otherwise honours the second-half flag; `halfWide` covers one register of the instruction's channels.
  Assembler plain(u32 channels) const { return Assembler(code_, {.size = channels}); }
  Assembler unmasked(u32 channels) const { return plain(channels).withMask(MaskControl::NO_MASK); }
  Assembler masked(u32 channels) const { return plain(channels).withMask(maskControl()); }
  Assembler wide(u32 channels) const;
  Assembler wide() const { return wide(width_); }
  Assembler halfWide(u32 half) const;
  u32 halfCount() const { return width_ == FULL_WIDTH ? 2 : 1; }

  // Calls `write(assembler, destination, half)` once for the whole result, or once for each half when the result is
  // forwarded into two message registers that are not neighbours. Sources go through `halfOf`.
  template <typename Write>
  void forEachResultHalf(Write write) const {
    if (width_ != FULL_WIDTH || il_.forwardedCount() == 0 || il_.messageWord(1) == il_.messageWord(0) + 1) {
      write(wide(), result(), 0);
      return;
    }
    for (u32 half = 0; half < 2; ++half) write(halfWide(half), result(half), half);
  }

  // The trailing source that holds the old value of destination `d`, when it must be moved there first.
  std::optional<NativeOperand> displacedOldValue(u32 d) const;

  const IlInstruction& il_;
  KernelCodeEmitter& code_;
  const u32 width_;

 private:
  NativeOperand read(const SourceOperand& operand, u32 reg) const;
};

}  // namespace norl3d
