#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "testkit/threads/setup_thread.h"

namespace testkit {

// What the pixel unit's state says about the threads of one width. `dispatchGrfStart` is the unit's own, for 16 pixels;
// platform 8 has one for each width.
struct PixelDispatch : UnitDispatch {
  u32 width = 16;
  // What the payload brings besides the coordinates. Stencil values and coverage share a register.
  bool sourceDepth = false;
  bool stencil = false;
  bool antialias = false;
  bool destinationDepth = false;

  // Platform 8. A centroid or a sample lies at the centre of its pixel.
  u32 barycentricModes = 0;
  bool sourceW = false;
};

// Where the chip starts a thread of this width in a kernel that has one entry point for several widths.
u32 followDispatchPrologue(std::span<const u8> kernel, u32 width);

// A primitive as the pixel unit gets it. The origin is its first corner, measured so that a pixel's centre has whole
// coordinates.
struct PixelPrimitive {
  std::vector<AttributePlane> entry;
  float originX = 0;
  float originY = 0;
  bool backFacing = false;
};

struct PixelSample {
  bool covered = true;  // the others are shaded too, for their neighbours' derivatives
  float sourceDepth = 0;
  float destinationDepth = 0;
  u8 coverage = 0xFF;  // of a smooth line; platform 3 keeps the upper four bits

  // Platform 8, where a plane is evaluated at one of these two points.
  std::array<float, 2> perspective{};
  std::array<float, 2> linear{};
  float sourceW = 1;  // of clip space
};

// Two by two pixels: top left, top right, bottom left, bottom right.
struct PixelBlock {
  static constexpr u32 SIZE = 4;

  u16 x = 0;
  u16 y = 0;
  std::array<PixelSample, SIZE> pixels{};
};

// What the render-target writes of a thread carry for one pixel. A channel that was sent unwritten is not defined.
struct ShadedPixel {
  bool alive = false;                 // covered, and not discarded
  std::map<u32, ShaderValue> colors;  // by binding-table index
  std::optional<ShaderValue> secondColor;
  std::optional<float> firstAlpha;  // platform 8: comes with every target but the first
  std::optional<float> sourceDepth;
  std::optional<float> destinationDepth;
  std::optional<u8> coverage;  // if the kernel leaves it to the blender
};

// The pixel unit of platforms 3 to 8 with the code of one width.
class PixelUnit {
 public:
  // Gives a thread its surfaces and textures.
  using Binder = std::function<void(Executor&)>;

  // `code` starts at the width's first instruction.
  PixelUnit(norl3d::PlatformId platform, std::span<const u8> code, PixelDispatch dispatch)
      : code_(platform, code), dispatch_(std::move(dispatch)) {}

  const KernelCode& code() const { return code_; }
  u32 width() const { return dispatch_.width; }

  // Runs as many threads as the blocks need, and gives four pixels for each block. It is a KernelFault unless every
  // thread writes each of its pixels once to each target, the last target marked as such.
  std::vector<ShadedPixel> run(const PixelPrimitive& primitive, std::span<const PixelBlock> blocks,
                               const Binder& bind) const;

 private:
  KernelCode code_;
  PixelDispatch dispatch_;
};

}  // namespace testkit
