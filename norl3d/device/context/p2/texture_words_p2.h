#pragma once

#include "norl3d/core/device_limits.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/device/sampler_desc.h"

namespace norl3d::p2 {

// One texture unit's entry in the block of sampler states or in that of texture states.
using UnitWords = std::array<u32, 3>;

// What a sampler's words must know of the texture and the program that it is used with.
struct SamplerUse {
  u32 baseLevel = 0;
  bool cube = false;
  bool cubeIsPowerOfTwo = false;
  bool compares = false;
  u8 padding = 0;  // it is part of a key
};

// Neither can fail: a value outside its range or its table leaves its field at the default.
UnitWords buildSamplerStateWords(const SamplerParams& params, const SamplerUse& use, const DeviceLimits& limits);
// The view must have a resource. A pair of video planes is read differently while one is also the render target.
UnitWords buildTextureStateWords(const ResourceView& view, float lodLimit, bool rendersPlanePair,
                                 const DeviceLimits& limits);

// The three bits with which textures and the two buffer packets tell their tiling.
constexpr u32 tilingBits(Tiling tiling) {
  return tiling == Tiling::TILED_X ? 0b110 : tiling == Tiling::TILED_Y ? 0b111 : 0;
}

}  // namespace norl3d::p2
