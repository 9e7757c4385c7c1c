/*
 * Packs a sampler's settings and a texture view into the three dwords that each takes per texture
 * unit. Both builders copy constant default words, then overwrite one bit field after another, and
 * keep nothing between calls. A Field gives the dword, the highest bit and the lowest bit, while
 * small tables turn the library's enumerators into the chip's codes. Those tables are indexed by
 * enumerator value, so their order is tied to the enumerations. The sampler builder also needs
 * facts about the texture and program it is paired with, which arrive in SamplerUse.
 */
#include "norl3d/device/context/p2/texture_words_p2.h"

#include <algorithm>

#include "norl3d/device/context/field_access.h"
#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/sampler_words.h"

namespace norl3d::p2 {
namespace {

namespace sampling {
// In the second dword, 0x24A0 holds 2 in each of the three address mode fields, which is
// ADDRESS_MODE_CLAMP. An address mode without a code therefore clamps.
constexpr UnitWords DEFAULTS{1, 0x24A0, 0};

// The filters, the base level and the shadow function lie where the later platforms have them.
using sampler::BASE_LEVEL, sampler::MAG_FILTER, sampler::MIN_FILTER, sampler::MIP_FILTER, sampler::SHADOW_FUNCTION;
constexpr Field CONVERSION_SELECT = bitField(0, 31);
constexpr Field EXTRA_FLAG = bitField(0, 30);
constexpr Field CONVERSION_ENABLE = bitField(0, 29);
constexpr Field CHROMA_KEY_INDEX{0, 28, 27};
constexpr Field LOD_BIAS{0, 13, 5};
constexpr Field SHADOW_ENABLE = bitField(0, 4);
constexpr Field LOW_ANISOTROPY = bitField(0, 3);
constexpr Field MIN_LOD{1, 31, 24};
constexpr Field CHROMA_KEY_KILLS = bitField(1, 17);
constexpr Field CHROMA_KEY_ON_NEAREST = bitField(1, 16);
constexpr Field CHROMA_KEY_ENABLE = bitField(1, 15);
constexpr Field ADDRESS_MODES[] = {{1, 14, 12}, {1, 11, 9}, {1, 8, 6}};
constexpr Field BORDER_COLOR{2, 31, 0};

// For the bias and the lowest level alike: 1.5 is stored as 24. With 8 bits in all, MIN_LOD
// reaches 15.9375.
constexpr u32 LOD_FRACTION_BITS = 4;
// Not the identity: the sixth filter has code 6, and 5 is not used. The two tables below skip
// codes in the same way.
constexpr u8 FILTER_CODES[] = {0, 1, 2, 3, 4, 6};
constexpr u8 MIP_FILTER_CODES[] = {0, 1, 3};
constexpr u8 ADDRESS_MODE_CODES[] = {0, 1, 2, 4, 5};
constexpr u32 SHADOW_FILTER = 3;
constexpr u32 ADDRESS_MODE_CLAMP = 2;

// The two filters between ANISOTROPIC and BOX do not reach across the edges of a cube.
constexpr bool crossesCubeEdges(TextureFilter filter) {
  // Depends on the order of the enumerators. A filter inserted between ANISOTROPIC and BOX would
  // be taken for one that stops at the edges.
  return filter <= TextureFilter::ANISOTROPIC || filter >= TextureFilter::BOX;
}
}  // namespace sampling

namespace texture {
// The 0x100 puts class 2 and code 0 in the format fields, the same as a default FormatCode. Bit 31
// of the first dword belongs to no field below, so it stays set in every result.
constexpr UnitWords DEFAULTS{0x80000000, 0x100, 0};

// Starting at bit 2, a dword address lands where the byte address has its own bits: 0x1000 is
// divided to 0x400 and shifted back to 0x1000. The two lowest bits are thereby free for the line
// flags. The field covers addresses below 0x10000000.
constexpr Field ADDRESS{0, 27, 2};  // in dwords
constexpr Field SKIPS_LINES = bitField(0, 1);
constexpr Field STARTS_ON_ODD_LINE = bitField(0, 0);
constexpr Field LAST_ROW{1, 31, 21};
constexpr Field LAST_COLUMN{1, 20, 10};
constexpr Field FORMAT_CLASS{1, 9, 7};
constexpr Field FORMAT{1, 6, 3};
constexpr Field TILING{1, 2, 0};
constexpr Field PITCH{2, 31, 21};  // in dwords, less one
constexpr u8 FIRST_FACE_BIT = 20;  // of the last dword; the others follow downwards
constexpr Field MAX_LOD{2, 14, 9};
constexpr Field MIP_LAYOUT = bitField(2, 8);
constexpr Field SLICE_SPAN{2, 7, 0};

// Coarser than the sampler's: a highest level of 2.5 is stored as 10, and the 6 bits of MAX_LOD
// reach 15.75.
constexpr u32 LOD_FRACTION_BITS = 2;
constexpr u32 CUBE_FACE_COUNT = 6;

enum class FormatClass : u8 { BITS_8 = 1, BITS_16 = 2, BITS_32 = 3, VIDEO = 5, COMPRESSED = 6 };
struct FormatCode {
  FormatClass formatClass = FormatClass::BITS_16;
  u8 code = 0;
};

constexpr auto FORMAT_CODES = [] {
  using enum SurfaceFormat;
  using enum FormatClass;
  // A format that is given no code below keeps class BITS_16 with code 0, which is also that of
  // B5G6R5_UNORM. The table thus does not tell unsupported formats apart; that has to be settled
  // before a view gets here.
  EnumArray<SurfaceFormat, FormatCode, SURFACE_FORMAT_COUNT> codes{};
  const auto give = [&](FormatClass formatClass, u8 code, std::initializer_list<SurfaceFormat> formats) {
    for (SurfaceFormat format : formats) codes[format] = {formatClass, code};
  };
  // Linear and sRGB variants share a code throughout, so the texture words do not show which of
  // them a view has.
  give(BITS_32, 0, {BGRA8_UNORM, BGRA8_SRGB});
  give(BITS_32, 1, {RGBA8_UNORM, RGBA8_SRGB});
  give(BITS_32, 2, {BGRX8_UNORM, BGRX8_SRGB});
  give(BITS_32, 3, {RGBX8_UNORM, RGBX8_SRGB});
  give(BITS_32, 4, {RGBA8_SNORM});
  give(BITS_32, 7, {RGBX8_UNSUPPORTED});
  give(BITS_32, 8, {BGR10A2_UNORM, BGR10A2_SRGB});
  give(BITS_32, 9, {RGB10A2_UNORM, RGB10A2_SRGB});
  give(BITS_32, 10, {RGB10A2_SNORM});
  give(BITS_32, 11, {RG16_UNORM});
  give(BITS_32, 12, {RG16_SNORM});
  give(BITS_32, 13, {I24X8_UNORM});
  give(BITS_32, 14, {L24X8_UNORM});
  give(BITS_32, 15, {A24X8_UNORM});
  give(BITS_16, 0, {B5G6R5_UNORM, B5G6R5_SRGB});
  give(BITS_16, 1, {BGR5A1_UNORM, BGR5A1_SRGB});
  give(BITS_16, 2, {BGRA4_UNORM, BGRA4_SRGB});
  give(BITS_16, 3, {LA8_UNORM, VIDEO_PLANE_PAIR});
  give(BITS_16, 5, {RG8_SNORM});
  give(BITS_16, 6, {RG5B6_SNORM});
  give(BITS_16, 7, {I16_UNORM});
  give(BITS_16, 8, {L16_UNORM});
  give(BITS_16, 9, {A16_UNORM});
  give(BITS_8, 0, {I8_UNORM, VIDEO_PLANE_0, VIDEO_PLANE_1, VIDEO_PLANE_2});
  give(BITS_8, 1, {L8_UNORM});
  give(BITS_8, 2, {PALETTE4_A4});
  give(BITS_8, 3, {A4_PALETTE4});
  give(BITS_8, 4, {A8_UNORM});
  give(COMPRESSED, 0, {RGBA_DXT1, SRGB_ALPHA_DXT1});
  give(COMPRESSED, 1, {RGBA_DXT3, SRGB_ALPHA_DXT3});
  give(COMPRESSED, 2, {RGBA_DXT5, SRGB_ALPHA_DXT5});
  give(COMPRESSED, 3, {FXT1});
  give(COMPRESSED, 4, {RGB_DXT1});
  give(VIDEO, 0, {VIDEO_PACKED_3});
  give(VIDEO, 1, {VIDEO_PACKED_0});
  give(VIDEO, 2, {VIDEO_PACKED_2});
  give(VIDEO, 3, {VIDEO_PACKED_1});
  return codes;
}();
}  // namespace texture

}  // namespace

UnitWords buildSamplerStateWords(const SamplerParams& params, const SamplerUse& use, const DeviceLimits& limits) {
  using namespace sampling;
  UnitWords words = DEFAULTS;

  // A comparing sampler gives up its own magnification and minification filters for SHADOW_FILTER.
  // The mip filter below is still the caller's.
  if (use.compares) {
    SHADOW_ENABLE.set(words, true);
    setCode(words, SHADOW_FUNCTION, sampler::SHADOW_FUNCTION_CODES, params.compareFunction);
    MAG_FILTER.set(words, SHADOW_FILTER);
    MIN_FILTER.set(words, SHADOW_FILTER);
  } else {
    setCode(words, MAG_FILTER, FILTER_CODES, params.magFilter);
    setCode(words, MIN_FILTER, FILTER_CODES, params.minFilter);
  }
  setCode(words, MIP_FILTER, MIP_FILTER_CODES, params.mipFilter);
  LOW_ANISOTROPY.set(words, params.maxAnisotropy == 1 || params.maxAnisotropy == 2);

  const float minLod = static_cast<float>(use.baseLevel) + params.minLod;
  // The range is tested on the sum and not on the sampler's part: base level 2 with a minimum of
  // 0.5 gives 2.5, stored as 40.
  if (limits.lod.contains(minLod)) MIN_LOD.set(words, toFixedPoint(minLod, LOD_FRACTION_BITS));
  if (limits.lodBias.contains(params.lodBias)) LOD_BIAS.set(words, toFixedPoint(params.lodBias, LOD_FRACTION_BITS));
  if (params.baseLevel <= limits.maxBaseLevel) BASE_LEVEL.set(words, params.baseLevel);

  const bool seamless =
      use.cubeIsPowerOfTwo && crossesCubeEdges(params.magFilter) && crossesCubeEdges(params.minFilter);
  const AddressMode modes[] = {params.addressU, params.addressV, params.addressW};
  for (u32 i = 0; i < std::size(modes); ++i) {
    if (use.cube) {
      // Cubes ignore the requested address modes, and all three axes get the same one. Seamless
      // lookup takes a power-of-two cube and two filters that can cross its edges; otherwise each
      // face clamps.
      ADDRESS_MODES[i].set(words, seamless ? sampler::ADDRESS_MODE_CUBE : ADDRESS_MODE_CLAMP);
    } else {
      setCode(words, ADDRESS_MODES[i], ADDRESS_MODE_CODES, modes[i]);
    }
  }

  CONVERSION_ENABLE.set(words, params.colorConversionEnable);
  CONVERSION_SELECT.set(words, params.colorConversionSelect);
  EXTRA_FLAG.set(words, params.extraFlagP2);
  // With the key disabled, its index and mode are not looked at and their fields keep the
  // defaults, so samplers that differ just in those get equal words.
  if (params.chromaKeyEnable) {
    CHROMA_KEY_ENABLE.set(words, true);
    CHROMA_KEY_INDEX.set(words, params.chromaKeyIndex);
    CHROMA_KEY_KILLS.set(words, params.killsOnChromaKey());
    CHROMA_KEY_ON_NEAREST.set(words, params.chromaKeyMode == ChromaKeyMode::KILL_ON_NEAREST_MATCH);
  }
  BORDER_COLOR.set(words, packArgb8(params.borderColor));
  return words;
}

UnitWords buildTextureStateWords(const ResourceView& view, float lodLimit, bool rendersPlanePair,
                                 const DeviceLimits& limits) {
  using namespace texture;
  const SurfaceLayout& layout = view.resource()->layout();
  const SurfaceRange& range = view.surface();
  UnitWords words = DEFAULTS;

  const bool copiesPlanePair = rendersPlanePair && view.format() == SurfaceFormat::VIDEO_PLANE_PAIR;
  // Both formats belong to the 16-bit class, so the size and pitch remain right and just the code
  // changes, from 3 to 2.
  const FormatCode format = FORMAT_CODES[copiesPlanePair ? SurfaceFormat::BGRA4_UNORM : view.format()];
  FORMAT_CLASS.set(words, format.formatClass);
  FORMAT.set(words, format.code);
  ADDRESS.set(words, view.resource()->gpuAddress() / sizeof(u32));
  TILING.set(words, tilingBits(layout.tiling));
  // Other kinds, such as buffers, end here with format, address and tiling. Their size, pitch and
  // levels stay at the defaults.
  if (!isTextureKind(view.kind())) return words;

  // Width and height are stored less one, so that 2048 fits in 11 bits as 2047. Neither may be 0,
  // which would wrap around.
  LAST_COLUMN.set(words, range.width - 1);
  LAST_ROW.set(words, range.height - 1);
  // A pitch of 256 bytes is 64 dwords and is stored as 63. It must be at least 4 bytes for the
  // subtraction to hold.
  PITCH.set(words, layout.pitch / sizeof(u32) - 1);
  const float maxLod = std::min(static_cast<float>(range.lastMip), lodLimit);
  if (limits.lod.contains(maxLod)) MAX_LOD.set(words, toFixedPoint(maxLod, LOD_FRACTION_BITS));

  if (view.kind() == ResourceKind::TEXTURE) {
    SKIPS_LINES.set(words, range.skipsLines);
    STARTS_ON_ODD_LINE.set(words, range.startsOnOddLine);
    MIP_LAYOUT.set(words, layout.textureFlag == 1);
  } else if (view.kind() == ResourceKind::VOLUME_TEXTURE) {
    // The span is the number of slices less one: slices 2 to 5 give 3.
    SLICE_SPAN.set(words, range.lastSlice - range.firstSlice);
  } else {
    // What remains is a cube. Face 0 goes to bit 20 and face 5 to bit 15, so a mask of 0b000011
    // sets bits 20 and 19. The shift leaves higher faces in the value, and the code relies on
    // set() to keep the lowest bit alone.
    for (u8 face = 0; face < CUBE_FACE_COUNT; ++face)
      bitField(PITCH.dword, FIRST_FACE_BIT - face).set(words, range.faceMask >> face);
  }
  return words;
}

}  // namespace norl3d::p2
