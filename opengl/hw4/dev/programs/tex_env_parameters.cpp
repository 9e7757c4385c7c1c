/*
 * Gives the constants of a texture-environment program their parameter numbers and later writes
 * their values. The constructor reserves just what the encoder will ask for, so its conditions
 * have to follow the encoder's. Filling comes after encoding, since it needs the units and counts
 * in the record.
 */
#include "opengl/hw4/dev/programs/tex_env_parameters.h"

#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/abi/gl_context.h"
#include "opengl/hw4/dev/programs/fragment_program.h"

namespace dev {

using namespace norl3d;

namespace {

// The first three channels are the scales; the last is the 1 that complements are subtracted from.
constexpr Float4 TEX_ENV_SCALE_CONSTANT{1.0f, 2.0f, 4.0f, 1.0f};
constexpr Float4 TEX_ENV_HALF_CONSTANT{0.0f, 0.5f, 0.25f, 0.125f};

bool readsEnvironmentColor(const TexEnvUnit& unit, bool complement) {
  // In the classic modes only TINT reads the colour, and the blend row uses it for all texel
  // classes but ALPHA.
  if (!unit.combines()) return !complement && unit.mode == TexEnvMode::BLEND && unit.texels != TexelClass::ALPHA;
  const auto matches = [&](const CombineArgument& argument) {
    return argument.source == CombineSource::CONSTANT && argument.isComplement() == complement;
  };
  return std::ranges::any_of(unit.rgb.usedArguments(), matches) ||
         std::ranges::any_of(unit.alpha.usedArguments(), matches);
}

}  // namespace

// Colours are numbered first, then the constants. If unit 0 blends an RGB texture and unit 1 reads
// only the complement of its colour and is scaled, they get 0 and 1, and the scale constant gets
// 2.
TexEnvParameters::TexEnvParameters(const TexEnvKey& key) {
  colors_.fill({UNUSED, UNUSED});
  for (u32 number : SetBits(key.combinedUnits)) {
    for (const bool complement : {false, true}) {
      if (readsEnvironmentColor(key.units[number], complement)) reserve(colors_[number][complement]);
    }
  }
  for (u32 number : SetBits(key.combinedUnits)) {
    const TexEnvUnit& unit = key.units[number];
    if (!unit.combines()) continue;
    reserveConstants(unit.rgb);
    reserveConstants(unit.alpha);
    if (unit.isScaled()) reserve(scaleConstant_);
  }
}

void TexEnvParameters::reserveConstants(const Combiner& combiner) {
  for (const CombineArgument& argument : combiner.usedArguments()) {
    // The complement of the environment colour is computed in fill(), so it needs no 1 from the
    // scale constant.
    if (argument.isComplement() && argument.source != CombineSource::CONSTANT) reserve(scaleConstant_);
  }
  if (combiner.function == CombineFunction::ADD_SIGNED) reserve(halfConstant_);
  if (combiner.function >= CombineFunction::DOT3_RGB) reserve(scaleConstant_);
}

void TexEnvParameters::fill(const GlContext& gl, ArbFragmentProgramRecord& record) const {
  ProgramParameter* parameters = record.common.parameters;
  const auto store = [&](u8 index, const Float4& value) {
    // Without this check, an unreserved value would be written at index 255.
    if (index != UNUSED) std::ranges::copy(value, parameters[index].value);
  };
  store(scaleConstant_, TEX_ENV_SCALE_CONSTANT);
  store(halfConstant_, TEX_ENV_HALF_CONSTANT);
  for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit) {
    const auto [r, g, b, a] = gl.textureEnvironments[unit].color;
    store(colors_[unit][false], {r, g, b, a});
    store(colors_[unit][true], {1.0f - r, 1.0f - g, 1.0f - b, 1.0f - a});
    // The key has the target of the current texture, so there is one.
    if (record.units[unit].target == TextureTarget::RECTANGLE) {
      devStoreRectangleScale(record.common, record.units[unit], *gl.textureUnits[unit].current);
    }
  }
  for (u32 index = 0; index < record.common.totalParameterCount(); ++index) {
    parameters[index].index = index;
    parameters[index].inConstantMap = parameters[index].changed = true;
  }
}

}  // namespace dev
