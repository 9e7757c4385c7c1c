#pragma once

#include "norl3d/compiler/il/translator.h"
#include "norl3d/compiler/translators/lowering/vector_builder.h"
#include "norl3d/tokens/token_instruction.h"

namespace norl3d {

// Brings the operands of a vertex or geometry program's instructions into staging rows and back, from wherever they
// live: registers, scratch memory or constant buffers. Addresses are worked out in the address row.
class VectorOperands {
 public:
  VectorOperands(Translator& stage, const VectorBuilder& builder, bool insideConditional = false)
      : stage_(stage), b_(builder), insideConditional_(insideConditional) {}

  // Leaves source `slot` in the attribute row of that number, and returns the row with what is still to be applied of
  // the swizzle and the modifiers. An immediate is valid only in `channels`.
  VectorValue loadSource(const TokenInstruction& token, u32 slot, ChannelMask channels = MASK_XYZW) const;
  // The value that a destination has now.
  void loadDestination(const TokenOperand& destination, const VectorValue& into) const;
  // Writes all four channels.
  void storeDestination(const TokenOperand& destination, const VectorValue& value) const;

  VectorFlag predicateRegister() const { return {b_.layout().predicateRegister}; }
  // Into flag 0, which is returned with the operand's swizzle and inversion.
  VectorFlag copyPredicate(const TokenRegister& predicate) const;

  // For the frame around a program.
  VectorValue loadOutput(u32 output, const VectorValue& into) const;
  void storeOutput(u32 output, const VectorValue& value) const;

  // Rows of scratch memory. An `offset` is added at run time; it holds rowStride() for each row.
  u32 rowStride() const;
  void readScratch(const VectorValue& into, u32 row, const std::optional<VectorValue>& offset,
                   std::optional<ScratchArea> area) const;
  void writeScratchRow(u32 row, const VectorValue& value) const;

 private:
  void load(const TokenOperand& operand, const VectorValue& into) const;
  void loadInput(const TokenOperand& source, const VectorValue& into) const;
  void loadConstant(const TokenOperand& source, const VectorValue& into) const;
  void loadPushedConstant(u32 index, const VectorValue& into) const;
  void loadImmediate(const TokenOperand& source, ChannelMask channels, const VectorValue& into) const;

  // The address register's value times `scale`, in all channels of `into`; nothing without an address.
  std::optional<VectorValue> loadAddress(const std::optional<TokenRegister>& address, u32 scale,
                                         const VectorValue& into) const;

  // Where a temporary or an output lives.
  struct Home {
    u32 reg = 0;
    std::optional<ScratchArea> area;
    u32 row = 0;
  };
  Home homeOf(const TokenOperand& operand) const;

  Translator& stage_;
  const VectorBuilder b_;
  const bool insideConditional_;
};

}  // namespace norl3d
