#pragma once

#include "norl3d/device/context/api_values.h"
#include "norl3d/device/sampler_desc.h"
#include "norl3d/mlib/lru_cache.h"

namespace dev {

struct DevContext;

// All that OpenGL can ask of a sampler. It is compared as bytes, so it has no padding.
struct SamplerKey {
  norl3d::TextureFilter minFilter = norl3d::TextureFilter::POINT;
  norl3d::TextureFilter magFilter = norl3d::TextureFilter::POINT;
  norl3d::MipFilter mipFilter = norl3d::MipFilter::NONE;
  std::array<norl3d::AddressMode, 3> addressModes{};
  norl3d::Float4 borderColor{};
  float lodBias = 0.0f;
  float minLod = 0.0f;
  float maxLod = 0.0f;
  u32 baseLevel = 0;
  u32 maxAnisotropy = 0;
  u32 compareFunction = 0;  // a CompareFunction
};
static_assert(sizeof(SamplerKey) == 64);

// A context's samplers, which textures with the same sampling state share.
class SamplerCache {
 public:
  static constexpr u32 CAPACITY = 1024;

  // NO_HANDLE when memory runs out. The handle stays good until CAPACITY other keys have been asked for.
  norl3d::Handle get(DevContext& context, const SamplerKey& key);
  void clear(DevContext& context);

 private:
  void evictOldest(DevContext& context);

  norl3d::LruCache<SamplerKey, norl3d::Handle> samplers_;
};

}  // namespace dev
