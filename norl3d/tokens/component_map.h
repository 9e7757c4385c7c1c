#pragma once

#include <array>
#include <optional>

#include "norl3d/core/status.h"
#include "norl3d/core/swizzle.h"
#include "norl3d/core/token_opcode.h"

namespace norl3d {

// The registers of FILE_CONSTANT.
constexpr u32 PUSHED_CONSTANT_COUNT = 32;

// A constant-buffer element, either as stored or as a one-source opcode turns it.
struct ConstantValue {
  u32 buffer = 0;
  u32 element = 0;
  TokenOpcode transform = TokenOpcode::NONE;

  bool operator==(const ConstantValue&) const = default;
};

// Which constant-buffer value each channel of the pushed constant registers holds after constant promotion.
class ComponentMap {
 public:
  struct Entry {
    u32 runLength = 0;  // channels from this one on that hold consecutive channels of one value; zero when free
    ConstantValue value;
    u32 sourceChannel = 0;
  };

  struct Location {
    u32 index;
    Swizzle swizzle;
  };

  // Puts `count` consecutive channels of a value into consecutive channels of a register.
  Status assign(const ConstantValue& value, u32 firstSourceChannel, u32 index, u32 firstChannel, u32 count);

  // Where a read of the value through `swizzle` is served, provided that one register holds all of it.
  std::optional<Location> find(const ConstantValue& value, Swizzle swizzle) const;

  bool isRegisterUsed(u32 index) const { return index < PUSHED_CONSTANT_COUNT && (usedRegisters_ >> index & 1) != 0; }
  const Entry& getEntry(u32 index, u32 channel) const { return registers_[index][channel]; }

 private:
  u32 usedRegisters_ = 0;
  std::array<std::array<Entry, CHANNEL_COUNT>, PUSHED_CONSTANT_COUNT> registers_;
};

}  // namespace norl3d
