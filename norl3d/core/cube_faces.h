#pragma once

#include <array>

#include "norl3d/core/swizzle.h"

namespace norl3d {

// How a direction becomes the coordinates on one face of a cube map. With the direction scaled to end on the face,
// s = +-direction[sAxis], and a change d of the direction moves it by +-d[sAxis] +- d[majorAxis] * s; likewise t.
struct CubeFaceParams {
  u32 majorAxis;
  u32 sAxis;
  u32 tAxis;
  bool majorNegate;
  bool sNegate;
  bool tNegate;
};

// By the number of the face: +x, -x, +y, -y, +z, -z.
inline constexpr std::array<CubeFaceParams, 6> CUBE_FACES{{
    {CHANNEL_X, CHANNEL_Z, CHANNEL_Y, true, true, true},
    {CHANNEL_X, CHANNEL_Z, CHANNEL_Y, false, false, true},
    {CHANNEL_Y, CHANNEL_X, CHANNEL_Z, true, false, false},
    {CHANNEL_Y, CHANNEL_X, CHANNEL_Z, false, false, true},
    {CHANNEL_Z, CHANNEL_X, CHANNEL_Y, true, false, true},
    {CHANNEL_Z, CHANNEL_X, CHANNEL_Y, false, true, true},
}};

}  // namespace norl3d
