#pragma once

#include "platform/types.h"

namespace testkit {

// Tiled memory lies in tiles of 4096 bytes, which cover the rows of a surface from left to right and then from top to
// bottom; a tiled surface's pitch is a whole number of tiles. An X tile holds 8 rows of 512 bytes, one row after the
// other. A Y tile holds 32 rows of 128 bytes in columns 16 bytes wide, one column after the other.
constexpr u32 Y_TILE_COLUMN_BYTES = 16;

// The memory layouts of a surface: in rows, or in X or Y tiles.
enum class ChipTiling : u32 { LINEAR, X, Y };

struct TileShape {
  u32 rowBytes, rows;
};
TileShape tileShapeOf(ChipTiling tiling);
// Where the byte at `x` of a row lies, in memory of that pitch and tiling. The 16 bytes that start at a multiple of 16
// stay together.
u64 tiledOffset(ChipTiling tiling, u32 pitch, u64 row, u32 x);

}  // namespace testkit
