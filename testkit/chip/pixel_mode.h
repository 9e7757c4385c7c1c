#pragma once

#include "platform/types.h"

namespace testkit {

// What the pixel unit and the depth and stencil state say of a draw's pixels, which decides what the payload of a
// pixel thread brings besides its attributes and when the depth and stencil tests run.
struct PixelConditions {
  bool kills, computesDepth, depthWrite, depthTest, stencilWrite, stencilTest, earlyDepthTest;
};

// The pixel-mode table of the depth and stencil state. Bit 0 of an index is set when pixels may be killed, then come
// computed depth, depth write, depth test, stencil write, stencil test and the early depth test.
class PixelMode {
 public:
  explicit PixelMode(const PixelConditions& c)
      : entry_(TABLE[u32{c.kills} | u32{c.computesDepth} << 1 | u32{c.depthWrite} << 2 | u32{c.depthTest} << 3 |
                     u32{c.stencilWrite} << 4 | u32{c.stencilTest} << 5 | u32{c.earlyDepthTest} << 6]) {}

  // Whether depth and stencil are settled before the kernel runs, so that they need no dispatch. What the kernel then
  // discards, or the alpha test after it, has already been tested and written.
  bool isSettledEarly() const { return (entry_ & DISPATCH) == 0; }
  bool hasSourceDepth() const { return entry_ & SOURCE_DEPTH; }
  bool hasDestinationDepth() const { return entry_ & DESTINATION_DEPTH; }
  bool hasStencil() const { return entry_ & STENCIL; }

 private:
  static constexpr u32 DISPATCH = 0x03, SOURCE_DEPTH = 0x04, DESTINATION_DEPTH = 0x10, STENCIL = 0x20;
  // clang-format off
  static constexpr u8 TABLE[128] = {
       0,  0, 10, 10, 14, 14, 10, 10, 30, 30, 26, 26, 30, 30, 26, 26,
       0,  0, 10, 10, 14, 14, 10, 10, 30, 30, 26, 26, 30, 30, 26, 26,
      34, 34, 42, 42, 46, 46, 42, 42, 62, 62, 58, 58, 62, 62, 58, 58,
      34, 34, 42, 42, 46, 46, 42, 42, 62, 62, 58, 58, 62, 62, 58, 58,
       0,  0,  0,  0,  0, 13,  9,  9,  0,  0, 26, 26,  0, 13, 26, 26,
       0,  0,  0,  0,  0, 13,  9,  9,  0,  0, 26, 26,  0, 13, 26, 26,
       0,  0,  0,  0,  0, 45, 41, 41,  0,  0, 58, 58,  0, 45, 58, 58,
       0, 34,  0, 42,  0, 46, 42, 42,  0, 62, 58, 58,  0, 62, 58, 58};
  // clang-format on

  u8 entry_;
};

// How the pixel unit orders the depth and stencil tests around its kernel, and whose depth they take.
struct PixelControl {
  bool testsEarly = false;     // before the kernel's discard and the alpha test, which then undo none of their writes
  bool computesDepth = false;  // the kernel's depth takes the place of the rasterised one

  // Pixels are counted at the depth test, which then waits for the kernel.
  static PixelControl of(const PixelConditions& conditions, bool countsPixels) {
    const bool countsLate = countsPixels && conditions.kills;
    return {PixelMode(conditions).isSettledEarly() && !countsLate, conditions.computesDepth};
  }
};

}  // namespace testkit
