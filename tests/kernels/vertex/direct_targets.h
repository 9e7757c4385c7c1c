#pragma once

#include <string>
#include <vector>

#include "norl3d/kernels/kernel_program.h"

namespace norl3d {

// Every feature that a direct vertex kernel looks at.
inline constexpr FeatureWords ALL_VERTEX_FEATURES{
    Feature::SEND_DEST_DEPENDENCY, Feature::SCRATCH_WRITE_COMMIT,   Feature::CONSTANTS_THROUGH_RENDER_CACHE,
    Feature::READ_SEND_RESPONSE,   Feature::VS_WIDE_SAMPLE_COMPARE, Feature::ADD_ZERO_TO_POSITION};

// The three platforms, each with the features off and on.
inline std::vector<KernelTarget> directTargets() {
  std::vector<KernelTarget> targets;
  for (const PlatformId platform : {PlatformId::P3, PlatformId::P4, PlatformId::P6}) {
    targets.emplace_back(platform);
    targets.emplace_back(platform, ALL_VERTEX_FEATURES);
  }
  return targets;
}

inline std::string nameOf(const KernelTarget& target) {
  return "P" + std::to_string(static_cast<u32>(target.platform)) +
         (target.features.has(Feature::READ_SEND_RESPONSE) ? "WithFeatures" : "");
}

}  // namespace norl3d
