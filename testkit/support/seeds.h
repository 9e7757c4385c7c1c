#pragma once

#include <cstdlib>
#include <initializer_list>
#include <iterator>

#include "platform/types.h"

namespace testkit {

// Whether this is `scripts/test --long`.
[[nodiscard]] inline bool isLongRun() { return std::getenv("VX4_LONG_TESTS") != nullptr; }

// How many seeds a random test tries: `usual`, or many more in a long run.
[[nodiscard]] inline u32 seedCount(u32 usual) {
  constexpr u32 LONG_RUN_FACTOR = 20;
  return isLongRun() ? usual * LONG_RUN_FACTOR : usual;
}

// Random numbers that depend on the seed alone, so that a failing seed fails on every machine.
class Random {
 public:
  explicit Random(u64 seed) : state_(seed) {}

  u32 next() {
    u64 mixed = state_ += 0x9E3779B97F4A7C15;
    mixed = (mixed ^ mixed >> 30) * 0xBF58476D1CE4E5B9;
    mixed = (mixed ^ mixed >> 27) * 0x94D049BB133111EB;
    return static_cast<u32>(mixed >> 32);
  }
  u32 below(u32 limit) { return static_cast<u32>(u64{next()} * limit >> 32); }
  // Both ends included.
  i32 between(i32 low, i32 high) { return low + static_cast<i32>(below(static_cast<u32>(high - low + 1))); }
  float real(float low, float high) { return low + (high - low) * static_cast<float>(next() * 0x1p-32); }
  bool oneIn(u32 count) { return below(count) == 0; }

  template <typename Items>
  auto pick(const Items& items) {
    return std::begin(items)[below(static_cast<u32>(std::size(items)))];
  }
  template <typename T>
  T pick(std::initializer_list<T> items) {
    return pick<std::initializer_list<T>>(items);
  }

 private:
  u64 state_;
};

}  // namespace testkit
