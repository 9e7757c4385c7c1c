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

u32 atLevel(u32 size, u32 level) { return std::max(size >> level, 1u); }

u32 rowBytes(const ImageShape& shape, u32 level) {
  const u32 blockWidth = shape.compression == CompressionClass::NONE   ? 1
                         : shape.compression == CompressionClass::FXT1 ? 8
                                                                       : 4;
  return alignUp(atLevel(shape.width, level), blockWidth) * shape.bitsPerPixel / 8;
}

u32 rowCount(const ImageShape& shape, u32 level) {
  return norl3d::divideRoundingUp(atLevel(shape.height, level), shape.compression == CompressionClass::NONE ? 1 : 4);
}

u32 offsetOf(const Allocation& allocation, const Allocation::Image& image, const dev::Rect& rect) {
  const u32 pixelBytes = allocation.bitsPerPixel / 8;
  const dev::Rect bounds{0, 0, static_cast<i32>(image.rowBytes / pixelBytes), static_cast<i32>(image.rows)};
  if (rect.isEmpty() || rect.intersection(bounds) != rect) throw std::runtime_error("a blit leaves its image");
  return image.offset + rect.y0 * allocation.pitch + rect.x0 * pixelBytes;
}

}  // namespace

const Allocation::Image& Allocation::image(u32 level, u32 layer) const {
  for (const Image& image : images) {
    if (image.level == level && image.layer == layer) return image;
  }
  throw std::runtime_error("no image at level " + std::to_string(level) + ", layer " + std::to_string(layer));
}

GraphicsMemory::~GraphicsMemory() {
  while (!byAddress_.empty()) free(byAddress_.begin()->second);
  for (const auto& [size, bytes] : recycledBySize_) operator delete(bytes, CPU_ALIGNMENT);
}

// A page stays empty after each allocation.
u32 GraphicsMemory::findAddress(u32 size) {
  const u64 extent = alignUp(u64{size}, PAGE_BYTES) + PAGE_BYTES;
  for (;;) {
    if (nextAddress_ < FIRST_ADDRESS || nextAddress_ + extent > END_OF_ADDRESSES) nextAddress_ = FIRST_ADDRESS;
    const auto next = byAddress_.lower_bound(nextAddress_);
    if (next == byAddress_.end() || next->first >= nextAddress_ + extent) break;
    nextAddress_ = next->first + alignUp(u64{next->second.bytes.size()}, PAGE_BYTES) + PAGE_BYTES;
  }
  return static_cast<u32>(std::exchange(nextAddress_, nextAddress_ + extent));
}

u8* GraphicsMemory::takeBytes(u32 size) {
  if (const auto recycled = recycledBySize_.extract(size)) return recycled.mapped();
  return static_cast<u8*>(std::memset(operator new(size, CPU_ALIGNMENT), UNWRITTEN_BYTE, size));
}

Allocation* GraphicsMemory::allocate(Allocation::Kind kind, u32 size) {
  if (size == 0) throw std::runtime_error("an allocation of no bytes");
  if (kind != Allocation::Kind::BATCH) {
    if (usedBytes_ + size > limit) {
      ++refusals_;
      return nullptr;
    }
    usedBytes_ += size;
  }
  u8* bytes = takeBytes(size);
  const u32 address = findAddress(size);
  addressByHandle_[nextHandle_] = address;
  return &(byAddress_[address] = {.kind = kind, .handle = nextHandle_++, .address = address, .bytes = {bytes, size}});
}

Allocation* GraphicsMemory::allocate(Allocation::Kind kind, const ImageShape& shape) {
  const u32 pitch = alignUp(rowBytes(shape, 0), PITCH_ALIGNMENT);
  std::vector<Allocation::Image> images;
  u32 size = 0;
  for (u32 level = 0; level < shape.levelCount; ++level) {
    for (u32 layer = 0; layer < shape.faceCount * atLevel(shape.depth, level); ++layer) {
      images.push_back({level, layer, size, rowBytes(shape, level), rowCount(shape, level)});
      size += pitch * images.back().rows;
    }
  }
  Allocation* allocation = allocate(kind, size);
  if (!allocation) return nullptr;
  allocation->pitch = pitch;
  allocation->bitsPerPixel = shape.bitsPerPixel;
  allocation->images = std::move(images);
  return allocation;
}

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

Allocation& GraphicsMemory::at(u64 address) {
  const auto after = byAddress_.upper_bound(address);
  if (after != byAddress_.begin()) {
    Allocation& allocation = std::prev(after)->second;
    if (address - allocation.address < allocation.bytes.size()) return allocation;
  }
  throw std::runtime_error("no memory at " + std::to_string(address));
}

std::size_t GraphicsMemory::count(Allocation::Kind kind) const {
  return std::ranges::count_if(byAddress_, [&](const auto& entry) { return entry.second.kind == kind; });
}

void blit(Allocation& to, const Allocation::Image& toImage, dev::Rect toRect, const Allocation& from,
          const Allocation::Image& fromImage, const dev::Rect& fromRect) {
  const bool reverses = toRect.y0 > toRect.y1;
  if (reverses) std::swap(toRect.y0, toRect.y1);
  if (to.bitsPerPixel != from.bitsPerPixel ||
      toRect.movedBy(fromRect.x0 - toRect.x0, fromRect.y0 - toRect.y0) != fromRect)
    throw std::runtime_error("the two sides of a blit differ in size");

  u8* destination = &to.bytes[offsetOf(to, toImage, toRect)];
  // A copy, because the two may overlap.
  const std::vector<u8> source(from.bytes.begin() + offsetOf(from, fromImage, fromRect), from.bytes.end());
  const u32 rows = toRect.y1 - toRect.y0;
  for (u32 row = 0; row < rows; ++row) {
    std::memcpy(destination + (reverses ? rows - 1 - row : row) * to.pitch, &source[row * from.pitch],
                (toRect.x1 - toRect.x0) * to.bitsPerPixel / 8);
  }
}

}  // namespace testkit
