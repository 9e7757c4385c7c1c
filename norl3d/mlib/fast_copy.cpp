/*
 * Splits a copy into a head, a body of 16-byte blocks and a tail. The streaming store requires a
 * destination aligned to 16, so the head runs up to that boundary, and plain memcpy handles both
 * ends.
 */
#include "norl3d/mlib/fast_copy.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

constexpr std::size_t BLOCK_SIZE = sizeof(__m128i);
constexpr std::size_t PREFETCH_DISTANCE = 64;

// An unaligned load of aligned data costs nothing extra, so one loop serves both kinds of source.
void streamBlocks(u8* destination, const u8* source, std::size_t size) {
  for (std::size_t at = 0; at < size; at += BLOCK_SIZE) {
    // One prefetch for every 64 bytes, and none that would start past the end of the source.
    if (at % PREFETCH_DISTANCE == 0 && at + PREFETCH_DISTANCE < size) {
      _mm_prefetch(reinterpret_cast<const char*>(source + at + PREFETCH_DISTANCE), _MM_HINT_NTA);
    }
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at));
    _mm_stream_si128(reinterpret_cast<__m128i*>(destination + at), block);
  }
}

}  // namespace

void fastCopy(void* destination, const void* source, std::size_t size) {
  if (size == 0) return;
  auto* to = static_cast<u8*>(destination);
  const auto* from = static_cast<const u8*>(source);
  // With a destination 8 bytes past a boundary and a size of 100, the head is 8, the body 80 and
  // the tail 12.
  const std::size_t head = std::min<std::size_t>(size, paddingTo(reinterpret_cast<std::uintptr_t>(to), BLOCK_SIZE));
  const std::size_t body = (size - head) / BLOCK_SIZE * BLOCK_SIZE;
  std::memcpy(to, from, head);
  streamBlocks(to + head, from + head, body);
  std::memcpy(to + head + body, from + head + body, size - head - body);
}

}  // namespace norl3d
