#pragma once

#include <gtest/gtest.h>

#include "testkit/shading/vertex_cases.h"

namespace norl3d {

// The table of every vertex kernel, and what only the kernels that go through the IL can do.
std::vector<testkit::VertexCase> loweringCases();

// The errata that change what the lowering or its nodes write.
inline constexpr FeatureWords LOWERING_ERRATA{
    Feature::FIX_INTEGER_SOURCE_MODIFIERS, Feature::SPECIAL_FLOAT_COMPARE, Feature::CLEAR_UNUSED_LOAD_COORDINATES,
    Feature::SEND_DEST_DEPENDENCY,         Feature::READ_SEND_RESPONSE,    Feature::SCRATCH_WRITE_COMMIT,
    Feature::RESOURCE_SIZE_AS_FLOAT,       Feature::ADD_ZERO_TO_POSITION};

inline std::string nameOfTarget(const testing::TestParamInfo<KernelTarget>& info) {
  const bool hasErrata = info.param.features.has(Feature::READ_SEND_RESPONSE);
  return "P" + std::to_string(valueOf(info.param.platform)) + (hasErrata ? "Errata" : "");
}

}  // namespace norl3d
