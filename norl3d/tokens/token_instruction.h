#pragma once

#include <array>
#include <optional>
#include <span>

#include "norl3d/core/status.h"
#include "norl3d/mlib/heap_string.h"
#include "norl3d/tokens/opcode_shape.h"
#include "norl3d/tokens/token_operand.h"

namespace norl3d {

// What is added to the u, v and w texel coordinates of a sample or a load.
using TexelOffsets = std::array<i32, 3>;

// One decoded instruction of a token program. Its opcode's shape says how many of the operands count.
struct TokenInstruction {
  static constexpr u32 MAX_DESTINATIONS = 2;
  static constexpr u32 MAX_SOURCES = 5;

  // Where the sampling opcodes have their operands.
  static constexpr u32 COORDINATE_SOURCE = 0;
  static constexpr u32 RESOURCE_SOURCE = 1;
  static constexpr u32 SAMPLER_SOURCE = 2;

  TokenOpcode opcode = TokenOpcode::NONE;
  CompareCondition condition = CompareCondition::NONE;
  TestMode mode = TestMode::NONE;
  bool partialPrecision = false;  // the math unit may trade accuracy for speed
  u16 userBits = 0;               // the upper half of the header: stored, never interpreted

  std::array<TokenOperand, MAX_DESTINATIONS> destinations;
  std::optional<TokenRegister> predicate;  // a channel is written only where its swizzled predicate holds
  std::array<TokenOperand, MAX_SOURCES> sources;

  TexelOffsets texelOffsets{};
  u32 label = 0;  // the subroutine of CALL, CALL_TEST and FUNCTION
  std::optional<HeapString> name;

  TokenDataType getDataType() const { return shapeOf(opcode).dataType; }
  u32 getDestinationCount() const { return shapeOf(opcode).destinationCount; }
  u32 getSourceCount() const { return shapeOf(opcode).sourceCount; }
  bool isPredicated() const { return predicate.has_value(); }

  std::span<TokenOperand> usedDestinations() { return {destinations.data(), getDestinationCount()}; }
  std::span<const TokenOperand> usedDestinations() const { return {destinations.data(), getDestinationCount()}; }
  std::span<TokenOperand> usedSources() { return {sources.data(), getSourceCount()}; }
  std::span<const TokenOperand> usedSources() const { return {sources.data(), getSourceCount()}; }

  // STATUS_INVALID unless the format can hold the instruction and every operand is one that its place allows.
  Status validate() const;

  u32 getEncodedSize() const;

  // Writes getEncodedSize() bytes. The instruction must be valid.
  void encode(u8* bytes) const;

  // Reads the instruction at `cursor`, moves the cursor behind it and validates it.
  Status decode(const u8*& cursor);

  bool operator==(const TokenInstruction&) const = default;
};

// An encoded source with another file and index, and all else as it was.
u64 withRegister(u64 encodedSource, const TokenRegister& replacement);

}  // namespace norl3d
