#pragma once

#include "norl3d/compiler/passes/token/flow_structure.h"

namespace norl3d {

// What is known about one LOOP ... END_LOOP. A counted loop starts like this, and is left in no other way:
//
//   MOVE counter, start; LOOP; COMPARE_MASK done, counter >= end; BREAK_TEST done
struct LoopInfo {
  // The counter of a counted loop. Start, end and step are bits of its type.
  struct Counter {
    u32 temp = 0;
    u32 channel = 0;
    TokenDataType type = TokenDataType::NONE;
    u32 start = 0;
    u32 end = 0;
    u32 step = 0;  // the sum of the increments
    u32 incrementCount = 0;
    u32 incrementIndex = 0;  // of the last one

    // Nothing when the counter does not reach its end within `limit` trips, or wraps around on the way.
    std::optional<u32> computeTripCount(u32 limit) const;

    // Whether the operand reads the counter, unmodified, in all four channels.
    bool isReadBy(const TokenRegister& source) const;
  };

  // Where the parts of the counter test stand, from the LOOP.
  static constexpr u32 COMPARE_OFFSET = 1;
  static constexpr u32 EXIT_OFFSET = 2;

  u32 openIndex = 0;
  u32 closeIndex = 0;
  bool hasInnerLoop = false;
  std::optional<Counter> counter;
  std::optional<u32> singlePassExit;  // an unconditional break that no other break or continue comes before

  static LoopInfo analyze(const TokenCode& code, const FlowStructure& flow, u32 openIndex);
};

}  // namespace norl3d
