/*
 * Gives a chunk memory of its own, over-allocated by `alignment` bytes so that the block can start
 * at an aligned address within it.
 */
#include "norl3d/mlib/memory_block.h"

#include <limits>

#include "norl3d/mlib/allocator.h"
#include "norl3d/mlib/arithmetic.h"

namespace norl3d {

bool ArenaChunk::allocate(u32 size, u32 alignment) {
  release();
  const u64 padded = u64{size} + alignment;
  if (size == 0 || padded > std::numeric_limits<u32>::max()) return false;
  storage_ = tryMakeArray<u8>(padded);
  if (!storage_) return false;
  u8* data = storage_.get() + paddingTo(reinterpret_cast<std::uintptr_t>(storage_.get()), alignment);
  // Assigns the base part alone, so that storage_ keeps the memory just made.
  MemoryBlock::operator=(MemoryBlock(data, size));
  return true;
}

}  // namespace norl3d
