#pragma once

#include "opengl/hw4/dev/programs/arb_translator.h"

namespace dev {

// Turns the parsed stream of an ARB fragment program into tokens, for the context's draw buffers and clip planes.
class ArbFragmentTranslator final : public ArbProgramTranslator {
 public:
  ArbFragmentTranslator(DevContext& context, ArbFragmentProgramRecord& record, norl3d::FragmentTokenProgram& program);

  u32 translate();

  // Tells the record, and its device object, what the translated program needs.
  void exportProgramInfo() const;

 private:
  struct Limits;
  static const Limits& limitsOf(norl3d::TokenProfile profile);

  TokenOperand mapSourceRegister(const ArbOperand& operand) override;
  TokenOperand mapDestinationRegister(const ArbOperand& operand) override;
  TokenOperand mapAttribute(u32 attribute);
  TokenOperand fogVector();
  TokenOperand mapOutput(u32 output);
  TokenOperand mapExtraTemporary(u32 index);
  void appendResult(const ArbInstruction& in, TokenInstruction& instruction) override;

  void choosePositionSet(std::span<const ArbInstruction> instructions);
  void translateInstruction(ArbInstruction in);
  void translateSample(const ArbInstruction& in);
  TokenOperand heldForComparison(ArbOperation operation, const TokenOperand& given);
  TokenOperand normalizeRectangleCoordinate(const TokenOperand& coordinate, const ProgramTextureUnit& unit);
  void discardIfNegative(const TokenOperand& value);
  void discardBehindPlane(const TokenOperand& distance);
  void emitClipPlaneDiscards();
  void declareInputs();

  DevContext& context_;
  ArbFragmentProgramRecord& record_;
  norl3d::FragmentTokenProgram& fragmentProgram_;
  const Limits& limits_;
  RegisterMap outputs_;
  RegisterMap extraTemporaries_;
  std::optional<u32> positionSet_;  // the coordinate set that carries the position, where the position has no input
  u32 textureInstructionCount_ = 0;
  bool hasFogVector_ = false;
};

// The token operand of a unit's texture. The unit's first use decides the shape with which it is declared.
norl3d::TokenOperand devDeclareTextureResource(norl3d::TokenProgram& program, u32 unit, TextureTarget target);

}  // namespace dev
