/*
 * Hands out page-aligned bytes under simulated graphics addresses, lays images out in them and
 * copies rectangles between them. byAddress_ owns the records in address order and
 * addressByHandle_ leads into it, so allocate() and free() have to change both. A tiled allocation
 * holds its pixels twice: in bytes as the chip tiles them, and in rowView row by row. Nothing
 * keeps the two in step by itself; storeRows() and showRows() carry a change across, and blit()
 * works on bytes alone.
 */
#include "testkit/kernel_driver/graphics_memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "norl3d/mlib/arithmetic.h"

namespace testkit {
namespace {

using dev::CompressionClass;
using norl3d::alignUp;

constexpr u64 PAGE_BYTES = 4096;
constexpr u64 FIRST_ADDRESS = 0x100000;
constexpr u64 END_OF_ADDRESSES = 0xF0000000;
constexpr u32 PITCH_ALIGNMENT = 128;
constexpr int UNWRITTEN_BYTE = 0xCD;
constexpr std::align_val_t CPU_ALIGNMENT{PAGE_BYTES};

// Halves once per level but stays at least 1: a size of 5 gives 5, 2, 1, 1.
u32 atLevel(u32 size, u32 level) { return std::max(size >> level, 1u); }

// Partly covered blocks count whole: a width of 10 is taken as 16 for FXT1 and as 12 for the other
// compressed classes.
u32 rowBytes(const ImageShape& shape, u32 level) {
  const u32 blockWidth = shape.compression == CompressionClass::NONE   ? 1
                         : shape.compression == CompressionClass::FXT1 ? 8
                                                                       : 4;
  return alignUp(atLevel(shape.width, level), blockWidth) * shape.bitsPerPixel / 8;
}

// For a compressed image a row is a row of blocks four pixels high, so a height of 10 gives 3
// rows.
u32 rowCount(const ImageShape& shape, u32 level) {
  return norl3d::divideRoundingUp(atLevel(shape.height, level), shape.compression == CompressionClass::NONE ? 1 : 4);
}

// The pixels of a rectangle of an image, one after the other.
class ImageRect {
 public:
  // The division is exact because images start at whole rows of the allocation. An empty
  // rectangle, or one that reaches past the image, throws before any pixel is touched.
  ImageRect(const Allocation& allocation, const Allocation::Image& image, const dev::Rect& rect)
      : allocation_(allocation), firstRow_(image.offset / allocation.pitch), rect_(rect) {
    const dev::Rect bounds{0, 0, static_cast<i32>(image.rowBytes / pixelBytes()), static_cast<i32>(image.rows)};
    if (rect.isEmpty() || rect.intersection(bounds) != rect) throw std::runtime_error("a blit leaves its image");
  }

  u32 pixelBytes() const { return allocation_.bitsPerPixel / 8; }
  u32 rows() const { return rect_.y1 - rect_.y0; }
  u32 rowBytes() const { return (rect_.x1 - rect_.x0) * pixelBytes(); }

  template <typename Visit>
  void forEachPixel(u32 row, const Visit& visit) const {
    for (i32 x = rect_.x0; x < rect_.x1; ++x) {
      // Tiling is worked out from the start of the allocation, not of the image, hence the added
      // firstRow_; x is turned from pixels into bytes.
      visit(tiledOffset(allocation_.tiling, allocation_.pitch, firstRow_ + rect_.y0 + row, x * pixelBytes()));
    }
  }

