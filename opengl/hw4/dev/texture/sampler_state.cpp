#include "opengl/hw4/dev/texture/sampler_state.h"

#include <cmath>

#include "norl3d/device/context/number_formats.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/state/conversions.h"
#include "opengl/hw4/dev/texture/texture_formats.h"

namespace dev {

using namespace norl3d;

namespace {

enum class AnisotropyMode : u32 { OFF = 0, MAXIMUM = 1 };
enum class ForcedLodBias : u32 { BLURRED = 1, NONE = 2, SHARPENED = 3 };

constexpr float FORCED_BIAS = 3.0f;
constexpr float MAX_ISOTROPIC = 1.5f;

bool forcesSampling() { return setting(Setting::FORCE_SAMPLING) == 1; }

float anisotropyOf(const GlContext& gl, const TextureObject& texture) {
  if (forcesSampling()) {
    const u32 forced = setting(Setting::FORCED_ANISOTROPY);
    return forced != 0 ? std::max(1.0f, std::min(static_cast<float>(forced), gl.maxAnisotropy)) : texture.maxAnisotropy;
  }
  switch (AnisotropyMode{setting(Setting::ANISOTROPY_MODE)}) {
    case AnisotropyMode::OFF: return 1.0f;
    case AnisotropyMode::MAXIMUM: return gl.maxAnisotropy;
  }
  return texture.maxAnisotropy;
}

float lodBiasOf(const GlContext& gl, const TextureObject& texture, u32 unit) {
  if (forcesSampling()) {
    switch (ForcedLodBias{setting(Setting::FORCED_LOD_BIAS)}) {
      case ForcedLodBias::BLURRED: return FORCED_BIAS;
      case ForcedLodBias::NONE: return 0.0f;
      case ForcedLodBias::SHARPENED: return -FORCED_BIAS;
    }
  }
  return gl.textureEnvironments[unit].lodBias + texture.lodBias;
}

TextureFilter texelFilter(FilterIndex filter, bool isAnisotropic) {
  using enum TextureFilter;
  const TextureFilter plain = lookUp({POINT, LINEAR, POINT, LINEAR, POINT, LINEAR}, filter);
  return plain == LINEAR && isAnisotropic ? ANISOTROPIC : plain;
}

// The anisotropic filter reads one level only.
MipFilter mipFilter(FilterIndex filter, bool isAnisotropic) {
  using enum MipFilter;
  if (filter == FilterIndex::LINEAR_MIPMAP_LINEAR && isAnisotropic) return NEAREST;
  return lookUp({NONE, NONE, NEAREST, NEAREST, LINEAR, LINEAR}, filter);
}

// The levels of a compressed cube map that are smaller than a block cannot be sampled.
float maxLevelOf(const TextureObject& texture, const TextureLevel& base) {
  if (texture.maxLod < 0.0f) return 0.0f;
  const i32 tooSmall = texture.target == TextureTarget::CUBE ? std::countr_zero(blockSizeOf(*base.format).width) : 0;
  const i32 lastStored = texture.baseLevel + std::max(static_cast<i32>(base.levelCount) - 1 - tooSmall, 0);
  return std::min(static_cast<float>(std::min(texture.maxLevel, lastStored)), texture.baseLevel + texture.maxLod);
}

// The sampler keeps the clamps in 64ths of a level, so a minimum between two levels stays there, as the maximum does.
float minLevelOf(const TextureObject& texture) { return texture.baseLevel + std::max(0.0f, texture.minLod); }

u32 wrappedAxes(TextureTarget target) {
  switch (target) {
    case TextureTarget::CUBE: return 0;
    case TextureTarget::ONE_D: return 1;
    case TextureTarget::VOLUME: return 3;
    default: return 2;
  }
}

// The chip has no mode that blends the border colour in at the edge, as GL_CLAMP does under a linear filter, so both
// clamps that keep the coordinate within the image stop at the edge's texels.
void updateAddressModes(TextureObject& texture) {
  using enum AddressMode;
  for (u32 axis = 0; axis < wrappedAxes(texture.target); ++axis) {
    texture.addressModes[axis] =
        lookUp({CLAMP_TO_EDGE, WRAP, CLAMP_TO_EDGE, CLAMP_TO_BORDER, MIRROR, MIRROR_ONCE}, texture.wrap[axis]);
  }
}

// The chip returns the border colour as it stands, so it is made a texel of the base format here: the channels that
// the format lacks read as 0, and a missing alpha as 1. A depth texture's border is a depth, in red, which the depth
// mode spreads as it spreads the texels.
Float4 borderColorOf(const TextureObject& texture, const TextureFormatDescriptor& format) {
  const auto [red, green, blue, alpha] = texture.borderColor;
  if (format.isDepth()) {
    switch (texture.depthTextureMode) {
      case GL_ALPHA: return {0, 0, 0, red};
      case GL_INTENSITY: return {red, red, red, red};
      default: return {red, red, red, 1};  // GL_LUMINANCE, the only other mode that sampling takes
    }
  }
  switch (format.baseFormat == GL_COLOR_INDEX ? texture.paletteFormat->baseFormat : format.baseFormat) {
    case GL_ALPHA: return {0, 0, 0, alpha};
    case GL_LUMINANCE: return {red, red, red, 1};
    case GL_LUMINANCE_ALPHA: return {red, red, red, alpha};
    case GL_INTENSITY: return {red, red, red, red};
    case GL_RGB: return {red, green, blue, 1};
    default: return {red, green, blue, alpha};
  }
}

}  // namespace

SamplerKey devBuildSamplerState(const DevContext& context, TextureObject& texture, const TextureLevel& base, u32 unit) {
  const GlContext& gl = context.gl;
  const float anisotropy = anisotropyOf(gl, texture);
  const bool isAnisotropic = anisotropy > MAX_ISOTROPIC;
  const float maxLevel = maxLevelOf(texture, base);
  updateAddressModes(texture);
  return {.minFilter = texelFilter(texture.minFilter, isAnisotropic),
          .magFilter = texelFilter(texture.magFilter, isAnisotropic),
          .mipFilter = mipFilter(texture.minFilter, isAnisotropic),
          .addressModes = texture.addressModes,
          .borderColor = borderColorOf(texture, *base.format),
          .lodBias = std::clamp(lodBiasOf(gl, texture, unit), -gl.maxLodBias, gl.maxLodBias),
          .minLod = std::min(minLevelOf(texture), maxLevel),
          .maxLod = maxLevel,
          .baseLevel = static_cast<u32>(texture.baseLevel),
          .maxAnisotropy = static_cast<u32>(truncateToInteger(anisotropy)),
          .compareFunction = valueOf(convert(texture.compareFunction))};
}

}  // namespace dev
