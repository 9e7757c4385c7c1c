/*
 * Numbers the registers of a pixel compile by half and by group of eight pixels, on top of the
 * counters of the base layout. Payload blocks such as the barycentric ones have to be taken before
 * the staging registers, which are further registers.
 */
#include "norl3d/compiler/il/pixel_layout.h"

#include <algorithm>

namespace norl3d {

PixelCompileLayout::PixelCompileLayout(u32 halves, u32 valueSpan, const LayoutCounts& counts)
    : PayloadLayout(valueSpan, counts),
      halfCount(std::min(halves, MAX_HALVES)),
      temporaryRegisters(counts.temporaries),
      inputRegisters(counts.inputs),
      outputRegisters(counts.outputs) {}

// Staging values have two registers even in 8-wide code: the sampler answers some messages with 16 channels regardless.
void PixelCompileLayout::numberStagingRegisters() {
  sourceStaging = nextBlock(SOURCE_SLOTS, COMPONENTS, halfCount, MAX_SPAN);
  destinationStaging = nextBlock(DESTINATION_SLOTS, COMPONENTS, halfCount, MAX_SPAN);
  flagStaging = nextBlock(FLAG_SLOTS, halfCount);
  addressStaging = nextBlock(halfCount, span);
}

// In single-half mode the code runs for either half, so it reads one common header register
// whichever half is asked for.
u32 PixelCompileLayout::halfHeaderRegister(u32 half) const {
  if (half == 0 || fixedHalf) return headerRegister;
  return half < MAX_HALVES ? secondHalfHeaderRegister : 0;
}

// The table is flat: mode 3, half 1 is entry 3 * 2 + 1 = 7. Without the check, half 2 of mode 0
// would read half 0 of mode 1.
RegisterBlock<1> PixelCompileLayout::barycentricRegisters(u32 mode, u32 half) const {
  return half < MAX_HALVES ? barycentricRegisters_[mode * MAX_HALVES + half] : RegisterBlock<1>{};
}

void PixelCompileLayout::takeBarycentricRegisters(u32 mode, u32 half) {
  barycentricRegisters_.set(mode * MAX_HALVES + half, takePayloadBlock(2 * span));
}

}  // namespace norl3d
