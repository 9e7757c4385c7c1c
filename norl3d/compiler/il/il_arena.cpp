#include "norl3d/compiler/il/il_arena.h"

#include <algorithm>

namespace norl3d {
namespace {

// Chunks double in size, so that a short shader takes little memory and a long one few allocations.
constexpr std::size_t FIRST_CHUNK_BYTES = 8 * 1024;
constexpr std::size_t MAX_DOUBLINGS = 3;

}  // namespace

void IlArena::grow(std::size_t bytes) {
  const std::size_t size = std::max(bytes, FIRST_CHUNK_BYTES << std::min(chunks_.size(), MAX_DOUBLINGS));
  chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
  next_ = chunks_.back().get();
  remaining_ = size;
}

}  // namespace norl3d
