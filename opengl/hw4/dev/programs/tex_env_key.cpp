/*
 * Condenses the OpenGL state that shapes a texture-environment program into a TexEnvKey. Each
 * enabled unit with a usable texture is read in either combine or a classic mode, and codes
 * without meaning turn it into one that passes the colour on. Only when all units are read, and
 * the set of sampled ones is final, does a second pass look for combiners that name a texture
 * outside that set. The encoder relies on these checks and does not repeat them.
 */
#include "opengl/hw4/dev/programs/tex_env_key.h"

#include <algorithm>
#include <optional>

#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/texture/texture_units.h"

namespace dev {

using namespace norl3d;

namespace {

// A depth texture's descriptor takes its depth mode only when the texture is validated, which may come after this.
u32 baseFormatOf(const TextureObject& texture, const TextureFormatDescriptor& format) {
  if (format.isDepth()) return texture.depthTextureMode;
  if (format.baseFormat != GL_COLOR_INDEX) return format.baseFormat;
  // A paletted texture has the channels of its palette. Without one, 0 matches no texel class, so
  // a classic mode passes the colour on.
  return texture.paletteFormat ? texture.paletteFormat->baseFormat : 0;
}

std::optional<TexelClass> texelClassOf(const TextureObject& texture, const TextureFormatDescriptor& format) {
  switch (baseFormatOf(texture, format)) {
    case GL_INTENSITY: return TexelClass::INTENSITY;
    case GL_ALPHA: return TexelClass::ALPHA;
    case GL_RGB: return TexelClass::COLOR;
    case GL_LUMINANCE: return TexelClass::LUMINANCE;
    case GL_RGBA: return TexelClass::COLOR_ALPHA;
    case GL_LUMINANCE_ALPHA: return TexelClass::LUMINANCE_ALPHA;
    default: return {};
  }
}

// Also decides how much of the state is checked and stored: REPLACE ignores its second and third
// source, so whatever they hold neither invalidates the unit nor changes the key.
u8 argumentCount(CombineFunction function) {
  return function == CombineFunction::REPLACE ? 1 : function == CombineFunction::INTERPOLATE ? 3 : 2;
}

// Nothing when one of the codes that count has no meaning.
std::optional<Combiner> readCombiner(CombineFunction function, const CombineSource* sources,
                                     const CombineOperand* operands) {
  if (function > CombineFunction::DOT3_RGBA) return {};
  Combiner combiner{.function = function, .argumentCount = argumentCount(function)};
  for (u32 index = 0; index < combiner.argumentCount; ++index) {
    // The upper bound also keeps the later shift by the texture's number, and the encoder's choice
    // of temporary, within the fixed units.
    const bool isSource = valueOf(sources[index]) < valueOf(CombineSource::TEXTURE0) + FIXED_TEXTURE_UNITS;
    if (!isSource || operands[index] > CombineOperand::ONE_MINUS_COLOR) return {};
    combiner.arguments[index] = {sources[index], operands[index]};
  }
  return combiner;
}

bool readCombineMode(TexEnvUnit& unit, const TextureEnvironment& environment) {
  const auto rgb = readCombiner(environment.rgbFunction, environment.rgbSources, environment.rgbOperands);
  // DOT3_RGBA writes alpha itself, so the alpha function and its arguments are neither checked nor
  // kept. The empty combiner has no used arguments, but the alpha scale below still applies.
  const auto alpha = environment.rgbFunction == CombineFunction::DOT3_RGBA
                         ? Combiner{}
                         : readCombiner(environment.alphaFunction, environment.alphaSources, environment.alphaOperands);
  // Nothing is written to the unit before this check, so a refused state leaves its mode and
  // combiners zero, and differently meaningless states share a key.
  if (!rgb || !alpha || std::max(environment.rgbScale, environment.alphaScale) > CombineScale::FOUR) return false;
  unit.mode = TexEnvMode::COMBINE;
  unit.rgb = *rgb;
  unit.rgb.scale = environment.rgbScale;
  unit.alpha = *alpha;
  unit.alpha.scale = environment.alphaScale;
  return true;
}

bool readClassicMode(TexEnvUnit& unit, TexEnvMode mode, const TextureObject& texture,
                     const TextureFormatDescriptor& format) {
  const std::optional<TexelClass> texels = texelClassOf(texture, format);
  // With both checks passed, the mode and the texel class can index the encoder's table of classic
  // rules.
  if (!texels || mode > TexEnvMode::ADD) return false;
  unit.mode = mode;
  unit.texels = *texels;
  return true;
}

// OpenGL has a unit that reads the texture of a unit without one behave as if it had no texture itself.
bool readsOnlySampledUnits(const TexEnvUnit& unit, u32 sampledUnits) {
  const auto isSampled = [&](const CombineArgument& argument) {
    const u32 source = valueOf<CombineSource>(argument.source);
    const u32 first = valueOf(CombineSource::TEXTURE0);
    // Sources below TEXTURE0 need no check, since a combined unit has a texture of its own. With
    // sampledUnits = 0b101, texture 2 shifts to 0b1 and passes, while texture 1 shifts to 0b10 and
    // fails.
    return source < first || (sampledUnits >> (source - first) & 1) != 0;
  };
  return std::ranges::all_of(unit.rgb.usedArguments(), isSampled) &&
         std::ranges::all_of(unit.alpha.usedArguments(), isSampled);
}

void readUnit(TexEnvUnit& unit, const GlContext& gl, u32 number, const TextureObject& texture,
              const TextureFormatDescriptor& format) {
  // These three are set even if the unit turns out to pass the colour on: its texture can still be
  // sampled, and another unit may read it.
  unit.target = static_cast<u8>(texture.target);
  // A cube's coordinates are a direction, which q only scales; divided by a negative q it would point away.
  unit.projective =
      texCoordCount(gl.texCoordSizes, number) == PROJECTIVE_COUNT && texture.target != TextureTarget::CUBE;
  unit.shadow = format.isDepth() && texture.compareMode != 0;

  const TextureEnvironment& environment = gl.textureEnvironments[number];
  unit.passesOn = !(environment.mode == TexEnvMode::COMBINE ? readCombineMode(unit, environment)
                                                            : readClassicMode(unit, environment.mode, texture, format));
}

}  // namespace

TexEnvKey devBuildTexEnvKey(const DevContext& context, bool noStipple) {
  const GlContext& gl = context.gl;
  TexEnvKey key{
      .stippled =
          gl.isEnabled(ENABLE_POLYGON_STIPPLE) && !noStipple && !(context.dev.drawGateMask & GATE_POLYGON_STIPPLE),
      .separateSpecular = gl.separateSpecular != 0,
      .colorOutputCount = static_cast<u8>(std::min(gl.drawBufferCount, MAX_DRAW_BUFFERS)),
      .clipRouting = devChooseClipRouting(context),
      .enabledClipPlanes = static_cast<u16>(devActiveClipPlanes(gl)),
  };
  // The units stay zero here, so texture state that has no effect does not lead to different keys.
  if (gl.texturingEnables == 0 || gl.enabledUnits == 0) return key;

  key.sampledUnits = static_cast<u8>(gl.sampledUnits);
  for (u32 number : SetBits(gl.enabledUnits & lowBits(FIXED_TEXTURE_UNITS))) {
    const auto bit = static_cast<u8>(1u << number);
    // OpenGL has a unit whose texture is incomplete pass the colour on, as if it had none.
    const TextureObject* texture = gl.textureUnits[number].current;
    const TextureLevel* base = texture ? devSampledBaseLevel(*texture) : nullptr;
    if (base) {
      key.combinedUnits |= bit;
      readUnit(key.units[number], gl, number, *texture, *base->format);
    } else {
      key.sampledUnits &= static_cast<u8>(~bit);
    }
  }
  for (u32 number : SetBits(key.combinedUnits)) {
    TexEnvUnit& unit = key.units[number];
    // The unit's bit in sampledUnits stays set, so its own texture remains readable. One unit's
    // passing on therefore never invalidates another, and a single pass in whatever order is
    // enough.
    if (unit.combines() && !readsOnlySampledUnits(unit, key.sampledUnits)) unit.passesOn = true;
  }
  return key;
}

}  // namespace dev
