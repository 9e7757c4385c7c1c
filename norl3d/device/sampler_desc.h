#pragma once

#include <array>
#include <optional>

#include "norl3d/core/compare_function.h"
#include "norl3d/core/ref_object.h"
#include "norl3d/core/status.h"

namespace norl3d {

enum class AddressMode : u32 { WRAP = 0, MIRROR = 1, CLAMP_TO_EDGE = 2, CLAMP_TO_BORDER = 3, MIRROR_ONCE = 4 };

// The box filter takes its extent from the context's sampler filter parameters, when both filters select it.
enum class TextureFilter : u32 { POINT = 0, LINEAR = 1, ANISOTROPIC = 2, BOX = 5 };

enum class MipFilter : u32 { NONE = 0, NEAREST = 1, LINEAR = 2 };

// What a texel inside the chroma-key range does to its pixel. The pixel kernel does the killing.
enum class ChromaKeyMode : u32 { KILL_ON_ANY_MATCH = 0, KILL_ON_NEAREST_MATCH = 1, REPLACE_WITH_BLACK = 2 };

struct SamplerParams {
  AddressMode addressU = AddressMode::WRAP;
  AddressMode addressV = AddressMode::WRAP;
  AddressMode addressW = AddressMode::WRAP;
  TextureFilter magFilter = TextureFilter::POINT;
  TextureFilter minFilter = TextureFilter::POINT;
  MipFilter mipFilter = MipFilter::NONE;
  float minLod = 0.0f;
  float maxLod = 0.0f;
  u32 baseLevel = 0;
  float lodBias = 0.0f;
  u32 maxAnisotropy = 0;
  std::array<float, 4> borderColor{};
  CompareFunction compareFunction = CompareFunction::NEVER;

  bool chromaKeyEnable = false;
  u32 chromaKeyIndex = 0;
  ChromaKeyMode chromaKeyMode = ChromaKeyMode::KILL_ON_ANY_MATCH;

  // The pixel kernel converts the sampled colour, by one of two matrices.
  bool colorConversionEnable = false;
  bool colorConversionSelect = false;

  // Platform 2 only, in bit 30 of the sampler.
  bool extraFlagP2 = false;

  bool usesBoxFilter() const { return magFilter == TextureFilter::BOX && minFilter == TextureFilter::BOX; }
  bool killsOnChromaKey() const { return chromaKeyEnable && chromaKeyMode < ChromaKeyMode::REPLACE_WITH_BLACK; }
};

// One texture sampler, independent of the chip. The rendering context binds it by handle.
class SamplerDesc : public RefObject {
 public:
  SamplerDesc(u32 variant, const SamplerParams& params) : variant_(variant), params_(params) {}

  // Platform 8 prepares hardware words for variant 0 only.
  u32 variant() const { return variant_; }
  const SamplerParams& params() const { return params_; }

  // The next bind rebuilds whatever was made from the old values.
  void setParams(const SamplerParams& params) {
    params_ = params;
    changed = true;
  }

  // Kept by the rendering context.
  bool changed = true;
  bool registered = false;
  std::optional<std::array<u32, 4>> hwSampler;
  std::optional<std::array<u32, 12>> hwBorder;

 private:
  u32 variant_;
  SamplerParams params_;
};

inline Status createSamplerDesc(const SamplerParams& params, RefPtr<SamplerDesc>& out, u32 variant = 0) {
  return createObject<SamplerDesc>(out, variant, params);
}

}  // namespace norl3d
