#pragma once

#include "norl3d/core/platform_desc.h"
#include "norl3d/core/surface_format.h"
#include "platform/types.h"

namespace norl3d {

// The chip's code for a format, as written into surface, vertex-element and depth-buffer state. A value that is no
// format gets the code of SurfaceFormat::UNKNOWN.
u32 hardwareFormatCode(SurfaceFormat format);

enum class FormatCap : u32 {
  SAMPLED = 1u << 0,
  FILTERED = 1u << 1,
  RENDER_TARGET = 1u << 4,
  BLENDED = 1u << 5,
  VERTEX_ELEMENT = 1u << 6,
  SURFACE_CORNER_MODE = 1u << 8,  // the value of that surface-state bit on platform 3
  PLANAR = 1u << 9,
  SURFACE_CORNER_MODE_P8 = 1u << 10,
  FLOAT_ALPHA_TEST = 1u << 18,  // as a render target, the format selects the other colour-calculator blend mode
};

// What a platform can do with one format.
class SurfaceFormatCaps {
 public:
  constexpr explicit SurfaceFormatCaps(u32 bits = 0) : bits_(bits) {}
  constexpr bool has(FormatCap cap) const { return (bits_ & static_cast<u32>(cap)) != 0; }

 private:
  u32 bits_;
};

// Platform 2 describes no format, and no platform describes a value that is not one.
SurfaceFormatCaps surfaceFormatCaps(PlatformId platform, SurfaceFormat format);

}  // namespace norl3d
