#pragma once

#include <iterator>

#include "norl3d/core/shader_enums.h"

namespace norl3d {

// How a resource is addressed. An array index follows the other coordinates.
struct ResourceShape {
  u32 coordinates = 0;  // none: the resource is not declared
  bool isArray = false;
  u32 texelOffsets = 0;
  u32 sizes = 0;  // the leading channels of a size query that are sizes

  u32 coordinatesWithIndex() const { return coordinates + isArray; }
};

constexpr ResourceShape shapeOf(ResourceDimension dimension) {
  constexpr ResourceShape SHAPES[] = {
      {},                // NONE
      {1, false, 0, 0},  // BUFFER
      {1, false, 1, 1},  // TEXTURE_1D
      {1, true, 1, 1},   // TEXTURE_1D_ARRAY
      {2, false, 2, 2},  // TEXTURE_2D
      {2, true, 2, 2},   // TEXTURE_2D_ARRAY
      {3, false, 3, 3},  // TEXTURE_3D
      {3, false, 0, 2},  // CUBE
  };
  return static_cast<u32>(dimension) < std::size(SHAPES) ? SHAPES[static_cast<u32>(dimension)] : ResourceShape{};
}

// The OpenGL layer binds a 1D texture as a 2D one a single row high. A sampler message that has a slot for v reads it
// then, and gets the middle of that row, whatever the address mode.
constexpr float ROW_MIDDLE = 0.5f;

}  // namespace norl3d
