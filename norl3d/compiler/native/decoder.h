#pragma once

#include "norl3d/compiler/native/instruction.h"
#include "norl3d/compiler/native/operand.h"

namespace norl3d {

// Reads a full instruction back into the terms that the assembler takes, whatever its platform and format.
class InstructionDecoder {
 public:
  InstructionDecoder(PlatformId platform, const NativeInstruction& instruction)
      : platform_(platform), instruction_(instruction) {}

  PlatformId platform() const { return platform_; }
  const NativeInstruction& instruction() const { return instruction_; }
  bool usesPlatform8Encoding() const { return platform_ == PlatformId::P8; }
  bool isThreeSource() const { return usesPlatform8Encoding() && getOpcode() == NativeOpcode::MAD; }

  NativeOpcode getOpcode() const { return instruction_.opcode(); }
  AccessMode getAccessMode() const { return instruction_.get<AccessMode>(isa::field::ACCESS_MODE); }
  bool isAlign16() const { return getAccessMode() == AccessMode::ALIGN16; }

  // In channels; the two invalid codes give more than isa::MAX_EXEC_SIZE.
  u32 getExecSize() const { return 1u << instruction_.get(isa::field::EXEC_SIZE); }

  CompressionControl getCompressionControl() const {
    return instruction_.get<CompressionControl>(isa::field::COMPRESSION);
  }
  ThreadControl getThreadControl() const { return instruction_.get<ThreadControl>(isa::field::THREAD_CONTROL); }
  MaskControl getMaskControl() const;
  bool getSaturate() const { return instruction_.get<bool>(isa::field::SATURATE); }
  bool getAccumulatorWriteControl() const {
    return usesPlatform8Encoding() && instruction_.get<bool>(isa::field::ACCUMULATOR_WRITE_P8);
  }

  // The flag sub-register is given even without a predicate, since the condition uses it too.
  NativePredicate getPredicate() const;

  // None for a send and for math, which use the field for something else.
  ConditionModifier getConditionalModifier() const;
  MathFunction getMathFunction() const { return instruction_.get<MathFunction>(isa::field::MATH_FUNCTION_P8); }

  u32 getMessageRegister() const;
  MessageTarget getMessageTarget() const;
  u32 getDescriptor() const { return instruction_.get(isa::field::DESCRIPTOR); }
  bool getEndOfThread() const { return instruction_.get<bool>(isa::field::END_OF_THREAD); }

  // 0 for an unknown opcode. An immediate source 0 is the only source.
  u32 getSourceCount() const;

  // A message register's number still has isa::MRF_COMPR4 in it. Address offsets are in bytes, and the chip adds them
  // to the address unsigned. An Align16 region is <v;4,1>, and a replicated source of a mad is <0;1,0>. Beyond the
  // format's sources lies the null register.
  NativeOperand getDestination() const;
  NativeOperand getSource(u32 index) const;

  // An add to the instruction pointer, which jumps by source 1 in bytes from itself.
  bool isAddToIp() const;

  // Whether an Align1 source reads past the end of the register in which it starts; true if its region is invalid.
  bool sourceRegionTouchesRegister(u32 index) const;

 private:
  i16 byteOffset(bool indirect, Field address, Field address16, Field subRegister, Field subRegister16) const;
  NativeRegion region(const isa::field::SourceFields& fields) const;
  NativeOperand threeSourceDestination() const;
  NativeOperand threeSourceSource(const isa::field::ThreeSourceFields& fields) const;

  PlatformId platform_;
  NativeInstruction instruction_;
};

}  // namespace norl3d
