#pragma once

#include <compare>
#include <stdexcept>
#include <string>

#include "platform/types.h"

namespace testkit {

// The compare codes of the alpha, stencil and depth tests and of a sampler's reference test.
enum class ChipCompare : u32 { ALWAYS, NEVER, LESS, EQUAL, LESS_EQUAL, GREATER, NOT_EQUAL, GREATER_EQUAL };

// Whether the comparison holds between two values that are ordered so, the first on the left.
constexpr bool holds(ChipCompare code, std::partial_ordering order) {
  using enum ChipCompare;
  switch (code) {
    case ALWAYS: return true;
    case NEVER: return false;
    case LESS: return order < 0;
    case EQUAL: return order == 0;
    case LESS_EQUAL: return order <= 0;
    case GREATER: return order > 0;
    case NOT_EQUAL: return order != 0;
    case GREATER_EQUAL: return order >= 0;
  }
  throw std::runtime_error("the chip model has no compare code " + std::to_string(static_cast<u32>(code)));
}

}  // namespace testkit
