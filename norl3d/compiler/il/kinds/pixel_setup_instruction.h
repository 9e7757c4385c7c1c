#pragma once

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

// The comments give the sources and, behind the arrow, the destinations. A value has the instruction's span, a set of
// pairs twice that, and anything else one register. Pairs are what `plane` reads: two registers per eight pixels.
enum class PixelSetupOpcode : u8 {
  SIMD32PAYLOADR0,  // coordinate register, header -> the second half's header
  SIMD32PAYLOADR1,  // its own coordinate register, the first half's -> the second half's, completed
  UWX,              // coordinate register -> 16 words
  UWY,
  FX,  // coordinate register -> value
  FY,
  FDELTAX,  // words, coordinate register -> value: the distance from the primitive's origin
  FDELTAY,
  FDELTAXY,                  // x words, y words, coordinate register -> pairs; created with their span
  FWMULTIPLE,                // two values, a multiplier value -> pairs
  FBARYCENTRICINTERPOLATE,   // planes, pairs -> value
  FBARYCENTRICINTERPOLATE2,  // the same with the register's second plane
  BARYCENTRICCOORDINATE,     // planes, pairs -> pairs
  FLINEARINTERPOLATE,        // two values, planes -> value
  FLINEARINTERPOLATE2,
  PIXELFOGLINEAR,  // value, state constants -> value
  PIXELFOGEXP,
  PIXELFOGEXP2,
  APPLYFOG,              // colour value, fog factor value, state constants -> value
  FRONTFACING,           // payload register -> flag
  FANTIALIASALPHA_4BIT,  // coverage register, coordinate register -> value, one scratch register
  FANTIALIASALPHA_8BIT,
  FTOUD,  // value -> value
};

// The work of a pixel kernel that is not the shader's own: coordinates, interpolation, fog and coverage.
class IlPixelSetupInstruction final : public IlInstruction {
 public:
  static bool isKind(IlKind kind) { return kind == IlKind::PIXEL_SETUP; }

  IlPixelSetupInstruction(IlArena& arena, PixelSetupOpcode opcode, u32 width, u32 span);

  PixelSetupOpcode opcode() const { return static_cast<PixelSetupOpcode>(subOpcode()); }

  // The component of the fog colour that APPLYFOG blends with.
  u32 component() const { return component_; }
  void setComponent(u32 component) {
    if (component < CHANNEL_COUNT) component_ = component;
  }

 private:
  void appendKeyFields(ExpressionKey& key) const override;
  Status emit(KernelCodeEmitter& emitter) const override;

  u32 component_ = 0;
};

}  // namespace norl3d
