#pragma once

#include "norl3d/device/context/api_values.h"
#include "opengl/hw4/dev/abi/gl_enums.h"
#include "opengl/hw4/dev/abi/texture_object.h"
#include "opengl/hw4/dev/texture/texture_formats.h"

namespace dev {

// Gives each sampled unit's texture storage, a view and a sampler, and binds them; then selects the fragment program.
// A texture that cannot be prepared closes the draw gate.
void devValidateTextureUnits(DevContext& context);

// Closes the gate for a texture that a GlError kept from being bound. A lack of memory has the next primitive validate
// the units again.
void devCloseTextureGate(DevContext& context, GlError fault);

// That for one texture, for the programs that choose their own: pages the texture in, has the OpenGL layer complete its
// levels, and binds its view and sampler to the unit. Completing the levels may give them new records, so the base
// level is looked up and given the depth mode only then. GL_INVALID_OPERATION when the texture cannot be sampled as it
// stands, GL_OUT_OF_MEMORY when it cannot be paged in or bound.
[[nodiscard]] inline GlError devBindSampledTexture(DevContext& context, TextureObject& texture, u32 unit);

// Its two halves. The first pages the texture in, has the layer complete its levels and notes its use; the second binds
// the view and sampler of the base level that the texture has after the first.
bool devMakeTextureResident(DevContext& context, TextureObject& texture);
bool devPrepareTextureForSampling(DevContext& context, TextureObject& texture, const TextureLevel& base, u32 unit);

// Brings the levels that sampling needs into kernel storage, unless they are there.
bool devPageInTexture(DevContext& context, TextureObject& texture);

// The level that sampling starts from, or null when sampling can read nothing: the layer marks an incomplete texture as
// needing no levels, and one whose base level lies beyond its images has nothing to read either. Such a texture is left
// unbound: no program samples it, since the layer stands a complete one in wherever one would.
inline const TextureLevel* devSampledBaseLevel(const TextureObject& texture) {
  return texture.neededLevels != 0 ? texture.findBaseLevel() : nullptr;
}

inline GlError devBindSampledTexture(DevContext& context, TextureObject& texture, u32 unit) {
  if (!devMakeTextureResident(context, texture)) return GL_OUT_OF_MEMORY;
  const TextureLevel* base = devSampledBaseLevel(texture);
  if (!base || !devApplyDepthTextureMode(texture, *base)) return GL_INVALID_OPERATION;
  return devPrepareTextureForSampling(context, texture, *base, unit) ? GL_NO_ERROR : GL_OUT_OF_MEMORY;
}

// After binding the units' textures one by one: finding memory for one may have evicted an earlier unit's, and a
// later unit that samples the same texture brings it back but binds only itself. Binds such units again, which finds
// the texture in place; GL_OUT_OF_MEMORY for a unit whose texture stayed out.
[[nodiscard]] GlError devRebindEvictedUnits(DevContext& context, u32 units);

// Binds both in the current state shadow. Keeping the view's memory alive is the caller's task.
[[nodiscard]] bool devBindTextureUnit(DevContext& context, u32 unit, norl3d::Handle view, norl3d::Handle sampler);

// Whether the texture can be sampled without the OpenGL layer completing its levels first.
bool devIsTextureHardwareFormat(DevContext& context, TextureObject& texture);

// Whether the chip samples volume textures.
bool devQueryHardwareFlag(DevContext& context);

}  // namespace dev
