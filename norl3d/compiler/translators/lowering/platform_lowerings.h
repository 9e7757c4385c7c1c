#pragma once

#include "norl3d/compiler/translators/lowering/il_lowering.h"

namespace norl3d {

// Platform 3's loops count and test at their top, where no vertex is masked out by a continue.
class IlLoweringP3 final : public IlLowering {
 public:
  using IlLowering::IlLowering;

 private:
  void lowerCountedLoopBegin(Token token) override;
  void lowerCountedLoopEnd(Token) override { lowerEndLoop(); }
  void lowerConditionLoopBegin(Token token) override;
  void lowerConditionLoopEnd(Token) override { lowerEndLoop(); }
  VectorValue sendSizeQuery(Token token, const VectorValue& level) const override;
};

using IlLoweringP46 = IlLowering;

// Platform 7's sampler takes the level, the reference and the gradients in registers of their own.
class IlLoweringP7 : public IlLoweringP46 {
 public:
  using IlLoweringP46::IlLoweringP46;

 protected:
  bool takesSample(Token token, ResourceDimension dimension) const override;
  ChannelMask projectedChannels(ResourceDimension dimension) const override;
  VectorValue sendLoad(Token token, const VectorSample& sample) const override;
  VectorValue sendSample(Token token, const VectorSample& sample) const override;
  VectorValue sendGradientSample(Token token, const VectorSample& sample) const override;
  VectorValue sendSizeQuery(Token token, const VectorValue& level) const override;
};

}  // namespace norl3d
