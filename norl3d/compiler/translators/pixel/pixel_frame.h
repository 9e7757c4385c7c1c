#pragma once

#include "norl3d/compiler/translators/pixel/operand_access.h"
#include "norl3d/compiler/translators/pixel/pixel_translator.h"

namespace norl3d {

// The code around a fragment program's main function, as far as all platforms have it in common: before the program
// its inputs are interpolated, and behind it its colours are fogged. Failures go to the list's sticky status.
class PixelFrame {
 public:
  PixelFrame(PixelTranslator& stage, const PixelBuilder& builder)
      : stage_(stage), b_(builder), operands_(stage, builder) {}
  virtual ~PixelFrame() = default;

 protected:
  using Color = std::array<PixelValue, CHANNEL_COUNT>;
  using Planes = PixelCompileLayout::Planes;

  const PixelCompileLayout& layout() const { return b_.layout(); }
  const FragmentTokenProgram& program() const { return stage_.program(); }
  PixelValue coordinates() const { return b_.ofPayload(layout().coordinateRegisters); }
  PixelValue stateConstants() const { return PixelValue::uniform(layout().stateConstantRegister); }

  virtual PixelValue sourceDepth() const { return b_.ofPayload(layout().sourceDepthRegisters); }
  // The fourth channel of the position, which is linear on the screen, and its reciprocal: the w of clip space.
  virtual PixelValue positionW() const { return b_.ofFrame(layout().wRegisters); }
  virtual PixelValue clipSpaceW() const { return b_.ofFrame(layout().reciprocalWRegisters); }
  // The payload register that tells which face of the primitive shows.
  virtual PixelValue facingRegister() const { return coordinates(); }
  // For the modes from PERSPECTIVE to LINEAR_CENTROID.
  virtual void interpolateVarying(const PixelValue& into, const Planes& planes, u32 channel,
                                  InterpolationMode mode) const = 0;

  void interpolateInput(u32 input) const;
  // The fog factor or coordinate, where the vertices bring it.
  void interpolateFogInput() const;
  // Outputs start as (0, 0, 0, 1), temporaries as whatever their registers hold.
  void initProgramRegisters() const;
  // One plane of `planes`, at the point that `pairs` gives for each pixel.
  void evaluatePlane(const PixelValue& into, const Planes& planes, u32 channel, const PixelValue& pairs) const;

  // The values may be the output's own registers or staging slot `slot`. No output at all gives the default colour.
  Color loadColor(std::optional<u32> output, u32 slot) const;
  // The program's, or else the interpolated one.
  PixelValue loadDepth(u32 slot) const;
  // Whether the write must saturate what the two above give.
  bool isUnsaturated(std::optional<u32> output) const { return output && stage_.leavesSaturationToWrite(*output); }
  bool isDepthUnsaturated() const { return stage_.writesDepth() && isUnsaturated(stage_.outputs().depth); }
  PixelValue saturateInto(const PixelValue& into, const PixelValue& value) const;
  // For a write of eight pixels at a time.
  Color splitColor(const Color& color, u32 slot) const;
  // The two plane registers whose constant terms are the colour of a clear.
  PixelValue findClearColor() const;

  // Once for all colours, and then for each.
  void computeFog() const;
  void applyFog(Color& color, u32 output, u32 slot) const;

  PixelTranslator& stage_;
  const PixelBuilder b_;
  const OperandAccess operands_;

 private:
  InterpolationMode resolveMode(DeclarationKind kind, u32 channel, InterpolationMode mode) const;
  void interpolateComponent(const PixelValue& into, u32 input, u32 channel, DeclarationKind kind,
                            InterpolationMode mode) const;
  void interpolatePosition(const PixelValue& into, u32 channel) const;
  void interpolateFrontFacing(const PixelValue& into) const;
  Color makeDefaultColor(u32 slot) const;
  PixelValue loadFogCoordinate() const;
};

}  // namespace norl3d
