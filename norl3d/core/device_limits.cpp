/*
 * Selects a platform's constant limits and trims them to what the feature words allow. Platforms
 * 3, 6 and 7 pass through a helper that edits its own copy of the table; 2, 4 and 8 return theirs
 * unchanged. The constexpr tables themselves are never modified.
 */
#include "norl3d/core/device_limits.h"

#include <algorithm>

namespace norl3d {
namespace {

// Replaces an entry count that the revision mishandles by the next smaller one.
void skipVsUrbEntryCount(DeviceLimits& limits, u32 count) {
  auto& counts = limits.vsUrbEntryCounts;
  // The counts must ascend. Going upwards, a run of equal entries is replaced as a whole, since
  // each takes its already replaced neighbour. The first entry has no smaller one and stays.
  for (size_t i = 1; i < counts.size(); ++i) {
    if (counts[i] == count) counts[i] = counts[i - 1];
  }
}

DeviceLimits patchedP3(const FeatureWords& features) {
  constexpr u32 LIMITED_VS_URB_ENTRIES = 16;
  DeviceLimits limits = DEVICE_LIMITS_P3;
  if (features.has(Feature::LIMIT_VS_URB_ENTRIES)) {
    for (u32& count : limits.vsUrbEntryCounts) count = std::min(count, LIMITED_VS_URB_ENTRIES);
  }
  return limits;
}

DeviceLimits patchedP6(const FeatureWords& features) {
  DeviceLimits limits = DEVICE_LIMITS_P6;
  if (features.has(Feature::REDUCED_THREADS)) {
    // Integer division: 50 becomes 6.
    limits.psThreads.max /= 8;
    limits.vsThreads.max /= 2;
    limits.clipThreads.max = limits.clipThreads.min;
  }
  return limits;
}

DeviceLimits patchedP7(const FeatureWords& features) {
  DeviceLimits limits = DEVICE_LIMITS_P7;
  if (features.has(Feature::SKIP_224_VS_URB_ENTRIES)) skipVsUrbEntryCount(limits, 224);
  if (features.has(Feature::SKIP_96_AND_128_VS_URB_ENTRIES)) {
    // 64, 96, 128 turns into 64, 96, 96 here and 64, 64, 64 after the next call.
    skipVsUrbEntryCount(limits, 128);
    skipVsUrbEntryCount(limits, 96);
  }
  if (features.has(Feature::SINGLE_GS_AND_CLIP_THREAD)) {
    limits.gsThreads = limits.gsStreamOutputThreads = limits.clipThreads = {1, 1};
  }
  if (features.has(Feature::TWO_GS_THREADS_MINIMUM)) limits.gsThreads.min = limits.gsStreamOutputThreads.min = 2;
  return limits;
}

}  // namespace

DeviceLimits deviceLimitsFor(PlatformId platform, const FeatureWords& features) {
  switch (platform) {
    case PlatformId::P2: return DEVICE_LIMITS_P2;
    case PlatformId::P4: return DEVICE_LIMITS_P4;
    case PlatformId::P6: return patchedP6(features);
    case PlatformId::P7: return patchedP7(features);
    case PlatformId::P8: return DEVICE_LIMITS_P8;
    // Also serves values without a case.
    default: return patchedP3(features);
  }
}

}  // namespace norl3d
