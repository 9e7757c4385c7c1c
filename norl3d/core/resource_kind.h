#pragma once

#include "platform/types.h"

namespace norl3d {

// What a resource, and each view of it, is laid out as.
enum class ResourceKind : u32 {
  NONE = 0,
  SURFACE = 1,  // one-dimensional
  TEXTURE = 2,
  VOLUME_TEXTURE = 3,
  CUBE_TEXTURE = 4,
  CONSTANT_BUFFER = 5,
  RAW_BUFFER = 6,  // understood by the surface-state builders; nothing creates one
  TYPED_BUFFER = 7,
  STREAM_OUTPUT_BUFFER = 8,
  BUFFER = 9,
};
constexpr u32 RESOURCE_KIND_COUNT = 10;

// The kinds with a pitch, mip levels and slices.
constexpr bool isSurfaceKind(ResourceKind kind) {
  return kind >= ResourceKind::SURFACE && kind <= ResourceKind::CUBE_TEXTURE;
}

// The surface kinds that also have a height.
constexpr bool isTextureKind(ResourceKind kind) {
  return kind >= ResourceKind::TEXTURE && kind <= ResourceKind::CUBE_TEXTURE;
}

constexpr bool isBufferKind(ResourceKind kind) {
  return kind >= ResourceKind::CONSTANT_BUFFER && kind <= ResourceKind::BUFFER;
}

// The memory layout of a surface. The two tiled layouts differ in the direction in which the chip walks a tile.
enum class Tiling : u32 { LINEAR = 0, TILED_X = 1, TILED_Y = 2 };

// A tile holds 4096 bytes: 8 rows of 512 bytes in the first layout, 32 of 128 in the second. Memory in rows is as if
// in tiles of one row.
constexpr u32 rowsPerTile(Tiling tiling) {
  switch (tiling) {
    case Tiling::TILED_X: return 8;
    case Tiling::TILED_Y: return 32;
    default: return 1;
  }
}

}  // namespace norl3d
