#pragma once

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/programs/arb_translator.h"
#include "opengl/hw4/dev/programs/clip_routing.h"

namespace dev {

// What a fragment translation takes from the context besides the program: the draw buffers that the colour result
// goes to, and the planes that it discards by. Contexts that share a program may differ in both.
struct FragmentTranslationState {
  u32 drawBufferCount = 0;
  ClipRouting routing = ClipRouting::NONE;
  u32 clipPlanes = 0;  // the active planes, while the distances have a route

  static FragmentTranslationState of(const DevContext& context);
  // Whether the context still has this state. Asked at each selection of the program, where most contexts have no
  // plane on.
  bool holdsIn(const DevContext& context) const;
  bool operator==(const FragmentTranslationState&) const = default;
};

inline bool FragmentTranslationState::holdsIn(const DevContext& context) const {
  if (context.gl.enabledClipPlanes != 0) return *this == of(context);
  return drawBufferCount == context.gl.drawBufferCount && routing == ClipRouting::NONE;
}

// Turns the parsed stream of an ARB fragment program into tokens, for the given draw buffers and clip planes.
class ArbFragmentTranslator final : public ArbProgramTranslator {
 public:
  ArbFragmentTranslator(DevContext& context, ArbFragmentProgramRecord& record, const FragmentTranslationState& state,
                        norl3d::FragmentTokenProgram& program);

  u32 translate();

  // Tells the record, and its device object, what the translated program needs and the state that it was made for.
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
  const FragmentTranslationState state_;
  norl3d::FragmentTokenProgram& fragmentProgram_;
  const Limits& limits_;
  RegisterMap outputs_;
  RegisterMap extraTemporaries_;
  std::optional<u32> positionSet_;  // the coordinate set that carries the position, where the position has no input
  u32 textureInstructionCount_ = 0;
  u32 colorOutputCount_ = 0;
  bool hasFogVector_ = false;
};

// The token operand of a unit's texture. The unit's first use decides the shape with which it is declared.
norl3d::TokenOperand devDeclareTextureResource(norl3d::TokenProgram& program, u32 unit, TextureTarget target);

}  // namespace dev
