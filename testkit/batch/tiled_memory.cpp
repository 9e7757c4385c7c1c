#include "testkit/batch/tiled_memory.h"

namespace testkit {

using norl3d::Tiling;

namespace {

constexpr u32 TILE_BYTES = 4096;

}  // namespace

TileShape tileShapeOf(Tiling tiling) {
  switch (tiling) {
    case Tiling::TILED_X: return {512, 8};
    case Tiling::TILED_Y: return {128, 32};
    default: return {1, 1};
  }
}

u64 tiledOffset(Tiling tiling, u32 pitch, u64 row, u32 x) {
  if (tiling == Tiling::LINEAR) return row * pitch + x;
  const TileShape tile = tileShapeOf(tiling);
  const u64 first = ((row / tile.rows) * (pitch / tile.rowBytes) + x / tile.rowBytes) * TILE_BYTES;
  const u32 column = x % tile.rowBytes, rowInTile = static_cast<u32>(row % tile.rows);
  if (tiling == Tiling::TILED_X) return first + rowInTile * tile.rowBytes + column;
  return first + (column / Y_TILE_COLUMN_BYTES * tile.rows + rowInTile) * Y_TILE_COLUMN_BYTES +
         column % Y_TILE_COLUMN_BYTES;
}

}  // namespace testkit
