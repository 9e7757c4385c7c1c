/*
 * Finds a byte's offset by counting the whole tiles before it and adding its place within its own
 * tile.
 */
#include "testkit/batch/tiled_memory.h"

namespace testkit {

namespace {

constexpr u32 TILE_BYTES = 4096;

}  // namespace

TileShape tileShapeOf(ChipTiling tiling) {
  switch (tiling) {
    case ChipTiling::X: return {512, 8};
    case ChipTiling::Y: return {128, 32};
    default: return {1, 1};
  }
}

u64 tiledOffset(ChipTiling tiling, u32 pitch, u64 row, u32 x) {
  if (tiling == ChipTiling::LINEAR) return row * pitch + x;
  const TileShape tile = tileShapeOf(tiling);
  // For Y tiles with pitch 256, row 33 and x 150, three tiles come first, 12288 bytes; column 22
  // of row 1 adds (1 * 32 + 1) * 16 + 6, giving 12822.
  const u64 first = ((row / tile.rows) * (pitch / tile.rowBytes) + x / tile.rowBytes) * TILE_BYTES;
  const u32 column = x % tile.rowBytes, rowInTile = static_cast<u32>(row % tile.rows);
  if (tiling == ChipTiling::X) return first + rowInTile * tile.rowBytes + column;
  return first + (column / Y_TILE_COLUMN_BYTES * tile.rows + rowInTile) * Y_TILE_COLUMN_BYTES +
         column % Y_TILE_COLUMN_BYTES;
}

}  // namespace testkit
