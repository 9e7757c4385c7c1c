#pragma once

#include <array>

#include "platform/types.h"

namespace dev {

struct DevContext;

// The translations that one program keeps, each for the state of the contexts that it was made for. Contexts that
// share the program and draw it under different states each find their own, so that taking turns translates and
// compiles nothing again. When every place is taken, the translation made longest ago gives its place up.
//
// A `Translation` has a `state`, `isMade()`, and `release(context)`, which leaves it unmade and releases what every
// context holds of it.
template <typename Translation, u32 CAPACITY = 4>
class ProgramTranslations {
 public:
  template <typename State>
  Translation* find(const State& state) {
    for (Translation& translation : places_) {
      if (translation.isMade() && translation.state == state) return &translation;
    }
    return nullptr;
  }

  // An unmade place for a new translation: a free one, or the one made longest ago, released for it.
  Translation& placeFor(DevContext& context) {
    u32 oldest = 0;
    for (u32 index = 0; index < CAPACITY; ++index) {
      if (!places_[index].isMade()) return mark(index);
      if (ages_[index] < ages_[oldest]) oldest = index;
    }
    places_[oldest].release(context);
    return mark(oldest);
  }

  void releaseAll(DevContext& context) {
    for (Translation& translation : places_) translation.release(context);
  }

  auto begin() { return places_.begin(); }
  auto end() { return places_.end(); }

 private:
  Translation& mark(u32 index) {
    ages_[index] = ++madeCount_;
    return places_[index];
  }

  std::array<Translation, CAPACITY> places_;
  std::array<u64, CAPACITY> ages_{};
  u64 madeCount_ = 0;
};

}  // namespace dev
