#pragma once

#include <optional>
#include <vector>

#include "platform/types.h"

namespace norl3d {

// The constants that registers were loaded with, during one constant-folding walk. The newest entry of a register
// answers; other redefinitions are not followed.
class ConstantValueMap {
 public:
  void insert(u32 reg, u32 value) {
    if (reg >= values_.size()) values_.resize(reg + 1);
    values_[reg] = value;
  }

  std::optional<u32> find(u32 reg) const { return reg < values_.size() ? values_[reg] : std::nullopt; }

 private:
  std::vector<std::optional<u32>> values_;
};

}  // namespace norl3d
