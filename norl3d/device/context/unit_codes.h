#pragma once

#include <algorithm>
#include <bit>

#include "norl3d/core/feature_words.h"
#include "norl3d/core/kernel_limits.h"
#include "norl3d/mlib/arithmetic.h"

// How the units of platforms 3 to 8 that run kernels spell a kernel's needs.
namespace norl3d {

// The two counts only tell the unit how much to prefetch.
constexpr u32 bindingTableCountCode(u32 entries, const FeatureWords& features) {
  constexpr u32 MOST_PREFETCHED = 16;
  return features.has(Feature::NO_STATE_PREFETCH) ? 0 : std::min(entries, MOST_PREFETCHED);
}

constexpr u32 samplerCountCode(u32 samplers, const FeatureWords& features) {
  constexpr u32 SAMPLERS_PER_PREFETCH = 4;
  return features.has(Feature::NO_STATE_PREFETCH) ? 0 : divideRoundingUp(samplers, SAMPLERS_PER_PREFETCH);
}

constexpr bool isScratchSize(u32 bytesPerThread, const KernelLimits& limits) {
  return bytesPerThread >= limits.scratchSizeMin && bytesPerThread <= limits.scratchSizeMax &&
         bytesPerThread % limits.scratchSizeMin == 0;
}

// The pixel unit of some chips counts in steps of the smallest size; everywhere else the code is the logarithm of the
// steps, rounded up.
constexpr u32 scratchSizeCode(u32 bytesPerThread, const KernelLimits& limits, bool linear) {
  const u32 steps = bytesPerThread / limits.scratchSizeMin;
  return linear ? steps - 1 : static_cast<u32>(std::bit_width(steps - 1));
}

}  // namespace norl3d
