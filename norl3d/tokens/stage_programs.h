#pragma once

#include <array>

#include "norl3d/core/topology.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

class VertexTokenProgram final : public TokenProgram {
 public:
  explicit VertexTokenProgram(TokenProfile profile) : TokenProgram(ShaderStage::VERTEX, profile) {}
  Status init();

 private:
  bool isWithinLimits() const override;
};

class GeometryTokenProgram final : public TokenProgram {
 public:
  static constexpr u32 OUTPUT_CAPACITY = 32;

  explicit GeometryTokenProgram(TokenProfile profile) : TokenProgram(ShaderStage::GEOMETRY, profile) {}
  Status init();

  void setInputPrimitive(InputPrimitive primitive) { inputPrimitive_ = primitive; }
  void setOutputTopology(Topology topology) { outputTopology_ = topology; }
  void setMaxOutputVertices(u32 count) { maxOutputVertices_ = count; }
  void setInternal(bool internal) { internal_ = internal; }
  void declarePrimitiveIdInput() { declarations_.facts.usesPrimitiveId = true; }

  InputPrimitive getInputPrimitive() const { return inputPrimitive_; }
  Topology getOutputTopology() const { return outputTopology_; }
  u32 getMaxOutputVertices() const { return maxOutputVertices_; }
  bool isInternal() const { return internal_; }  // written by the driver, not by an application

  // A register chooses the input vertex somewhere.
  bool usesIndirectInput() const { return usesIndirectInput_; }
  // The program writes the viewport index and emits triangle strips. Known after finish().
  bool emitsViewportIndexInStrips() const { return emitsViewportIndexInStrips_; }

  void finish() override;

 private:
  bool isWithinLimits() const override;
  void scanInstruction(const TokenInstruction& instruction) override;

  InputPrimitive inputPrimitive_ = InputPrimitive::POINT;
  Topology outputTopology_ = Topology::POINT_LIST;
  u32 maxOutputVertices_ = 0;
  bool internal_ = false;
  bool usesIndirectInput_ = false;
  bool emitsViewportIndexInStrips_ = false;
};

class FragmentTokenProgram final : public TokenProgram {
 public:
  static constexpr u32 INPUT_CAPACITY = 32;
  static constexpr u32 COLOR_TARGET_COUNT = 8;
  static constexpr u32 OUTPUT_CAPACITY = COLOR_TARGET_COUNT + 1;  // and depth

  explicit FragmentTokenProgram(TokenProfile profile) : TokenProgram(ShaderStage::FRAGMENT, profile) {}
  Status init() { return initUsageSets(INPUT_CAPACITY, OUTPUT_CAPACITY); }

  // Kinds that never reach a fragment are ignored, as are outputs other than colour and depth.
  void declareInput(u32 index, DeclarationKind kind, u32 semantic, u32 mask, InterpolationMode mode);
  void declareInputComponents(u32 index, DeclarationKind kind, u32 mask) override;
  void declareOutput(u32 index, DeclarationKind kind, u32 semantic, u32 mask) override;

  bool writesDepth() const { return declarations_.facts.writesDepth; }
  bool usesDiscard() const { return usesDiscard_; }
  bool hasPositionInput() const { return declarations_.facts.hasPositionInput; }

  // Whether an input of the group leaves its interpolation to the API's shade mode for that group.
  bool hasShadedColorInputs() const { return declarations_.facts.hasShadedColorInputs; }
  bool hasShadedFogInputs() const { return declarations_.facts.hasShadedFogInputs; }
  bool hasShadedTexCoordInputs() const { return declarations_.facts.hasShadedTexCoordInputs; }

  // Known after finish().
  u32 getColorOutputCount() const { return colorOutputCount_; }
  bool isColorOutput(u32 output) const { return output < OUTPUT_CAPACITY && outputFacts_[output].isColor; }
  u32 getOutputTarget(u32 output) const { return output < OUTPUT_CAPACITY ? outputFacts_[output].target : 0; }
  // The program has no flow control, and its last write to the output is a move that saturates all four channels.
  bool isOutputPlainCopy(u32 output) const { return output < OUTPUT_CAPACITY && outputFacts_[output].isPlainCopy; }

  void finish() override;

 private:
  struct OutputFacts {
    bool isColor = false;
    bool isPlainCopy = false;
    u8 target = 0;
  };

  bool isWithinLimits() const override { return getProfile() <= PROFILE_EXTENDED; }
  void scanInstruction(const TokenInstruction& instruction) override;
  void noteShadedInput(DeclarationKind kind, u32 mask);
  void noteOutputWrite(const TokenInstruction& instruction, const TokenOperand& destination);

  std::array<OutputFacts, OUTPUT_CAPACITY> outputFacts_;
  u32 colorOutputCount_ = 0;
  bool usesDiscard_ = false;
};

inline Status createVertexTokenProgram(TokenProfile profile, RefPtr<VertexTokenProgram>& out) {
  return createObject<VertexTokenProgram>(out, profile);
}
inline Status createGeometryTokenProgram(TokenProfile profile, RefPtr<GeometryTokenProgram>& out) {
  return createObject<GeometryTokenProgram>(out, profile);
}
inline Status createFragmentTokenProgram(TokenProfile profile, RefPtr<FragmentTokenProgram>& out) {
  return createObject<FragmentTokenProgram>(out, profile);
}

}  // namespace norl3d
