#pragma once

#include <optional>

#include "norl3d/compiler/native/instruction.h"
#include "norl3d/compiler/native/operand.h"
#include "norl3d/core/platform_desc.h"

namespace norl3d {

// The controls that a run of instructions tends to share.
struct InstructionOptions {
  u32 size = 8;  // channels: 1, 2, 4, 8, 16 or 32
  AccessMode accessMode = AccessMode::ALIGN1;
  CompressionControl compression = CompressionControl::NONE;
  MaskControl mask = MaskControl::NORMAL;
  NativePredicate predicate = {};
  bool saturate = false;
};

// For the thread's own bookkeeping, which happens once, whichever channels are enabled.
inline constexpr InstructionOptions UNMASKED_SCALAR{.size = 1, .mask = MaskControl::NO_MASK};

// Describes one instruction and encodes it for a platform. The setters chain and may come in any order; one that
// means nothing on the platform does nothing. The fields of an operand that was never given keep the bits of the
// access mode's empty instruction, and so does a size, stride or width that has no code.
class InstructionBuilder {
 public:
  InstructionBuilder(PlatformId platform, NativeOpcode opcode, const InstructionOptions& options = {})
      : platform_(platform), opcode_(opcode), options_(options) {}

  InstructionBuilder& destination(const NativeOperand& operand) { return assign(destination_, operand); }
  InstructionBuilder& source(u32 index, const NativeOperand& operand) {
    return index < MAX_SOURCES ? assign(sources_[index], operand) : *this;
  }

  // Retypes the destination and source 0, for the flow instructions, whose operands the assembler supplies.
  InstructionBuilder& operandType(NativeDataType type);

  InstructionBuilder& options(const InstructionOptions& all) { return assign(options_, all); }
  InstructionBuilder& size(u32 channels) { return assign(options_.size, channels); }
  InstructionBuilder& accessMode(AccessMode mode) { return assign(options_.accessMode, mode); }
  InstructionBuilder& align1() { return accessMode(AccessMode::ALIGN1); }
  InstructionBuilder& align16() { return accessMode(AccessMode::ALIGN16); }
  InstructionBuilder& compression(CompressionControl control) { return assign(options_.compression, control); }
  InstructionBuilder& secondHalf() { return compression(CompressionControl::SECOND_HALF); }
  InstructionBuilder& compressed() { return compression(CompressionControl::COMPRESSED); }
  InstructionBuilder& maskControl(MaskControl control) { return assign(options_.mask, control); }
  InstructionBuilder& noMask() { return maskControl(MaskControl::NO_MASK); }
  InstructionBuilder& sat(bool on = true) { return assign(options_.saturate, on); }
  InstructionBuilder& pred(NativePredicate predicate = isa::onFlag()) { return assign(options_.predicate, predicate); }
  InstructionBuilder& noPred() { return pred({}); }

  // The predicate and the condition share one flag sub-register.
  InstructionBuilder& flag(u32 subRegister) { return assign(options_.predicate.flag, u8{subRegister == 1}); }
  InstructionBuilder& cond(ConditionModifier condition) { return set(isa::field::CONDITION, condition); }
  InstructionBuilder& cond(ConditionModifier condition, u32 subRegister) { return cond(condition).flag(subRegister); }

  InstructionBuilder& noDDClear(bool on = true) { return set(isa::field::NO_DD_CLEAR, on); }
  InstructionBuilder& noDDCheck(bool on = true) { return set(isa::field::NO_DD_CHECK, on); }
  InstructionBuilder& threadControl(ThreadControl control) { return set(isa::field::THREAD_CONTROL, control); }

  // Sends. Platform 8 names the message register in source 0; platforms 3, 4 and 6 have the target in the descriptor.
  InstructionBuilder& messageRegister(u32 number);
  InstructionBuilder& messageTarget(MessageTarget target);
  InstructionBuilder& descriptorType(NativeDataType type) { return set(isa::field::SOURCE[1].type, type); }

  // Platform 8 only. Earlier platforms write the accumulator unasked.
  InstructionBuilder& accWrite(bool on = true) { return setOnP8(isa::field::ACCUMULATOR_WRITE_P8, on); }
  InstructionBuilder& mathFunction(MathFunction function) {
    return setOnP8(isa::field::MATH_FUNCTION_P8, u32(function));
  }
  InstructionBuilder& branchCount(u32 count);
  InstructionBuilder& jumpFieldLow(u32 value) { return setOnP8(isa::field::JUMP, value); }
  InstructionBuilder& jumpFieldHigh(u32 value) { return setOnP8(isa::field::SECOND_JUMP_P8, value); }

  // Any field, over whatever the operands and options put there.
  template <typename T>
  InstructionBuilder& set(Field field, T value) {
    forcedBits_.set(field, value);
    forcedMask_.set(field, ~0u);
    return *this;
  }

  NativeInstruction encode() const;

 private:
  static constexpr u32 MAX_SOURCES = 3;

  template <typename Member, typename Value>
  InstructionBuilder& assign(Member& member, const Value& value) {
    member = value;
    return *this;
  }

  InstructionBuilder& setOnP8(Field field, u32 value) { return isP8() ? set(field, value) : *this; }
  bool isP8() const { return platform_ == PlatformId::P8; }

  void encodeHeader(NativeInstruction& instruction) const;
  NativeInstruction encodeTwoSource() const;
  NativeInstruction encodeThreeSource() const;

  PlatformId platform_;
  NativeOpcode opcode_;
  InstructionOptions options_;
  std::optional<NativeOperand> destination_;
  std::optional<NativeOperand> sources_[MAX_SOURCES];
  NativeInstruction forcedBits_;
  NativeInstruction forcedMask_;
};

}  // namespace norl3d
