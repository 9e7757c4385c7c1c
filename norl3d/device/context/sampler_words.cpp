/*
 * Translates sampler parameters into the four-word table entry that platforms 3 to 8 read.
 * Enumerations go through code tables, and levels of detail become fixed-point numbers, before
 * they are packed into bit fields. The border colour address is written by a separate call, and
 * describing the sampler leaves it alone.
 */
#include "norl3d/device/context/sampler_words.h"

#include <algorithm>

#include "norl3d/device/context/field_access.h"
#include "norl3d/device/context/number_formats.h"

namespace norl3d {
namespace {

constexpr u8 FILTER_CODES[] = {0, 1, 2, 0, 0, 6};
constexpr u8 MIP_FILTER_CODES[] = {0, 1, 3, 0};
constexpr u8 ADDRESS_MODE_CODES[] = {0, 1, 2, 4, 5, 0};
constexpr u8 CHROMA_KEY_MODE_CODES[] = {0, 0, 1, 0};

// The rounding bits alternate between the two filters, once for each coordinate.
constexpr u32 ROUNDS_WHEN_MAGNIFIED = 0b101010;
constexpr u32 ROUNDS_WHEN_MINIFIED = 0b010101;

}  // namespace

void SamplerWords::describe(const SamplerParams& params, const DeviceLimits& limits) {
  const auto setLod = [&](Field field, float lod) {
    if (limits.lod.contains(lod)) field.set(words, toFixedPoint(lod, sampler::LOD_FRACTION_BITS));
  };

  setCode(words, sampler::MAG_FILTER, FILTER_CODES, params.magFilter);
  setCode(words, sampler::MIN_FILTER, FILTER_CODES, params.minFilter);
  setCode(words, sampler::MIP_FILTER, MIP_FILTER_CODES, params.mipFilter);
  setCode(words, sampler::SHADOW_FUNCTION, sampler::SHADOW_FUNCTION_CODES, params.compareFunction);
  // Two filters other than POINT set all six bits; a single one sets three, every other bit.
  sampler::ADDRESS_ROUNDING.set(words, (params.magFilter != TextureFilter::POINT ? ROUNDS_WHEN_MAGNIFIED : 0) |
                                           (params.minFilter != TextureFilter::POINT ? ROUNDS_WHEN_MINIFIED : 0));
  if (params.maxAnisotropy >= 1 && params.maxAnisotropy <= limits.maxAnisotropy) {
    // Stores half the ratio, less one: 1 and 2 give 0, 16 gives 7. The lower bound tested above
    // keeps a ratio of 0 from going below zero here.
    sampler::MAX_ANISOTROPY.set(words, divideRoundingUp(params.maxAnisotropy, 2) - 1);
  }

  setLod(sampler::MIN_LOD, params.minLod);
  setLod(sampler::MAX_LOD, params.maxLod);
  if (limits.lodBias.contains(params.lodBias)) {
    // The top of the range is one step more than the signed field holds.
    constexpr i64 LARGEST = sampler::LOD_BIAS.maxValue() / 2;
    // With six fraction bits a bias of 16.0 becomes 1024, which would set the sign bit of the
    // 11-bit field; the cap turns it into 1023.
    sampler::LOD_BIAS.set(words, std::min(toFixedPoint(params.lodBias, sampler::LOD_FRACTION_BITS), LARGEST));
  }
  if (params.baseLevel <= limits.maxBaseLevel) sampler::BASE_LEVEL.set(words, params.baseLevel);

  sampler::CUBE_OVERRIDES_ADDRESS_MODES.set(words, true);
  setCode(words, sampler::ADDRESS_U, ADDRESS_MODE_CODES, params.addressU);
  setCode(words, sampler::ADDRESS_V, ADDRESS_MODE_CODES, params.addressV);
  setCode(words, sampler::ADDRESS_W, ADDRESS_MODE_CODES, params.addressW);

  sampler::CHROMA_KEY_ENABLE.set(words, params.chromaKeyEnable);
  sampler::CHROMA_KEY_INDEX.set(words, params.chromaKeyIndex);
  setCode(words, sampler::CHROMA_KEY_REPLACES, CHROMA_KEY_MODE_CODES, params.chromaKeyMode);
}

void SamplerWords::setSamplerBorderColorPointer(u32 offset) {
  // The field starts at bit 5, so the offset has to be a multiple of 32.
  setAlignedAddress(words, sampler::BORDER_COLOR_POINTER, offset);
}

}  // namespace norl3d