 private:
  const Allocation& allocation_;
  u64 firstRow_;
  dev::Rect rect_;
};

// Calls `visit` with the offsets in the memory and in the rows of every piece that stays together.
template <typename Visit>
void forEachPiece(const Allocation& allocation, const Visit& visit) {
  // In Y tiling only a column's width of a row is contiguous; otherwise it is a tile's whole row.
  const u32 piece = allocation.tiling == ChipTiling::Y ? Y_TILE_COLUMN_BYTES : tileShapeOf(allocation.tiling).rowBytes;
  for (u64 row = 0; row < allocation.bytes.size() / allocation.pitch; ++row) {
    for (u32 x = 0; x < allocation.pitch; x += piece)
      visit(tiledOffset(allocation.tiling, allocation.pitch, row, x), row * allocation.pitch + x, piece);
  }
}

}  // namespace

void Allocation::showRows() {
  forEachPiece(*this, [&](u64 at, u64 inRows, u32 size) { std::memcpy(&rowView[inRows], &bytes[at], size); });
}

// Overwrites all of bytes, so whatever was written there since the last showRows() is lost.
void Allocation::storeRows() {
  forEachPiece(*this, [&](u64 at, u64 inRows, u32 size) { std::memcpy(&bytes[at], &rowView[inRows], size); });
}

const Allocation::Image& Allocation::image(u32 level, u32 layer) const {
  for (const Image& image : images) {
    if (image.level == level && image.layer == layer) return image;
  }
  throw std::runtime_error("no image at level " + std::to_string(level) + ", layer " + std::to_string(layer));
}

// free() erases the entry, which ends the loop, and may put its bytes among the recycled ones, so
// those are released afterwards.
GraphicsMemory::~GraphicsMemory() {
  while (!byAddress_.empty()) free(byAddress_.begin()->second);
  for (const auto& [size, bytes] : recycledBySize_) operator delete(bytes, CPU_ALIGNMENT);
}

// A page stays empty after each allocation.
u32 GraphicsMemory::findAddress(u32 size) {
  // 5000 bytes take two pages and the empty one, 12288 in all, so that an address just past an
  // allocation's pages belongs to none.
  const u64 extent = alignUp(u64{size}, PAGE_BYTES) + PAGE_BYTES;
  for (;;) {
    if (nextAddress_ < FIRST_ADDRESS || nextAddress_ + extent > END_OF_ADDRESSES) nextAddress_ = FIRST_ADDRESS;
    // Looking at the next allocation is enough: the cursor stands at the first address or beyond
    // the empty page of an allocation, so none that starts before it reaches past it.
    const auto next = byAddress_.lower_bound(nextAddress_);
    if (next == byAddress_.end() || next->first >= nextAddress_ + extent) break;
    nextAddress_ = next->first + alignUp(u64{next->second.bytes.size()}, PAGE_BYTES) + PAGE_BYTES;
  }
  // The cursor moves on past the new extent, so a freed address behind it is not given out again
  // until the search wraps round.
  return static_cast<u32>(std::exchange(nextAddress_, nextAddress_ + extent));
}

// Only bytes of exactly the same size are reused, and they keep their old contents; the fill
// pattern goes into new ones alone.
u8* GraphicsMemory::takeBytes(u32 size) {
  if (const auto recycled = recycledBySize_.extract(size)) return recycled.mapped();
  return static_cast<u8*>(std::memset(operator new(size, CPU_ALIGNMENT), UNWRITTEN_BYTE, size));
}

Allocation* GraphicsMemory::allocate(Allocation::Kind kind, u32 size) {
  if (size == 0) throw std::runtime_error("an allocation of no bytes");
  // Batches count neither towards the limit nor in the peak, so they are not refused for lack of
  // room; other kinds get null then.
  if (kind != Allocation::Kind::BATCH) {
    if (usedBytes_ + size > limit) {
      ++refusals_;
      return nullptr;
    }
    usedBytes_ += size;
    peakBytes_ = std::max(peakBytes_, usedBytes_);
  }
  u8* bytes = takeBytes(size);
  const u32 address = findAddress(size);
  // Must come before the next statement, which advances nextHandle_: both maps have to record the
  // same handle.
  addressByHandle_[nextHandle_] = address;
  return &(byAddress_[address] = {.kind = kind, .handle = nextHandle_++, .address = address, .bytes = {bytes, size}});
}

Allocation* GraphicsMemory::allocate(Allocation::Kind kind, const ImageShape& shape, ChipTiling tiling) {
  const TileShape tile = tileShapeOf(tiling);
  // All levels share the pitch of level 0: 300 bytes become 384, or 512 where a tile's row has
  // 512.
  const u32 pitch = alignUp(rowBytes(shape, 0), std::max(PITCH_ALIGNMENT, tile.rowBytes));
  std::vector<Allocation::Image> images;
  u32 rows = 0;
  for (u32 level = 0; level < shape.levelCount; ++level) {
    // The depth shrinks with the level but the faces do not: a depth of 4 has 4, 2, then 1 layers,
    // while six faces of depth 1 stay six. The images are stacked downwards, each at a multiple of
    // the pitch.
    for (u32 layer = 0; layer < shape.faceCount * atLevel(shape.depth, level); ++layer) {
      images.push_back({level, layer, rows * pitch, rowBytes(shape, level), rowCount(shape, level)});
      rows += images.back().rows;
    }
  }
  // Rounded up to whole tiles, since the last rows of an image can lie anywhere within their tile.
  Allocation* allocation = allocate(kind, alignUp(rows, tile.rows) * pitch);
  if (!allocation) return nullptr;
  allocation->pitch = pitch;
  allocation->bitsPerPixel = shape.bitsPerPixel;
  allocation->images = std::move(images);
  allocation->tiling = tiling;
  if (allocation->isTiled()) allocation->rowView.resize(allocation->bytes.size());
  return allocation;
}

// Takes a record that lives in byAddress_. Erasing it there comes last, because it ends the
// reference that the lines before still read.
void GraphicsMemory::free(const Allocation& allocation) {
  if (allocation.kind != Allocation::Kind::BATCH) usedBytes_ -= allocation.bytes.size();
  if (recyclesBytes) {
    recycledBySize_.emplace(allocation.bytes.size(), allocation.bytes.data());
  } else {
    operator delete(allocation.bytes.data(), CPU_ALIGNMENT);
  }
  addressByHandle_.erase(allocation.handle);
  byAddress_.erase(allocation.address);
}

Allocation& GraphicsMemory::byHandle(u64 handle) {
  if (!addressByHandle_.contains(handle)) throw std::runtime_error("no memory has that handle");
  return byAddress_.at(addressByHandle_.at(handle));
}

// Only the last allocation that starts at or before the address can hold it. With 5000 bytes at
// 0x100000, 0x101387 is found and 0x101388 throws.
Allocation& GraphicsMemory::at(u64 address) {
  const auto after = byAddress_.upper_bound(address);
  if (after != byAddress_.begin()) {
    Allocation& allocation = std::prev(after)->second;
    if (address - allocation.address < allocation.bytes.size()) return allocation;
  }
  throw std::runtime_error("no memory at " + std::to_string(address));
}

// Brings what was written to the row views of locked allocations into bytes, without which a blit
// would read the old pixels.
void GraphicsMemory::storeLockedRows() {
  for (auto& [address, allocation] : byAddress_) {
    if (allocation.isTiled() && allocation.locks != 0) allocation.storeRows();
  }
}

// The way back, after bytes have changed. It replaces the row views, so rows not yet stored are
// lost.
void GraphicsMemory::showLockedRows() {
  for (auto& [address, allocation] : byAddress_) {
    if (allocation.isTiled() && allocation.locks != 0) allocation.showRows();
  }
}

std::size_t GraphicsMemory::count(Allocation::Kind kind) const {
  return std::ranges::count_if(byAddress_, [&](const auto& entry) { return entry.second.kind == kind; });
}

void blit(Allocation& to, const Allocation::Image& toImage, dev::Rect toRect, const Allocation& from,
          const Allocation::Image& fromImage, const dev::Rect& fromRect) {
  // A destination whose y0 lies below its y1 asks for an upside-down copy. It is put in order
  // first, as an inverted rectangle would fail the checks that follow.
  const bool reverses = toRect.y0 > toRect.y1;
  if (reverses) std::swap(toRect.y0, toRect.y1);
  if (to.bitsPerPixel != from.bitsPerPixel ||
      toRect.movedBy(fromRect.x0 - toRect.x0, fromRect.y0 - toRect.y0) != fromRect)
    throw std::runtime_error("the two sides of a blit differ in size");

  const ImageRect source(from, fromImage, fromRect), destination(to, toImage, toRect);
  const u32 pixelBytes = source.pixelBytes();
  // A copy, because the two may overlap.
  std::vector<u8> pixels;
  pixels.reserve(std::size_t{source.rows()} * source.rowBytes());
  for (u32 row = 0; row < source.rows(); ++row) {
    source.forEachPixel(row,
                        [&](u64 at) { pixels.insert(pixels.end(), &from.bytes[at], &from.bytes[at] + pixelBytes); });
  }
  for (u32 row = 0; row < destination.rows(); ++row) {
    // With three rows reversed, destination row 0 takes source row 2, and row 2 takes row 0.
    const u8* next = &pixels[std::size_t{reverses ? destination.rows() - 1 - row : row} * destination.rowBytes()];
    destination.forEachPixel(row, [&](u64 at) {
      std::memcpy(&to.bytes[at], next, pixelBytes);
      next += pixelBytes;
    });
  }
}

}  // namespace testkit
