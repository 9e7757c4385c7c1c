#pragma once

#include "norl3d/compiler/il/translator.h"
#include "norl3d/compiler/translators/pixel/pixel_builder.h"
#include "norl3d/tokens/token_instruction.h"

namespace norl3d {

// Moves single channels between the operands of token instructions and the values that IL computes on. Temporary
// arrays, indexed outputs and most indexed inputs live in scratch memory, a row for each register of a channel.
class OperandAccess {
 public:
  OperandAccess(Translator& stage, const PixelBuilder& builder) : stage_(stage), b_(builder) {}

  // Channel `channel` of source `slot`, after its swizzle and with its modifiers. It is the operand's own register or
  // staging value (slot, channel), so the caller must not write to it, and must store no result before its last read.
  PixelValue fetchSourceComponent(const TokenInstruction& token, u32 slot, u32 channel) const;

  // A channel of the predicate register, after the swizzle; the predicate of an instruction may also be inverted.
  PixelFlag flagSource(const TokenRegister& source, u32 channel) const;
  PixelFlag predicateFlag(const TokenInstruction& token, u32 channel) const;

  void readDestinationComponent(const TokenOperand& destination, u32 channel, const PixelValue& into) const;
  // A channel of the predicate register holds where `value` is not zero.
  void writeDestinationComponent(const TokenOperand& destination, u32 channel, const PixelValue& value) const;
  // For a compare, whose flag is the result.
  void storePredicate(u32 channel, const PixelFlag& flag) const;

  // For the frame, whose code runs for all pixels alike. An output that is not in a register is read into `spare`.
  PixelValue loadOutput(u32 output, u32 channel, const PixelValue& spare) const;
  void storeOutput(u32 output, u32 channel, const PixelValue& value) const;
  void storeInput(u32 input, u32 channel, const PixelValue& value) const;

 private:
  // One channel in scratch memory. The inputs are written only before anything reads them, and need no area.
  struct ScratchPlace {
    std::optional<ScratchArea> area;
    u32 row;
    const TokenRegister* address = nullptr;
  };

  const PixelCompileLayout& layout() const { return b_.layout(); }
  u32 rowsPerChannel() const { return layout().halfCount * layout().span; }
  u32 rowOf(u32 firstRow, u32 element, u32 channel) const {
    return firstRow + (element * CHANNEL_COUNT + channel) * rowsPerChannel();
  }
  u32 inOffsetUnits(u32 bytes) const { return bytes / stage_.platformUnitSize(AccessUnit::DWORD); }

  std::optional<ScratchPlace> findInScratch(const TokenOperand& operand, u32 channel) const;
  PixelValue registerOf(const TokenOperand& operand, u32 channel) const;
  PixelValue load(const TokenOperand& operand, u32 channel, const PixelValue& spare) const;
  PixelValue loadSource(const TokenOperand& source, u32 channel, const PixelValue& spare) const;

  PixelValue loadIndexValue(const TokenRegister& address) const;
  void loadConstant(const TokenOperand& source, u32 channel, const PixelValue& into) const;
  void lookUpInput(const TokenOperand& source, u32 channel, const PixelValue& into) const;

  void computeLaneOffsets(const PixelValue& offsets, u32 laneStride) const;
  void computeScratchOffsets(const ScratchPlace& place, const PixelValue& offsets) const;
  void addressRows(PixelInstructions access, u32 row) const;
  void readScratch(const ScratchPlace& place, const PixelValue& into) const;
  void writeScratch(const ScratchPlace& place, const PixelValue& value, const PixelValue& offsets) const;
  void writeScratchRows(u32 row, const PixelValue& value) const;

  Translator& stage_;
  PixelBuilder b_;
};

}  // namespace norl3d
