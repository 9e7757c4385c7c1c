#pragma once

#include "norl3d/compiler/il/payload_layout.h"
#include "norl3d/core/shader_enums.h"

namespace norl3d {

// The registers of a pixel compile. A dispatch is one half of 8 or 16 pixels, or two halves of 16; within a half one
// component of a value takes `span` registers, one per group of eight pixels.
class PixelCompileLayout : public PayloadLayout {
 public:
  static constexpr u32 MAX_HALVES = 2;
  static constexpr u32 COMPONENTS = 4;
  static constexpr u32 MAX_INPUTS = 32;
  static constexpr u32 CLIP_PLANE_SETS = 2;
  static constexpr u32 BARYCENTRIC_MODES = 6;
  static constexpr u32 SOURCE_SLOTS = 9;
  static constexpr u32 DESTINATION_SLOTS = 2;
  static constexpr u32 FLAG_SLOTS = 2;
  static constexpr u32 LOOKUP_TABLE_REGISTERS = 2;
  static constexpr u32 LOOKUP_TABLE_INPUTS = 16;

  // A whole value: (component, half, group).
  using ValueBlock = RegisterBlock<3>;

  // The plane equations of four components, which the setup stage delivers two to a register.
  struct Planes {
    u32 xy = 0;
    u32 zw = 0;
    constexpr u32 operator()(u32 component) const { return component < 2 ? xy : component < COMPONENTS ? zw : 0; }
  };

  PixelCompileLayout(u32 halves, u32 valueSpan, const LayoutCounts& counts);

  Planes takePlanes() { return {takePayloadRegister(), takePayloadRegister()}; }
  ValueBlock nextValue() { return nextBlock(COMPONENTS, halfCount, span); }
  u32 scratchRowsPerValue() const { return COMPONENTS * halfCount * span; }
  // Else inputs that the program indexes, up to `highest`, are copied to scratch memory.
  bool indexesInputsInRegisters(u32 highest) const { return span == 1 && highest < LOOKUP_TABLE_INPUTS; }

  // Numbers the registers through which the translator stages every token instruction.
  void numberStagingRegisters();

  // Platform 8 runs the two halves of a program with flow control one after the other through the same code: from here
  // on there is one half, and `fixedHalfIndex` says whose payload it reads.
  void enterSingleHalfMode() {
    fixedHalf = true;
    halfCount = 1;
  }
  u32 getEffectiveHalf(u32 half) const { return fixedHalf ? fixedHalfIndex : half; }
  bool isLastHalf(u32 half) const { return getEffectiveHalf(half) + 1 == (fixedHalf ? MAX_HALVES : halfCount); }
  u32 halfHeaderRegister(u32 half) const;

  u32 halfCount;
  bool fixedHalf = false;
  u32 fixedHalfIndex = 0;

  // The payload, by half; the blocks are indexed by group.
  LayoutTable<> coordinateRegisters{MAX_HALVES};
  LayoutTable<RegisterBlock<1>> sourceDepthRegisters{MAX_HALVES};
  LayoutTable<> stencilAlphaRegisters{MAX_HALVES};  // the stencil values and the antialias coverage
  LayoutTable<RegisterBlock<1>> destinationDepthRegisters{MAX_HALVES};
  LayoutTable<RegisterBlock<1>> sourceWRegisters{MAX_HALVES};  // platform 8

  // Platform 8 delivers the barycentric coordinates, 2 x span registers per mode and half. Its modes are the
  // centre, the centroid and the sample, first with perspective and then without.
  static constexpr u32 barycentricModeOf(InterpolationMode mode) {
    const bool atCentroid =
        mode == InterpolationMode::PERSPECTIVE_CENTROID || mode == InterpolationMode::LINEAR_CENTROID;
    return (mode >= InterpolationMode::LINEAR ? BARYCENTRIC_MODES / 2 : 0) + atCentroid;
  }
  RegisterBlock<1> barycentricRegisters(u32 mode, u32 half) const;
  void takeBarycentricRegisters(u32 mode, u32 half);

  // Pushed by the driver.
  u32 yFlipRegister = 0;
  u32 stateConstantRegister = 0;  // the fog colour and parameters, the alpha reference

  // Delivered by the setup stage.
  u32 positionPlaneRegister = 0;  // the planes of z and w; an input that is the position has no others
  Planes barycentricPlanes;       // components 0 and 1 the perspective pair, 2 and 3 the linear pair
  LayoutTable<Planes> clipPlanes{CLIP_PLANE_SETS};
  LayoutTable<Planes> inputPlanes{MAX_INPUTS};

  // Computed by the prologue: (half, group).
  u32 secondHalfHeaderRegister = 0;
  RegisterBlock<2> deltaXRegisters;
  RegisterBlock<2> deltaYRegisters;
  RegisterBlock<2> wRegisters;
  RegisterBlock<2> reciprocalWRegisters;
  RegisterBlock<2> fogRegisters;

  // The same in the form that `plane` reads, two registers per group: (half, register).
  RegisterBlock<2> deltaXYRegisters;
  RegisterBlock<2> linearCoordinateRegisters;
  RegisterBlock<2> perspectiveCoordinateRegisters;

  RegisterBlock<4> sourceStaging;         // (slot, component, half, group)
  RegisterBlock<4> destinationStaging;    // (slot, component, half, group)
  RegisterBlock<2> flagStaging;           // (slot, half)
  RegisterBlock<2> addressStaging;        // (half, group)
  RegisterBlock<3> lookupTableRegisters;  // (register, half, group): the table through which inputs are indexed

  // The token program's own registers.
  LayoutTable<ValueBlock> temporaryRegisters;
  LayoutTable<ValueBlock> inputRegisters;
  LayoutTable<ValueBlock> outputRegisters;
  RegisterBlock<2> flagRegisters;  // (component, half)

 private:
  LayoutTable<RegisterBlock<1>> barycentricRegisters_{BARYCENTRIC_MODES * MAX_HALVES};
};

}  // namespace norl3d
