#pragma once

#include <bit>

#include "norl3d/mlib/lru_cache.h"

namespace dev {

struct ArbProgramRecord;

constexpr u32 PROGRAM_CACHE_CAPACITY = 1024;

// The fold that other keys use forgets the start of a long key, which is where these have their enables.
template <typename Key>
struct ProgramKeyTraits : norl3d::KeyTraits<Key> {
  static_assert(std::has_unique_object_representations_v<Key>, "keys are compared as bytes");

  static u32 hash(const Key& key) {
    constexpr u64 MULTIPLIER = 0x9E3779B97F4A7C15;
    u64 words[(sizeof(Key) + sizeof(u64) - 1) / sizeof(u64)] = {};
    std::memcpy(words, &key, sizeof(Key));
    // Each word is multiplied on its own, so that the products overlap in time.
    u64 sum = 0;
    for (u64 word : words) sum = std::rotl(sum, 7) + word * MULTIPLIER;
    return static_cast<u32>(sum >> 32 ^ sum);
  }
};

// Fixed-function programs by the state that they were made for. They are the OpenGL layer's objects, so whoever takes
// one out has the layer delete it.
template <typename Key>
class ProgramCache : public norl3d::LruCache<Key, ArbProgramRecord*, ProgramKeyTraits<Key>> {
 public:
  ProgramCache() : ProgramCache::LruCache(PROGRAM_CACHE_CAPACITY / 2) {}
};

}  // namespace dev
