#pragma once

#include "norl3d/compiler/il/kinds/pixel_op_instruction.h"
#include "norl3d/compiler/translators/pixel/pixel_frame.h"

namespace norl3d {

// On platform 8 the payload brings each pixel's barycentric coordinates and its w, and the chip clips and tests alpha.
class PixelFrameP8 final : public PixelFrame {
 public:
  using PixelFrame::PixelFrame;

  void buildPrologue();
  // The last of the writes of the last half ends the thread.
  void buildOutputWrites() const;

 private:
  // One render-target write; which of its values count is told by `parts`.
  struct TargetWrite {
    Flags<WriteRtP8> parts;
    u32 target = 0;
    bool isLast = true;
    bool saturatesColor = false;
    PixelValue firstAlpha{};
    Color color{};  // of a clear, only the first: its plane registers
    Color secondColor{};
    PixelValue depth{};
  };

  PixelValue sourceDepth() const override { return aligned(PixelFrame::sourceDepth(), b_.span()); }
  PixelValue clipSpaceW() const override { return aligned(b_.ofPayload(layout().sourceWRegisters), b_.span()); }
  PixelValue positionW() const override;
  PixelValue facingRegister() const override { return b_.header().ofFirstHalf(); }
  void interpolateVarying(const PixelValue& into, const Planes& planes, u32 channel,
                          InterpolationMode mode) const override;
  PixelValue aligned(const PixelValue& value, u32 registers) const;

  void writeColor(TargetWrite write, u32 output) const;
  PixelValue loadFirstAlpha() const;
  void sendDualSourceWrites(TargetWrite write) const;
  void sendWrite(const PixelBuilder& b, const TargetWrite& write, bool mayEndThread) const;

  std::array<PixelValue, PixelCompileLayout::BARYCENTRIC_MODES> barycentrics_{};
};

}  // namespace norl3d
