#pragma once

#include "platform/types.h"

namespace norl3d {

// The chip variant. The kernel driver may report others; the factories refuse them.
enum class PlatformId : u32 { P2 = 2, P3 = 3, P4 = 4, P5 = 5, P6 = 6, P7 = 7, P8 = 8 };

constexpr bool isSupported(PlatformId platform) {
  return platform >= PlatformId::P2 && platform <= PlatformId::P8 && platform != PlatformId::P5;
}

// The chip, as the kernel driver describes it at attach. The first two words are only carried along.
struct PlatformDesc {
  u32 word0 = 0;
  u32 word1 = 0;
  PlatformId platformId{};
};

}  // namespace norl3d
