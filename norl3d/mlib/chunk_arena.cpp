/*
 * Gathers bytes in chunks and joins them on request. Allocation takes from the newest chunk or
 * opens another, and flattening moves everything into flat_ and drops the chunks. The contents in
 * order are flat_, then the chunks, and totalBytes_ counts both.
 */
#include "norl3d/mlib/chunk_arena.h"

#include <algorithm>
#include <limits>

namespace norl3d {
namespace {

constexpr u32 MIN_CHUNK_SIZE = 4096;
constexpr u32 CHUNK_ALIGNMENT = 4;

// An ordinary copy: the compiler reads flattened contents straight away, so they belong in the cache.
void appendContents(MemoryBlock& to, const MemoryBlock& from) {
  std::copy_n(from.data(), from.bytesInUse(), to.alloc(from.bytesInUse()));
}

}  // namespace

bool ChunkArena::openChunk(u32 size) {
  ArenaChunk chunk;
  return chunk.allocate(std::max(size, MIN_CHUNK_SIZE), CHUNK_ALIGNMENT) && chunks_.append(std::move(chunk));
}

u8* ChunkArena::alloc(u32 size) {
  // The total must not wrap, since flatten allocates one block of that size.
  if (size > std::numeric_limits<u32>::max() - totalBytes_) return nullptr;
  // Filling the free tail of an older chunk would break the order of the contents.
  const bool fits = !chunks_.isEmpty() && chunks_.getFromEnd(0).freeBytes() >= size;
  if (!fits && !openChunk(size)) return nullptr;
  totalBytes_ += size;
  return chunks_[chunks_.count() - 1].alloc(size);
}

bool ChunkArena::allocCopy(const void* source, u32 size) {
  u8* bytes = alloc(size);
  if (bytes) std::copy_n(static_cast<const u8*>(source), size, bytes);
  return bytes != nullptr;
}

u8* ChunkArena::flatten() {
  if (chunks_.isEmpty()) return flat_.data();
  ArenaChunk joined;
  if (!joined.allocate(totalBytes_, CHUNK_ALIGNMENT)) return nullptr;
  appendContents(joined, flat_);
  for (const ArenaChunk& chunk : chunks_) appendContents(joined, chunk);
  // The chunks go only after the one allocation that can fail has succeeded.
  chunks_.truncate(0);
  flat_ = std::move(joined);
  return flat_.data();
}

}  // namespace norl3d
