#pragma once

#include <map>
#include <memory>
#include <span>
#include <vector>

#include "opengl/hw4/dev/abi/escape.h"
#include "testkit/batch/tiled_memory.h"

namespace testkit {

// One piece of kernel memory. A tiled one is seen in rows while it is locked, through a view of its own that a lock
// fills and the last unlock stores back.
struct Allocation {
  enum class Kind { BUFFER, BATCH, TEXTURE, SURFACE_BUFFER };

  // A level of a texture, or a surface's buffer. A layer is a face of a cube or a slice of a volume.
  struct Image {
    u32 level, layer;
    u32 offset;
    u32 rowBytes, rows;
  };

  Kind kind;
  u64 handle;
  u32 address;
  std::span<u8> bytes;
  u32 locks = 0;

  u32 pitch = 0;
  u32 bitsPerPixel = 0;
  std::vector<Image> images;
  ChipTiling tiling = ChipTiling::LINEAR;
  std::vector<u8> rowView;  // of a tiled allocation: the rows that the processor sees

  // Throws when there is none.
  const Image& image(u32 level, u32 layer) const;
  bool isTiled() const { return tiling != ChipTiling::LINEAR; }
  // What a lock hands out.
  u8* processorBytes() { return isTiled() ? rowView.data() : bytes.data(); }
  // From the memory to the rows of the view, and back.
  void showRows();
  void storeRows();
};

// How images are shaped. A compressed texture's bits are those of one column of a block.
struct ImageShape {
  u32 width, height;
  u32 bitsPerPixel;
  dev::CompressionClass compression = dev::CompressionClass::NONE;
  u32 levelCount = 1;
  u32 faceCount = 1;
  u32 depth = 1;
};

// The chip's address space. Addresses and handles are not issued again soon, so a stale one finds nothing.
class GraphicsMemory {
 public:
  GraphicsMemory() = default;
  GraphicsMemory(const GraphicsMemory&) = delete;
  ~GraphicsMemory();

  // Allocations other than batch buffers are refused beyond this many bytes.
  u64 limit = ~u64{0};
  // Hands freed bytes out again as they are. That is fast, but hides reads of stale or unwritten memory.
  bool recyclesBytes = false;

  // Both answer null when refused. Images lie one below the other, with rows padded to a common pitch, and tiled
  // memory covers whole tiles.
  Allocation* allocate(Allocation::Kind kind, u32 size);
  Allocation* allocate(Allocation::Kind kind, const ImageShape& shape, ChipTiling tiling = ChipTiling::LINEAR);
  void free(const Allocation& allocation);

  // Both throw when there is none.
  Allocation& byHandle(u64 handle);
  Allocation& at(u64 address);

  // Batch buffers are the driver's own, and count for neither.
  u64 usedBytes() const { return usedBytes_; }
  // The most that were ever in use at once.
  u64 peakBytes() const { return peakBytes_; }
  std::size_t count(Allocation::Kind kind) const;
  // How many allocations the limit has refused.
  u64 refusals() const { return refusals_; }
  // The chip sees what the processor wrote into locked tiled memory, and the processor what the chip wrote there.
  void storeLockedRows();
  void showLockedRows();

 private:
  u32 findAddress(u32 size);
  u8* takeBytes(u32 size);

  std::map<u64, Allocation> byAddress_;
  std::map<u64, u32> addressByHandle_;
  std::multimap<std::size_t, u8*> recycledBySize_;
  u64 nextAddress_ = 0;
  u64 nextHandle_ = 0x4D000000'00000001;
  u64 usedBytes_ = 0;
  u64 peakBytes_ = 0;
  u64 refusals_ = 0;
};

// Copies between two images of one pixel size, in memory of any tiling. A destination whose y0 is the greater takes the
// rows in reverse. Throws for a rectangle that leaves its image.
void blit(Allocation& to, const Allocation::Image& toImage, dev::Rect toRect, const Allocation& from,
          const Allocation::Image& fromImage, const dev::Rect& fromRect);

}  // namespace testkit
