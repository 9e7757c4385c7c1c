#pragma once

#include <array>

#include "norl3d/core/device_limits.h"
#include "norl3d/device/sampler_desc.h"
#include "norl3d/mlib/bit_field.h"

namespace norl3d {

namespace sampler {
constexpr Field DISABLE = bitField(0, 31);
constexpr Field BASE_LEVEL{0, 26, 22};
constexpr Field MIP_FILTER{0, 21, 20};
constexpr Field MAG_FILTER{0, 19, 17};
constexpr Field MIN_FILTER{0, 16, 14};
constexpr Field LOD_BIAS{0, 13, 3};
constexpr Field SHADOW_FUNCTION{0, 2, 0};
constexpr Field MIN_LOD{1, 31, 22};
constexpr Field MAX_LOD{1, 21, 12};
constexpr Field CUBE_OVERRIDES_ADDRESS_MODES = bitField(1, 9);
constexpr Field ADDRESS_U{1, 8, 6};
constexpr Field ADDRESS_V{1, 5, 3};
constexpr Field ADDRESS_W{1, 2, 0};
constexpr Field BORDER_COLOR_POINTER{2, 31, 5};
constexpr Field FILTER_HEIGHT{3, 31, 29};
constexpr Field FILTER_WIDTH{3, 28, 26};
constexpr Field CHROMA_KEY_ENABLE = bitField(3, 25);
constexpr Field CHROMA_KEY_INDEX{3, 24, 23};
constexpr Field CHROMA_KEY_REPLACES = bitField(3, 22);
constexpr Field MAX_ANISOTROPY{3, 21, 19};
constexpr Field ADDRESS_ROUNDING{3, 18, 13};

constexpr u32 ADDRESS_MODE_CUBE = 3;
constexpr u32 LOD_FRACTION_BITS = 6;
// The chip names the comparison that makes a texel fail, with its operands the other way round.
constexpr u8 SHADOW_FUNCTION_CODES[] = {1, 0, 4, 6, 2, 7, 3, 5};
}  // namespace sampler

// One entry of a stage's sampler table on platforms 3 to 8.
struct SamplerWords {
  std::array<u32, 4> words{};

  // What all of these platforms encode alike. A value outside its range or its table leaves the field as it is.
  void describe(const SamplerParams& params, const DeviceLimits& limits);
  void setSamplerBorderColorPointer(u32 offset);
};

}  // namespace norl3d
