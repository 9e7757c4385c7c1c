#pragma once

#include <unordered_map>

#include "platform/types.h"

namespace norl3d {

// A place in the code that jumps can name before it exists. Its number stands in their 16-bit jump field.
struct Label {
  static constexpr u32 FIRST_INTERNAL = 0x8000;  // from here on the code builder hands them out
  static constexpr u32 LAST = 0xFFFF;

  u32 id = 0;
};

// The instruction index at which each label was last marked.
using LabelTable = std::unordered_map<u32, u32>;

}  // namespace norl3d
