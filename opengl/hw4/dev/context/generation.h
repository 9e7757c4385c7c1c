#pragma once

#include "norl3d/core/platform_desc.h"

namespace dev {

struct DevContext;

// The chip families for which this library builds a device.
constexpr bool isHw4Family(norl3d::PlatformId family) {
  using enum norl3d::PlatformId;
  return family == P3 || family == P4 || family == P6 || family == P7 || family == P8;
}

// Creates the context's device and installs the generation's hooks.
bool devInitGeneration(DevContext& context);

}  // namespace dev
