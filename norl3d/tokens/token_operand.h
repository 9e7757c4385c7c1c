#pragma once

#include <array>
#include <optional>

#include "norl3d/core/shader_enums.h"
#include "norl3d/core/swizzle.h"

namespace norl3d {

// Register indices have 15 bits.
constexpr u32 TOKEN_REGISTER_LIMIT = 1u << 15;

// A register as it is read. On its own it serves as a predicate, or as the address that indexes another operand.
struct TokenRegister {
  TokenRegisterFile file = FILE_NONE;
  Swizzle swizzle;
  bool negate = false;    // on a predicate: inverts it
  bool absolute = false;  // applied before `negate`
  u32 index = 0;          // for an immediate: the number of its values, 1 or 4

  // A constant second index: the element of a temporary array or a constant buffer, or an addend to the index of
  // an input or output.
  std::optional<u32> offset;

  constexpr bool hasModifier() const { return negate || absolute; }
  constexpr bool isArrayElement() const { return file == FILE_TEMP && offset.has_value(); }
  // The register that an input or an output names, before any run-time index.
  constexpr u32 addressedIndex() const { return index + offset.value_or(0); }
  constexpr bool operator==(const TokenRegister&) const = default;
};

// A source or a destination of a token instruction. A source uses everything but the write mask and saturation;
// a destination uses those two, the file, the index, the offset and the address.
struct TokenOperand : TokenRegister {
  ChannelMask writeMask = MASK_XYZW;
  bool saturate = false;

  // A register whose one replicated channel, an integer, is added to the offset at run time.
  std::optional<TokenRegister> address;

  // Which input vertex a geometry program reads: the sum of a constant and a register.
  std::optional<u32> vertex;
  std::optional<TokenRegister> vertexAddress;

  std::array<u32, CHANNEL_COUNT> immediates{};

  constexpr bool isImmediate() const { return file == FILE_IMMEDIATE; }
  constexpr bool writes(u32 channel) const { return hasChannel(writeMask, channel); }

  // The bits of an immediate in one channel. An immediate of one value has it in all four.
  constexpr u32 immediate(u32 channel) const { return immediates[index == 1 ? 0 : channel]; }

  // A temporary of its own, as opposed to an element of a temporary array.
  constexpr bool isPlainTemp() const { return file == FILE_TEMP && !offset && !address; }

  // Copies with one thing changed, for writing an operand in one expression.

  // Applies on top of the present swizzle. The format has no swizzle for immediates, so their values move instead.
  [[nodiscard]] constexpr TokenOperand swizzled(Swizzle outer) const {
    TokenOperand result = *this;
    if (!isImmediate()) {
      result.swizzle = swizzle.then(outer);
    } else if (index != 1) {
      for (u32 channel = 0; channel < CHANNEL_COUNT; ++channel) result.immediates[channel] = immediates[outer[channel]];
    }
    return result;
  }
  [[nodiscard]] constexpr TokenOperand channel(u32 which) const { return swizzled(Swizzle::replicate(which)); }
  [[nodiscard]] constexpr TokenOperand x() const { return channel(CHANNEL_X); }
  [[nodiscard]] constexpr TokenOperand y() const { return channel(CHANNEL_Y); }
  [[nodiscard]] constexpr TokenOperand z() const { return channel(CHANNEL_Z); }
  [[nodiscard]] constexpr TokenOperand w() const { return channel(CHANNEL_W); }

  // An immediate takes no modifier: an instruction that gives it one is invalid.
  [[nodiscard]] constexpr TokenOperand operator-() const { return with(&TokenOperand::negate, !negate); }
  [[nodiscard]] constexpr TokenOperand abs() const {
    return with(&TokenOperand::absolute, true).with(&TokenOperand::negate, false);
  }

  [[nodiscard]] constexpr TokenOperand masked(ChannelMask mask) const { return with(&TokenOperand::writeMask, mask); }
  [[nodiscard]] constexpr TokenOperand saturated(bool on = true) const { return with(&TokenOperand::saturate, on); }
  [[nodiscard]] constexpr TokenOperand at(u32 element) const { return with(&TokenOperand::offset, element); }
  [[nodiscard]] constexpr TokenOperand indexedBy(const TokenRegister& by) const {
    return with(&TokenOperand::address, by);
  }
  [[nodiscard]] constexpr TokenOperand ofVertex(u32 number) const { return with(&TokenOperand::vertex, number); }
  [[nodiscard]] constexpr TokenOperand ofVertex(const TokenRegister& by) const {
    return with(&TokenOperand::vertexAddress, by);
  }

  constexpr bool operator==(const TokenOperand&) const = default;

 private:
  template <typename Member, typename Value>
  constexpr TokenOperand with(Member member, const Value& value) const {
    TokenOperand result = *this;
    result.*member = value;
    return result;
  }
};

}  // namespace norl3d
