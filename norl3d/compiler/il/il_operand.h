#pragma once

#include <array>
#include <cassert>
#include <span>

#include "norl3d/core/swizzle.h"
#include "platform/types.h"

namespace norl3d {

// A geometry kernel runs four channels wide, and each of its IL registers is half a register of the chip.
constexpr u32 GEOMETRY_WIDTH = 4;
constexpr u32 unitsPerRegister(u32 executionWidth) { return executionWidth == GEOMETRY_WIDTH ? 2 : 1; }

// One source of an IL instruction: a run of its source register list, and how that run is read.
struct SourceOperand {
  u16 offset = 0;
  u16 span = 0;
  Swizzle swizzle;
  u8 element = 0;                // the collapse word: a dword within the register
  ChannelMask preserveMask = 0;  // of a trailing source: the channels whose old value it carries
  bool negate : 1 = false;
  bool abs : 1 = false;
  bool collapsed : 1 = false;  // one element, read by every channel
  bool scalar : 1 = false;     // one vector of four elements, repeated
};

// One destination: a run of the destination register list, and how that run is written.
struct DestinationOperand {
  u16 offset = 0;
  u16 span = 0;
  ChannelMask writeMask = MASK_XYZW;
  ChannelMask channelMask = MASK_XYZW;  // the channels still live; narrowed by the middle end
  bool saturate = false;

  ChannelMask effectiveMask() const { return writeMask & channelMask; }
};

// The operands that an instruction is created with: `OperandShape().sources(2, span).destination(span)`.
class OperandShape {
 public:
  struct Run {
    u32 count = 0;
    u32 span = 0;
  };

  constexpr OperandShape& source(u32 span) { return sources(1, span); }
  constexpr OperandShape& sources(u32 count, u32 span) { return add(sourceRuns_, count, span); }
  constexpr OperandShape& destination(u32 span) { return destinations(1, span); }
  constexpr OperandShape& destinations(u32 count, u32 span) { return add(destinationRuns_, count, span); }
  constexpr OperandShape& flagSources(u32 count) { return set(flagSourceCount_, count); }
  constexpr OperandShape& flagDestinations(u32 count) { return set(flagDestinationCount_, count); }
  constexpr OperandShape& immediates(u32 count) { return set(immediateCount_, count); }
  // The message registers that a sending instruction needs, in IL registers.
  constexpr OperandShape& payload(u32 length) { return set(payloadLength_, length); }

 private:
  friend class IlInstruction;

  template <u32 CAPACITY>
  struct Runs {
    std::array<Run, CAPACITY> items{};
    u32 size = 0;
    u32 operandCount = 0;
    u32 registerCount = 0;

    std::span<const Run> used() const { return {items.data(), size}; }
  };

  template <u32 CAPACITY>
  constexpr OperandShape& add(Runs<CAPACITY>& runs, u32 count, u32 span) {
    if (runs.size == 0 || runs.items[runs.size - 1].span != span) {
      assert(runs.size < CAPACITY);
      runs.items[runs.size++].span = span;
    }
    runs.items[runs.size - 1].count += count;
    runs.operandCount += count;
    runs.registerCount += count * span;
    return *this;
  }

  constexpr OperandShape& set(u32& field, u32 value) {
    field = value;
    return *this;
  }

  Runs<8> sourceRuns_;  // neighbours of equal span share a run
  Runs<2> destinationRuns_;
  u32 flagSourceCount_ = 0;
  u32 flagDestinationCount_ = 0;
  u32 immediateCount_ = 0;
  u32 payloadLength_ = 0;
};

}  // namespace norl3d
