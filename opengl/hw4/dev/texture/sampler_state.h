#pragma once

#include "opengl/hw4/dev/abi/texture_object.h"
#include "opengl/hw4/dev/texture/sampler_cache.h"

namespace dev {

// The sampler that a texture needs on a unit: the application's state, within the chip's limits and under what the
// settings force. The texture remembers its address modes. `base` is the image at its base level.
SamplerKey devBuildSamplerState(const DevContext& context, TextureObject& texture, const TextureLevel& base, u32 unit);

}  // namespace dev
