#pragma once

#include "platform/types.h"

namespace norl3d {

// The comparison of a depth, stencil, alpha or shadow-sampler test.
enum class CompareFunction : u8 {
  ALWAYS = 0,
  NEVER = 1,
  LESS = 2,
  EQUAL = 3,
  LESS_EQUAL = 4,
  GREATER = 5,
  NOT_EQUAL = 6,
  GREATER_EQUAL = 7,
};

}  // namespace norl3d
