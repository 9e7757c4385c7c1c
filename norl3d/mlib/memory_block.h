#pragma once

#include <memory>
#include <span>
#include <utility>

#include "platform/types.h"

namespace norl3d {

// Hands out the bytes of somebody else's memory, from its start on.
class MemoryBlock {
 public:
  MemoryBlock() = default;
  MemoryBlock(u8* data, u32 capacity) : data_(data), capacity_(capacity) {}

  [[nodiscard]] u8* data() const { return data_; }
  [[nodiscard]] u32 capacity() const { return capacity_; }
  [[nodiscard]] u32 bytesInUse() const { return used_; }
  [[nodiscard]] u32 freeBytes() const { return capacity_ - used_; }

  // Null when the block lacks the room.
  [[nodiscard]] u8* alloc(u32 size) {
    return size <= freeBytes() ? data_ + std::exchange(used_, used_ + size) : nullptr;
  }

 private:
  u8* data_ = nullptr;
  u32 capacity_ = 0;
  u32 used_ = 0;
};

// A block that owns its memory.
class ArenaChunk : public MemoryBlock {
 public:
  // Replaces the memory with `size` zeroed bytes. On failure the chunk is left without any.
  [[nodiscard]] bool allocate(u32 size, u32 alignment);
  void release() { *this = ArenaChunk(); }

 private:
  std::unique_ptr<u8[]> storage_;
};

}  // namespace norl3d
