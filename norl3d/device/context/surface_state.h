#pragma once

#include <array>

#include "norl3d/core/resource_kind.h"
#include "norl3d/device/context/api_values.h"
#include "norl3d/mlib/bit_field.h"

namespace norl3d {

class ResourceView;

enum class SurfaceType : u32 { LINEAR_1D = 0, PLANAR_2D = 1, VOLUME = 2, CUBE = 3, BUFFER = 4, NONE = 7 };

constexpr SurfaceType surfaceTypeOf(ResourceKind kind) {
  if (isSurfaceKind(kind)) return static_cast<SurfaceType>(valueOf(kind) - valueOf(ResourceKind::SURFACE));
  return isBufferKind(kind) ? SurfaceType::BUFFER : SurfaceType::NONE;
}

namespace surface {  // sizes and counts are stored less one
constexpr Field TYPE{0, 31, 29};
constexpr Field CORNER_MODE = bitField(0, 27);
constexpr Field FORMAT{0, 26, 18};
constexpr Field NO_ALPHA_WRITE = bitField(0, 17);
constexpr Field NO_RED_WRITE = bitField(0, 16);
constexpr Field NO_GREEN_WRITE = bitField(0, 15);
constexpr Field NO_BLUE_WRITE = bitField(0, 14);
constexpr Field BLEND_ENABLE = bitField(0, 13);
constexpr Field SKIPS_LINES = bitField(0, 12);
constexpr Field STARTS_ON_ODD_LINE = bitField(0, 11);
constexpr Field MIP_LAYOUT = bitField(0, 10);
constexpr Field AVERAGES_CUBE_CORNERS = bitField(0, 9);
constexpr Field CUBE_FACES{0, 5, 0};  // the first face is the highest bit
constexpr Field ADDRESS{1, 31, 0};
constexpr Field HEIGHT{2, 31, 19};
constexpr Field WIDTH{2, 18, 6};
constexpr Field MIP_COUNT{2, 5, 2};  // of a render target: the level that is drawn to
constexpr Field DEPTH{3, 31, 21};
constexpr Field PITCH{3, 19, 3};
constexpr Field TILED = bitField(3, 1);
constexpr Field TILE_WALK_Y = bitField(3, 0);
constexpr Field FIRST_MIP{4, 31, 28};
constexpr Field FIRST_SLICE{4, 27, 17};
constexpr Field TARGET_SLICES{4, 16, 8};
constexpr Field SAMPLE_COUNT_P8{4, 6, 4};  // its logarithm
constexpr Field SAMPLE_PATTERN_P8{4, 2, 0};
constexpr Field X_OFFSET{5, 31, 25};
constexpr Field Y_OFFSET{5, 23, 20};
}  // namespace surface

// What a binding-table entry points at on platforms 3 to 8.
struct SurfaceState {
  std::array<u32, 6> words{};

  void setSurfaceType(SurfaceType type) { surface::TYPE.set(words, type); }
  void setSurfaceBlendEnable(bool enable) { surface::BLEND_ENABLE.set(words, enable); }
  void setSurfaceWriteMask(ColorWriteMask mask);
  // Gives a null render target the extent of the depth buffer beside it.
  void setSurfaceSize(u32 width, u32 height, u32 levelCount, u32 firstSlice);
  void setElementCount(u32 count);

  // The type, format and extent of the view: all that does not depend on the memory behind it or on the platform.
  void describeView(const ResourceView& view, bool renderTarget);
  // The address, tiling and pitch. The view must have a resource.
  void describeMemory(const ResourceView& view);
};

// The format under which the chip renders to `format`: it cannot skip a padding channel, so it writes alpha there.
SurfaceFormat renderTargetFormat(SurfaceFormat format);

}  // namespace norl3d
