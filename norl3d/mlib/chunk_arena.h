#pragma once

#include "norl3d/mlib/memory_block.h"
#include "norl3d/mlib/slot_array.h"

namespace norl3d {

// Append-only bytes, kept in chunks so that nothing moves until the owner asks for all of it in one piece.
class ChunkArena {
 public:
  [[nodiscard]] u32 getTotalBytes() const { return totalBytes_; }

  // `size` zeroed bytes, aligned to 4 if every earlier size was a multiple of 4; null when memory runs out.
  [[nodiscard]] u8* alloc(u32 size);
  [[nodiscard]] bool allocCopy(const void* source, u32 size);

  // Joins the contents, in order, and so ends the life of earlier pointers. Null when the arena is empty, or when
  // memory runs out, which leaves it as it was.
  [[nodiscard]] u8* flatten();

 private:
  bool openChunk(u32 size);

  ArenaChunk flat_;
  SlotArray<ArenaChunk> chunks_;
  u32 totalBytes_ = 0;
};

}  // namespace norl3d
