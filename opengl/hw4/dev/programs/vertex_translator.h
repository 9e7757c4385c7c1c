#pragma once

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/programs/arb_translator.h"

namespace dev {

// The parameters that a position-invariant program has behind its own: the rows of the transform, then the planes.
struct FixedTransform {
  static constexpr u32 ROWS = 4;

  bool isApplied = false;
  u32 clipPlanes = 0;  // one bit for each plane whose distance the program computes

  static FixedTransform wantedBy(const DevContext& context, const ArbVertexProgramRecord& record);
  u32 parameterCount() const { return isApplied ? ROWS + static_cast<u32>(std::popcount(clipPlanes)) : 0; }
  bool operator==(const FixedTransform&) const = default;
};

// What a translation takes from the context besides the program. The OpenGL layer loads a program when it is given the
// text, so a program whose state has changed since is translated again before the chip runs it.
struct VertexTranslationState {
  FixedTransform transform;
  // The vertices bring edge flags, and the clip kernel reads them from the program's outputs.
  bool passesEdgeFlag = false;

  static VertexTranslationState of(const DevContext& context, const ArbVertexProgramRecord& record);
  bool operator==(const VertexTranslationState&) const = default;
};

// Asked before every draw that runs a program on the chip. Platform 8's vertex fetcher hands the edge flag to the
// clipper itself. Its element is no input of the vertex kernel there, so a program that read it would shift the inputs
// behind it.
inline VertexTranslationState VertexTranslationState::of(const DevContext& context,
                                                         const ArbVertexProgramRecord& record) {
  const bool clipKernelReadsEdgeFlag = context.dev.platform.platformId != norl3d::PlatformId::P8;
  return {.transform = record.isPositionInvariant() ? FixedTransform::wantedBy(context, record) : FixedTransform{},
          .passesEdgeFlag = clipKernelReadsEdgeFlag && (context.gl.attributeMask >> ATTRIBUTE_EDGE_FLAG & 1) != 0};
}

// Turns the parsed stream of an ARB vertex program into tokens.
class ArbVertexTranslator final : public ArbProgramTranslator {
 public:
  ArbVertexTranslator(DevContext& context, ArbVertexProgramRecord& record, const VertexTranslationState& state,
                      norl3d::VertexTokenProgram& program);

  u32 translate();
  void reportNativeCounts() const;

 private:
  TokenOperand mapSourceRegister(const ArbOperand& operand) override;
  TokenOperand mapDestinationRegister(const ArbOperand& operand) override;
  TokenOperand mapAttribute(u32 attribute);
  TokenOperand mapOutput(u32 output);
  TokenOperand mapAddressRegister(u32 index);

  void translateInstruction(ArbInstruction in);
  void translateRelativeMove(const ArbInstruction& in);
  void translateExponential(const ArbInstruction& in);
  void translateLogarithm(const ArbInstruction& in);
  void emitPositionDotProduct(u32 parameter, u32 output, u32 component);
  void emitClipDistances();
  void declareInputs();

  DevContext& context_;
  ArbVertexProgramRecord& record_;
  const FixedTransform transform_;
  const bool passesEdgeFlag_;
  RegisterMap addressRegisters_{1};
  u32 writtenOutputs_ = 0;  // one bit for each register
};

}  // namespace dev
