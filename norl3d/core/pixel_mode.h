#pragma once

#include <array>

#include "platform/types.h"

namespace norl3d {

// The state that decides when depth and stencil are tested and what a pixel kernel must carry for that.
struct PixelConditions {
  bool kills = false;  // by discard, alpha test or chroma key
  bool computesDepth = false;
  bool depthWrite = false;
  bool depthTest = false;
  bool stencilWrite = false;
  bool stencilTest = false;
  bool earlyDepthTest = false;

  constexpr u32 index() const {
    return u32{kills} | u32{computesDepth} << 1 | u32{depthWrite} << 2 | u32{depthTest} << 3 | u32{stencilWrite} << 4 |
           u32{stencilTest} << 5 | u32{earlyDepthTest} << 6;
  }
};

// One entry of the pixel-mode table, which platforms 3 to 8 share.
class PixelMode {
 public:
  constexpr explicit PixelMode(const PixelConditions& conditions) : bits_(TABLE[conditions.index()]) {}

  // Whether depth and stencil are settled before the kernel runs, so that they need no dispatch.
  constexpr bool isPromoted() const { return (bits_ & 0x03) == 0; }
  constexpr bool sourceDepthPresent() const { return (bits_ & 0x04) != 0; }
  constexpr bool sourceDepthToTarget() const { return (bits_ & 0x08) != 0; }
  constexpr bool destinationDepthPresent() const { return (bits_ & 0x10) != 0; }
  constexpr bool destinationStencilPresent() const { return (bits_ & 0x20) != 0; }

 private:
  // clang-format off
  static constexpr std::array<u8, 128> TABLE{
       0,  0, 10, 10, 14, 14, 10, 10, 30, 30, 26, 26, 30, 30, 26, 26,
       0,  0, 10, 10, 14, 14, 10, 10, 30, 30, 26, 26, 30, 30, 26, 26,
      34, 34, 42, 42, 46, 46, 42, 42, 62, 62, 58, 58, 62, 62, 58, 58,
      34, 34, 42, 42, 46, 46, 42, 42, 62, 62, 58, 58, 62, 62, 58, 58,
       0,  0,  0,  0,  0, 13,  9,  9,  0,  0, 26, 26,  0, 13, 26, 26,
       0,  0,  0,  0,  0, 13,  9,  9,  0,  0, 26, 26,  0, 13, 26, 26,
       0,  0,  0,  0,  0, 45, 41, 41,  0,  0, 58, 58,  0, 45, 58, 58,
       0, 34,  0, 42,  0, 46, 42, 42,  0, 62, 58, 58,  0, 62, 58, 58};
  // clang-format on

  u8 bits_;
};

}  // namespace norl3d
