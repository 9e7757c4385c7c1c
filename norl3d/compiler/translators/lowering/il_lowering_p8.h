/*
 * Replaces those parts of the platform 7 lowering for which platform 8 has other instructions. The
 * public overrides are the building blocks, math and structured flow, that shared operations call;
 * the private ones lower whole tokens or send messages. Flow goes through labelled(), sampling
 * through send().
 */
#pragma once

#include <vector>

#include "norl3d/compiler/translators/labelled_flow.h"
#include "norl3d/compiler/translators/lowering/platform_lowerings.h"

namespace norl3d {

// Platform 8 has instructions for math, rounding, minimum and maximum, and flow that names its targets.
class IlLoweringP8 final : public IlLoweringP7 {
 public:
  using IlLoweringP7::IlLoweringP7;

  // Operands may have swizzles and modifiers, as they are copied first. A caller must not keep
  // values of its own in the spare rows used for that.
  void math(const VectorBuilder& b, NodeOpcode opcode, const VectorValue& destination, const VectorValue& first,
            const std::optional<VectorValue>& second = std::nullopt) const override;

  // This and the five flow methods below belong together: ifThen() and ifElse() open with one and
  // close with another, so all must use the same kind of flow.
  void openIf(const VectorFlag& condition) override;
  void lowerElse() override { labelled().beginElse(); }
  void lowerEndIf() override { labelled().endIf(); }
  void lowerLoop() override { labelled().openLoop(); }
  void breakIf(const VectorFlag& condition) override { labelled().breakOut(condition); }
  void lowerEndLoop() override { labelled().closeLoop(); }

 private:
  // il_lowering_p8.cpp
  void multiplyAdd(const VectorBuilder& b, const VectorValue& destination, const VectorValue& first,
                   const VectorValue& second, const VectorValue& addend) const override;
  void lowerRound(Token token, NodeOpcode opcode) const override;
  void lowerMinMax(Token token, CompareCondition keepsFirst) const override;

  bool takesSample(Token token, ResourceDimension dimension) const override;
  VectorValue sendLoad(Token token, const VectorSample& sample) const override;
  VectorValue sendSample(Token token, const VectorSample& sample) const override;
  VectorValue sendGradientSample(Token token, const VectorSample& sample) const override;
  VectorValue sendSizeQuery(Token token, const VectorValue& level) const override;
  void lowerMultisampleQuery(Token token) override;
  // Not const, because it closes its IF with lowerEndIf().
  VectorValue findSamplePosition(Token token, const VectorValue& info);
  VectorValue send(Token token, NodeOpcode opcode, const ResourceShape& shape,
                   std::vector<VectorValue> parameters) const;

  // flow_lowering_p8.cpp
  void lowerFlowToken(Token token) override;
  void lowerConditionalFlow(Token token) override;
  void lowerCompareFlow(Token token) override;
  void lowerCountedLoopBegin(Token token) override;
  void lowerCountedLoopEnd(Token opener) override;
  void lowerConditionLoopBegin(Token token) override;
  // The opener is not needed: the loop closes like any other, without a test at its end.
  void lowerConditionLoopEnd(Token) override { lowerEndLoop(); }
  void lowerSwitch(Token token) override;

  // Each call makes a new object, so one that opens a block is not the one that closes it. Open
  // blocks must be tracked outside it.
  LabelledFlow<VectorBuilder> labelled() const { return {stage_, b_}; }
  // The one of the two forms that goes with the token's source 0. Vertices stay where the test gives `staysIf`.
  void branchOnTest(Token token, bool staysIf, CompareFlowOpcode onFlag, CompareFlowOpcode onValue, u32 label) const;
};

}  // namespace norl3d
