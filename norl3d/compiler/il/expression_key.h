#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

// What an instruction computes, as a run of words: two instructions with equal keys have equal results. A key holds
// any number of operands. Building into the same key again reuses its storage.
class ExpressionKey {
 public:
  IlKind kind() const { return static_cast<IlKind>(words_.front()); }
  std::span<const u32> words() const { return words_; }

  void reset(IlKind kind) { words_.assign(1, static_cast<u32>(kind)); }
  void append(std::span<const u32> words) { words_.insert(words_.end(), words.begin(), words.end()); }
  template <typename... Fields>
  requires((std::is_integral_v<Fields> || std::is_enum_v<Fields>)&&...) void append(Fields... fields) {
    (words_.push_back(static_cast<u32>(fields)), ...);
  }

  std::size_t hash() const {
    constexpr u64 GOLDEN_RATIO = 0x9E3779B97F4A7C15;
    u64 hash = 0;
    for (const u32 word : words_) hash = (std::rotl(hash, 23) ^ word) * GOLDEN_RATIO;
    return hash ^ hash >> 32;
  }

  bool operator==(const ExpressionKey&) const = default;

  struct Hash {
    std::size_t operator()(const ExpressionKey& key) const { return key.hash(); }
  };

 private:
  std::vector<u32> words_;
};

}  // namespace norl3d
