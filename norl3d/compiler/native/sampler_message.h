#pragma once

#include <array>
#include <optional>

#include "norl3d/core/platform_desc.h"
#include "norl3d/core/swizzle.h"
#include "platform/types.h"

// What the fields of a sampler message's descriptor and header mean.
namespace norl3d {

// With the message types of platforms 7 and 8.
enum class SamplerOperation : u8 {
  SAMPLE = 0,
  BIAS = 1,
  LEVEL = 2,
  COMPARE = 3,
  GRADIENT = 4,
  BIAS_COMPARE = 5,
  LEVEL_COMPARE = 6,
  LOAD = 7,
  RESOURCE_INFO = 10,
  SAMPLE_INFO = 11,
  KILL_PIXEL = 12,  // a plain sample that also returns the pixels whose texels match the chroma key
};

// Two vertices of four components in one register, or one component of 8 or 16 pixels per parameter.
enum class SamplerSimdMode : u8 { SIMD4X2 = 0, SIMD8 = 1, SIMD16 = 2 };

// Only platform 3 must be told how to convert the texels.
enum class SamplerReturnFormat : u8 { FLOAT = 0, UNSIGNED = 2, SIGNED = 3 };

// For a load from a surface whose declaration has this return type; three kinds of float come first.
constexpr std::optional<SamplerReturnFormat> loadReturnFormat(u32 surfaceReturnType) {
  using enum SamplerReturnFormat;
  constexpr SamplerReturnFormat FORMATS[] = {FLOAT, FLOAT, FLOAT, UNSIGNED, SIGNED};
  return surfaceReturnType < std::size(FORMATS) ? std::optional(FORMATS[surfaceReturnType]) : std::nullopt;
}

// Before platform 7 there are four types, and the lengths of message and response tell their operations apart.
constexpr u32 samplerMessageType(PlatformId platform, SamplerOperation operation, SamplerSimdMode mode) {
  constexpr u32 PLAIN = 0, WITH_LEVEL = 1, WITH_GRADIENTS = 2, UNFILTERED = 3;
  if (platform >= PlatformId::P7) return static_cast<u32>(operation);
  switch (operation) {
    case SamplerOperation::LEVEL:
    case SamplerOperation::LEVEL_COMPARE:
    case SamplerOperation::KILL_PIXEL: return WITH_LEVEL;
    case SamplerOperation::COMPARE: return mode == SamplerSimdMode::SIMD4X2 ? PLAIN : WITH_GRADIENTS;
    case SamplerOperation::GRADIENT:
    case SamplerOperation::RESOURCE_INFO: return WITH_GRADIENTS;
    case SamplerOperation::LOAD: return UNFILTERED;
    default: return PLAIN;
  }
}

// Where the samples of a pixel lie around its centre, in sixteenths, if a SAMPLE_INFO message reports the pattern.
namespace sample_pattern {

constexpr u32 PRESENT = 1;
constexpr float POSITIONS[][2] = {{-2.0f, -6.0f}, {6.0f, -2.0f}, {-6.0f, 2.0f}, {2.0f, 6.0f}};

}  // namespace sample_pattern

namespace sampler_header {

constexpr u32 CONTROL_DWORD = 2;
constexpr u32 FORCE_LEVEL_ZERO = 1u << 16;

// The control dword: four bits for each texel offset, then a bit for each channel that is not to be returned.
constexpr u32 control(const std::array<u32, 3>& offsets, ChannelMask returned = MASK_XYZW) {
  constexpr u32 OFFSET_BITS = 4;
  u32 word = MASK_XYZW & ~u32{returned};
  for (const u32 offset : offsets) word = word << OFFSET_BITS | offset % (1u << OFFSET_BITS);
  return word;
}

}  // namespace sampler_header
}  // namespace norl3d
