#pragma once

#include "norl3d/compiler/il/kinds/pixel_op_instruction.h"
#include "norl3d/compiler/translators/pixel/pixel_frame.h"

namespace norl3d {

// On platforms 3 to 7 the payload brings only the pixels' coordinates and the setup stage's planes. The kernel
// interpolates by itself, clips against the user's planes, and tests alpha where the colour calculator cannot.
class PixelFrameP3467 final : public PixelFrame {
 public:
  PixelFrameP3467(PixelTranslator& stage, const PixelBuilder& builder, const PsKernelKey& key)
      : PixelFrame(stage, builder), key_(key) {}

  void buildPrologue() const;
  // The last of the writes ends the thread.
  void buildOutputWrites() const;

 private:
  // One render-target write; which of its values count is told by `parts`.
  struct TargetWrite {
    Flags<WriteRt> parts;
    u32 target = 0;
    bool isLastTarget = true;
    bool saturatesColor = false;
    Color color{};  // of a clear, only the first: its plane registers
    Color secondColor{};
    PixelValue sourceDepth{};
    PixelValue destinationDepth{};
  };

  bool isP3() const { return stage_.platform() == PlatformId::P3; }
  PixelValue deltaPairs() const { return b_.ofFrame(layout().deltaXYRegisters); }

  // pixel_prologue_p3467.cpp
  void alignDepthPairs(const PixelValue& depth) const;
  void computePixelDeltas() const;
  void interpolateW() const;
  void setupBarycentrics() const;
  void interpolateInputs() const;
  void interpolateOnScreen(const PixelValue& into, const Planes& planes, u32 channel) const;
  void interpolateVarying(const PixelValue& into, const Planes& planes, u32 channel,
                          InterpolationMode mode) const override;
  void discardClippedPixels() const;
  void computeEdgeGrowth(const PixelValue& into, const Planes& planes, u32 channel) const;

  // pixel_epilogue_p3467.cpp
  Flags<WriteRt> chooseWriteParts(bool hasColor) const;
  void writeTarget(TargetWrite write, std::optional<u32> output) const;
  void applyAntialiasAlpha(Color& color, bool isUnsaturated) const;
  void alphaTest(const PixelValue& alpha) const;
  void sendDualSourceWrites(TargetWrite write) const;
  void sendWrite(const PixelBuilder& b, const TargetWrite& write, bool mayEndThread) const;

  const PsKernelKey& key_;
};

}  // namespace norl3d
