#pragma once

#include "norl3d/compiler/translators/lowering/il_lowering.h"
#include "norl3d/tokens/usage_set.h"

namespace norl3d {

struct OutputChannel {
  u32 output;
  u32 channel;
};

std::optional<OutputChannel> findLastChannel(const OutputUsageSet& outputs, DeclarationKind kind);

// The clipper does not tell clip distances from cull distances.
inline ChannelMask distanceChannelsOf(const Declaration& output) {
  return output.channelsOf(DeclarationKind::CLIP_DISTANCE) | output.channelsOf(DeclarationKind::CULL_DISTANCE);
}

// Every vertex header has these. Platform 8 adds two for a program with clip or cull distances.
constexpr u32 BASIC_HEADER_ROWS = 2;
constexpr u32 DISTANCE_ROWS = 2;
u32 vertexHeaderRowsP8(const TokenProgram& program);

// What the vertex and geometry translators share: a lowering for the function being translated, to which they hand
// their instructions and with which they write their frames, and the parts of a vertex that both make alike.
class LoweringTranslator : public StageTranslator {
 public:
  LoweringTranslator(const FeatureWords& features, PlatformId platform, u32 executionWidth, VertexPayloadLayout& layout,
                     const TokenProgram* program)
      : StageTranslator(features, platform, executionWidth, layout, program), layout_(layout) {}

  Status translateFunction(const ProgramFunction& function, IlInstructionList& list) override;

 protected:
  // In w of the vertex header's first row, above the bits of the clip distances.
  static constexpr u32 NEGATIVE_W_BIT = 1 << 7;

  // Failures go to the list's sticky status.
  virtual void emitPrologue() = 0;
  virtual void emitEpilogue() = 0;
  virtual void lowerInstruction(const TokenInstruction& token, const TokenInstruction& opener) {
    lowering_->translateInstruction(token, opener);
  }

  Status startList(IlInstructionList& list);
  IlLowering& lowering() const { return *lowering_; }
  const VectorBuilder& builder() const { return lowering_->builder(); }
  VectorOperands operands() const { return lowering_->operands(); }

  // Gives the registers that the table has numbered the value (0, 0, 0, 1).
  void setDefaults(const LayoutTable<>& registers) const;
  // Makes the second header row the position divided by w, and 1 / w. Both rows must have been cleared.
  void emitPosition(const VectorValue& position, const VectorValue& headerRow0, const VectorValue& headerRow1) const;

 private:
  Status buildMainPrologue(IlInstructionList& list) final;
  Status buildMainEpilogue(IlInstructionList& list) final;
  Status translateInstruction(const TokenInstruction& token, const TokenInstruction& opener,
                              IlInstructionList& list) final;

  const VertexPayloadLayout& layout_;
  std::unique_ptr<IlLowering> lowering_;
};

}  // namespace norl3d
