#pragma once

#include "norl3d/device/context/sampler_words.h"
#include "norl3d/device/context/state_descriptions.h"
#include "norl3d/device/context/surface_state.h"

// The records that platform 8 reads from its heaps. A value outside its range or its table leaves the field's default.
namespace norl3d::p8 {

using BlendWords = std::array<std::array<u32, 2>, MAX_RENDER_TARGETS>;
using DepthStencilWords = std::array<u32, 3>;

// What the blender and the tests compare against.
struct ColorCalcState {
  enum class AlphaFormat : u16 { BYTE = 0, FLOAT = 1 };

  AlphaFormat alphaFormat = AlphaFormat::BYTE;
  u8 backStencilReference = 0;
  u8 stencilReference = 0;
  u32 alphaReference = 0;
  Float4 blendColor{};
};
static_assert(sizeof(ColorCalcState) == 24);

BlendWords buildBlendWords(const BlendDescription& description);
DepthStencilWords buildDepthStencilWords(const DepthStencilDescription& description);
SamplerWords buildSamplerState(const SamplerParams& params, const DeviceLimits& limits);

// What an empty slot gets, and a view without a resource.
constexpr SurfaceState NULL_SURFACE{{surface::TYPE.encode(SurfaceType::NONE), 0, 0, surface::TILE_WALK_Y.mask()}};
SurfaceState buildSurfaceState(const ResourceView& view, bool renderTarget, const DeviceLimits& limits);

}  // namespace norl3d::p8
