#include "bench/timing.h"

#include <cstring>
#include <vector>

namespace bench {

double copyTime(std::size_t bytes) {
  constexpr u32 ROUNDS = 200;
  constexpr std::size_t BYTES_PER_ROUND = 4 << 20;
  struct alignas(64) CacheLine {
    u8 bytes[64];
  };
  std::vector<CacheLine> from(bytes / sizeof(CacheLine)), to(from.size());
  // Through this pointer the compiler can neither drop the copies nor write its own.
  void* (*volatile copy)(void*, const void*, std::size_t) = std::memcpy;
  const auto copies = static_cast<u32>(std::max<std::size_t>(BYTES_PER_ROUND / bytes, 1));
  return bestTime(ROUNDS, copies, [&] { copy(to.data(), from.data(), bytes); });
}

}  // namespace bench
