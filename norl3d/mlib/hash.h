#pragma once

#include <array>
#include <cstring>
#include <type_traits>

#include "platform/types.h"

namespace norl3d {

constexpr std::array<u32, 8> PRIME_BUCKET_COUNTS = {53, 97, 193, 389, 769, 1543, 3079, 6151};

// The largest bucket count that is not above the hint, or else the smallest.
[[nodiscard]] constexpr u32 selectBucketCount(u32 sizeHint) {
  u32 chosen = PRIME_BUCKET_COUNTS.front();
  for (u32 prime : PRIME_BUCKET_COUNTS) {
    if (prime <= sizeHint) chosen = prime;
  }
  return chosen;
}

[[nodiscard]] inline u32 hashPointer(const void* pointer) {
  const u64 address = reinterpret_cast<std::uintptr_t>(pointer);
  return static_cast<u32>(address * 2) ^ static_cast<u32>(address >> 32);
}

// Folds the key's bytes, zero-padded to whole 128-bit words: shift the sum up a byte, XOR the next word, and at the
// end XOR the four lanes.
template <typename Key>
requires std::is_trivially_copyable_v<Key>
[[nodiscard]] u32 foldKeyHash(const Key& key) {
  constexpr std::size_t WORD_SIZE = 16;
  const auto* bytes = reinterpret_cast<const u8*>(&key);
  u64 low = 0;
  u64 high = 0;
  auto fold = [&](std::size_t at, std::size_t size) {
    u64 word[2] = {};
    std::memcpy(word, bytes + at, size);
    high = (high << 8 | low >> 56) ^ word[1];
    low = (low << 8) ^ word[0];
  };
  constexpr std::size_t TAIL = sizeof(Key) % WORD_SIZE;
  for (std::size_t at = 0; at < sizeof(Key) - TAIL; at += WORD_SIZE) fold(at, WORD_SIZE);
  if constexpr (TAIL != 0) fold(sizeof(Key) - TAIL, TAIL);
  const u64 lanes = low ^ high;
  return static_cast<u32>(lanes ^ lanes >> 32);
}

// How a hash list treats its keys. A key with a `hash()` brings its own `==`. Any other record is a block of bytes,
// whose maker must leave no padding undefined.
template <typename Key>
struct KeyTraits {
  static constexpr bool HASHES_ITSELF = requires(const Key& key) { key.hash(); };

  static u32 hash(const Key& key) {
    if constexpr (HASHES_ITSELF) {
      return key.hash();
    } else if constexpr (std::is_pointer_v<Key>) {
      return hashPointer(key);
    } else if constexpr (std::is_scalar_v<Key>) {
      return static_cast<u32>(key);
    } else {
      return foldKeyHash(key);
    }
  }

  static bool equal(const Key& a, const Key& b) {
    if constexpr (HASHES_ITSELF || std::is_scalar_v<Key>) {
      return a == b;
    } else {
      return std::memcmp(&a, &b, sizeof(Key)) == 0;
    }
  }
};

}  // namespace norl3d
