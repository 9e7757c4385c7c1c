/*
 * Decides how an image of an OpenGL internal format is stored, working from constant tables. A
 * request turns the context's capabilities and the settings into a mask of conditions, takes the
 * first rule that the mask satisfies and that lists the format, and looks up the descriptor of the
 * rule's result. Descriptors are constants that last as long as the program, so textures can point
 * at them without owning them. For a depth texture the base level's pointer is later moved to a
 * descriptor that reads the same texels in the texture's depth mode.
 */
#include "opengl/hw4/dev/texture/texture_formats.h"

#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using norl3d::SurfaceFormat;

namespace {

using Descriptor = TextureFormatDescriptor;
using enum FormatId;
using Surface = SurfaceFormat;

// The order of the fields matters, as the tables fill them by position: {5, 6, 5, 1} is red,
// green, blue and alpha. Fields that are left out are 0, which is how a format says that it lacks
// a channel.
struct Bits {
  u32 red, green, blue, alpha, luminance, intensity, depth;
};

// A compressed format of 0 marks an image stored texel by texel: compressionOf finds no class for
// it, and its block is then 1 by 1.
constexpr Descriptor describe(FormatId id, Surface surface, GlFormat base, u32 componentType, u32 compressedFormat,
                              Bits bits) {
  return {.baseFormat = base,
          .compressedFormat = compressedFormat,
          .componentType = componentType,
          .colorBits = {bits.red, bits.green, bits.blue, bits.alpha},
          .luminanceBits = bits.luminance,
          .intensityBits = bits.intensity,
          .depthBits = bits.depth,
          .formatId = id,
          .surfaceFormat = surface};
}
constexpr Descriptor unorm(FormatId id, Surface surface, GlFormat base, Bits bits) {
  return describe(id, surface, base, GL_UNSIGNED_NORMALIZED, 0, bits);
}
constexpr Descriptor floating(FormatId id, Surface surface, GlFormat base, Bits bits) {
  return describe(id, surface, base, GL_FLOAT, 0, bits);
}
// The base format follows from the alpha bits, so {5, 6, 5} makes a GL_RGB format and {5, 6, 5, 1}
// a GL_RGBA one. An entry given the wrong alpha width would also change which channels the texture
// is taken to have.
constexpr Descriptor compressed(FormatId id, Surface surface, GlFormat format, Bits bits) {
  return describe(id, surface, bits.alpha ? GL_RGBA : GL_RGB, 0, format, bits);
}

// The depth formats are read as luminance until a texture's depth mode chooses one of DEPTH_READINGS instead.
constexpr Descriptor descriptors[] = {
    unorm(ALPHA8, Surface::A8_UNORM, GL_ALPHA, {.alpha = 8}),
    unorm(INTENSITY8, Surface::I8_UNORM, GL_INTENSITY, {.intensity = 8}),
    unorm(LUMINANCE8, Surface::L8_UNORM, GL_LUMINANCE, {.luminance = 8}),
    unorm(SLUMINANCE8, Surface::L8_SRGB, GL_LUMINANCE, {.luminance = 8}),
    unorm(LUMINANCE8_ALPHA8, Surface::LA8_UNORM, GL_LUMINANCE_ALPHA, {.alpha = 8, .luminance = 8}),
    unorm(SLUMINANCE8_ALPHA8, Surface::LA8_SRGB, GL_LUMINANCE_ALPHA, {.alpha = 8, .luminance = 8}),
    unorm(DEPTH16, Surface::L16_UNORM, GL_LUMINANCE, {.depth = 16}),
    unorm(RGB565, Surface::B5G6R5_UNORM, GL_RGB, {5, 6, 5}),
    unorm(RGBA4444, Surface::BGRA4_UNORM, GL_RGBA, {4, 4, 4, 4}),
    unorm(RGBA5551, Surface::BGR5A1_UNORM, GL_RGBA, {5, 5, 5, 1}),
    unorm(RGB888, Surface::BGRX8_UNORM, GL_RGB, {8, 8, 8}),
    unorm(DEPTH24, Surface::L24X8_UNORM, GL_LUMINANCE, {.depth = 24}),
    unorm(RGBA8888, Surface::BGRA8_UNORM, GL_RGBA, {8, 8, 8, 8}),
    unorm(SRGB8, Surface::BGRX8_SRGB, GL_RGB, {8, 8, 8}),
    unorm(SRGB8_ALPHA8, Surface::BGRA8_SRGB, GL_RGBA, {8, 8, 8, 8}),
    compressed(RGB_DXT1, Surface::RGB_DXT1, GL_COMPRESSED_RGB_S3TC_DXT1, {5, 6, 5}),
    compressed(RGBA_DXT1, Surface::RGBA_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1, {5, 6, 5, 1}),
    compressed(RGBA_DXT3, Surface::RGBA_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3, {5, 6, 5, 4}),
    compressed(RGBA_DXT5, Surface::RGBA_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5, {5, 6, 5, 8}),
    compressed(SRGB_DXT1, Surface::SRGB_DXT1, GL_COMPRESSED_SRGB_S3TC_DXT1, {5, 6, 5}),
    compressed(SRGB_ALPHA_DXT1, Surface::SRGB_ALPHA_DXT1, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1, {5, 6, 5, 1}),
    compressed(SRGB_ALPHA_DXT3, Surface::SRGB_ALPHA_DXT3, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3, {5, 6, 5, 4}),
    compressed(SRGB_ALPHA_DXT5, Surface::SRGB_ALPHA_DXT5, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5, {5, 6, 5, 8}),
    compressed(RGB_FXT1, Surface::FXT1, GL_COMPRESSED_RGB_FXT1, {5, 5, 5}),
    compressed(RGBA_FXT1, Surface::FXT1, GL_COMPRESSED_RGBA_FXT1, {5, 5, 5, 5}),
    floating(RGBA32F, Surface::RGBA32_FLOAT, GL_RGBA, {32, 32, 32, 32}),
    floating(RGB32F, Surface::RGBX32_FLOAT, GL_RGB, {32, 32, 32}),
    floating(ALPHA32F, Surface::A32_FLOAT, GL_ALPHA, {.alpha = 32}),
    floating(INTENSITY32F, Surface::I32_FLOAT, GL_INTENSITY, {.intensity = 32}),
    floating(LUMINANCE32F, Surface::L32_FLOAT, GL_LUMINANCE, {.luminance = 32}),
    floating(LUMINANCE_ALPHA32F, Surface::LA32_FLOAT, GL_LUMINANCE_ALPHA, {.alpha = 32, .luminance = 32}),
    floating(RGBA16F, Surface::RGBA16_FLOAT, GL_RGBA, {16, 16, 16, 16}),
    floating(RGB16F, Surface::RGBX16_FLOAT, GL_RGB, {16, 16, 16}),
    floating(ALPHA16F, Surface::A16_FLOAT, GL_ALPHA, {.alpha = 16}),
    floating(INTENSITY16F, Surface::I16_FLOAT, GL_INTENSITY, {.intensity = 16}),
    floating(LUMINANCE16F, Surface::L16_FLOAT, GL_LUMINANCE, {.luminance = 16}),
    floating(LUMINANCE_ALPHA16F, Surface::LA16_FLOAT, GL_LUMINANCE_ALPHA, {.alpha = 16, .luminance = 16}),
};

// What must hold of a context for a rule to apply.
enum Condition : u32 {
  // No bits at all, so no context can fail it.
  ALWAYS = 0,
  HAS_FXT1 = 0x1,
  HAS_S3TC = 0x2,
  HAS_SRGB = 0x4,
  HAS_FLOAT = 0x8,
  PREFERS_FXT1 = 0x10,
  PREFERS_S3TC = 0x20,
  DEEP_TEXELS = 0x40,
  DEEP_DEPTH = 0x80,
};

// Each bit stands for one fact about the context, and a rule may ask for several together. The
// mask is built anew for each request and is not kept.
u32 conditionsOf(const GlContext& gl) {
  constexpr u32 SHALLOW_BITS = 16;
  u32 conditions = 0;
  assignBits(conditions, HAS_FXT1, gl.fxt1Supported);
  assignBits(conditions, HAS_S3TC, gl.s3tcSupported);
  assignBits(conditions, HAS_SRGB, gl.srgbSupported);
  assignBits(conditions, HAS_FLOAT, gl.floatSupported);
  // A preference counts only where the extension is supported, so a rule that asks for
  // PREFERS_FXT1 or PREFERS_S3TC need not ask for the matching HAS bit as well.
  assignBits(conditions, PREFERS_FXT1, gl.fxt1Supported && setting(Setting::PREFER_FXT1));
  assignBits(conditions, PREFERS_S3TC, gl.s3tcSupported && setting(Setting::PREFER_S3TC));
  // The comparison is strict: a depth of 16 leaves the bit clear, while 24 or 32 sets it.
  assignBits(conditions, DEEP_TEXELS, gl.texelDepth > SHALLOW_BITS);
  assignBits(conditions, DEEP_DEPTH, gl.depthDepth > SHALLOW_BITS);
  return conditions;
}

using FormatList = std::array<u32, 9>;  // zero ends a shorter one

// An internal format may stand in several rules, and their order then settles the result. With
// both compressions supported, GL_COMPRESSED_RGB becomes DXT1 because that rule comes before the
// FXT1 one, while GL_COMPRESSED_RGBA becomes FXT1 because there the order is the other way round.
// Moving a rule can therefore change how textures are stored.
struct Rule {
  FormatId result;
  u32 conditions;
  FormatList internalFormats;
};

// The uncompressed formats that a preference for compression takes over. This group and the next
// fill all nine places and have no closing zero, so a tenth format needs a longer FormatList.
constexpr FormatList RGB_GROUP = {
    GL_THREE_COMPONENTS, GL_RGB, GL_R3_G3_B2, GL_RGB4, GL_RGB5, GL_RGB8, GL_RGB10, GL_RGB12, GL_RGB16};
constexpr FormatList RGBA_GROUP = {GL_FOUR_COMPONENTS, GL_RGBA,     GL_RGBA2,  GL_RGBA4, GL_RGB5_A1,
                                   GL_RGBA8,           GL_RGB10_A2, GL_RGBA12, GL_RGBA16};

// The first rule that applies wins.
constexpr Rule RULES[] = {
    {RGB_FXT1, PREFERS_FXT1, RGB_GROUP},
    {RGBA_FXT1, PREFERS_FXT1, RGBA_GROUP},
    {RGB_DXT1, PREFERS_S3TC, RGB_GROUP},
    {RGBA_DXT5, PREFERS_S3TC, RGBA_GROUP},
    {SRGB_DXT1, PREFERS_S3TC | HAS_SRGB, {GL_SRGB, GL_SRGB8}},
    {SRGB_ALPHA_DXT5, PREFERS_S3TC | HAS_SRGB, {GL_SRGB_ALPHA, GL_SRGB8_ALPHA8}},

    {RGB_DXT1, HAS_S3TC, {GL_COMPRESSED_RGB, GL_COMPRESSED_RGB_S3TC_DXT1}},
    {RGB_FXT1, HAS_FXT1, {GL_COMPRESSED_RGB, GL_COMPRESSED_RGB_FXT1}},
    {RGBA_FXT1, HAS_FXT1, {GL_COMPRESSED_RGBA, GL_COMPRESSED_RGBA_FXT1}},
    {RGBA_DXT5, HAS_S3TC, {GL_COMPRESSED_RGBA, GL_COMPRESSED_RGBA_S3TC_DXT5}},
    {RGBA_DXT1, HAS_S3TC, {GL_COMPRESSED_RGBA_S3TC_DXT1}},
    {RGBA_DXT3, HAS_S3TC, {GL_COMPRESSED_RGBA_S3TC_DXT3}},

    {RGB888, DEEP_TEXELS, {GL_THREE_COMPONENTS, GL_RGB, GL_COMPRESSED_RGB}},
    {RGB888, ALWAYS, {GL_RGB8, GL_RGB10, GL_RGB12, GL_RGB16}},
    {RGB565, ALWAYS, {GL_THREE_COMPONENTS, GL_RGB, GL_COMPRESSED_RGB, GL_R3_G3_B2, GL_RGB4, GL_RGB5}},
    {RGBA8888, DEEP_TEXELS, {GL_FOUR_COMPONENTS, GL_RGBA, GL_COMPRESSED_RGBA}},
    {RGBA8888, ALWAYS, {GL_RGBA8, GL_RGB10_A2, GL_RGBA12, GL_RGBA16}},
    {RGBA4444, ALWAYS, {GL_FOUR_COMPONENTS, GL_RGBA, GL_COMPRESSED_RGBA, GL_RGBA2, GL_RGBA4}},
    {RGBA5551, ALWAYS, {GL_RGB5_A1}},
    {ALPHA8, ALWAYS, {GL_ALPHA, GL_ALPHA4, GL_ALPHA8, GL_ALPHA12, GL_ALPHA16, GL_COMPRESSED_ALPHA}},
    {LUMINANCE8,
     ALWAYS,
     {GL_ONE_COMPONENT, GL_LUMINANCE, GL_LUMINANCE4, GL_LUMINANCE8, GL_LUMINANCE12, GL_LUMINANCE16,
      GL_COMPRESSED_LUMINANCE}},
    {LUMINANCE8_ALPHA8,
     ALWAYS,
     {GL_TWO_COMPONENTS, GL_LUMINANCE_ALPHA, GL_LUMINANCE4_ALPHA4, GL_LUMINANCE6_ALPHA2, GL_LUMINANCE8_ALPHA8,
      GL_LUMINANCE12_ALPHA4, GL_LUMINANCE12_ALPHA12, GL_LUMINANCE16_ALPHA16, GL_COMPRESSED_LUMINANCE_ALPHA}},
    {INTENSITY8,
     ALWAYS,
     {GL_INTENSITY, GL_INTENSITY4, GL_INTENSITY8, GL_INTENSITY12, GL_INTENSITY16, GL_COMPRESSED_INTENSITY}},

    {DEPTH24, DEEP_DEPTH, {GL_DEPTH_COMPONENT}},
    {DEPTH24, ALWAYS, {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32}},
    {DEPTH16, ALWAYS, {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16}},

    {RGBA32F, HAS_FLOAT, {GL_RGBA32F}},
    {RGB32F, HAS_FLOAT, {GL_RGB32F}},
    {ALPHA32F, HAS_FLOAT, {GL_ALPHA32F}},
    {INTENSITY32F, HAS_FLOAT, {GL_INTENSITY32F}},
    {LUMINANCE32F, HAS_FLOAT, {GL_LUMINANCE32F}},
    {LUMINANCE_ALPHA32F, HAS_FLOAT, {GL_LUMINANCE_ALPHA32F}},
    {RGBA16F, HAS_FLOAT, {GL_RGBA16F}},
    {RGB16F, HAS_FLOAT, {GL_RGB16F}},
    {ALPHA16F, HAS_FLOAT, {GL_ALPHA16F}},
    {INTENSITY16F, HAS_FLOAT, {GL_INTENSITY16F}},
    {LUMINANCE16F, HAS_FLOAT, {GL_LUMINANCE16F}},
    {LUMINANCE_ALPHA16F, HAS_FLOAT, {GL_LUMINANCE_ALPHA16F}},

    {SRGB_DXT1, HAS_SRGB | HAS_S3TC, {GL_COMPRESSED_SRGB, GL_COMPRESSED_SRGB_S3TC_DXT1}},
    {SRGB_ALPHA_DXT5, HAS_SRGB | HAS_S3TC, {GL_COMPRESSED_SRGB_ALPHA, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5}},
    {SRGB_ALPHA_DXT1, HAS_SRGB | HAS_S3TC, {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1}},
    {SRGB_ALPHA_DXT3, HAS_SRGB | HAS_S3TC, {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3}},
    {SRGB8, HAS_SRGB | DEEP_TEXELS, {GL_COMPRESSED_SRGB}},
    {SRGB8, HAS_SRGB, {GL_SRGB, GL_SRGB8}},
    {SRGB8_ALPHA8, HAS_SRGB | DEEP_TEXELS, {GL_COMPRESSED_SRGB_ALPHA}},
    {SRGB8_ALPHA8, HAS_SRGB, {GL_SRGB_ALPHA, GL_SRGB8_ALPHA8}},
    {SLUMINANCE8, HAS_SRGB, {GL_SLUMINANCE, GL_SLUMINANCE8, GL_COMPRESSED_SLUMINANCE}},
    {SLUMINANCE8_ALPHA8, HAS_SRGB, {GL_SLUMINANCE_ALPHA, GL_SLUMINANCE8_ALPHA8, GL_COMPRESSED_SLUMINANCE_ALPHA}},
};

// Takes GL_RGB, with no preference set, past the compressed groups to the RGB888 rule when
// DEEP_TEXELS is set; without that bit it goes on to the RGB565 rule, which asks for nothing. Null
// means that no rule applied.
const Descriptor* choose(u32 internalFormat, u32 conditions) {
  // The shorter lists are padded with zeros, so 0 would otherwise match the first of them whose
  // conditions hold.
  if (internalFormat == 0) return nullptr;
  for (const Rule& rule : RULES) {
    // What remains of the mask is what the rule needs and the context lacks. A rule that needs
    // HAS_SRGB | HAS_S3TC, 0x6, in a context that has just HAS_S3TC, 0x2, leaves 0x4 and is passed
    // over.
    const bool applies =
        (rule.conditions & ~conditions) == 0 && std::ranges::count(rule.internalFormats, internalFormat);
    // The search ends here whatever the lookup gives, so the result of a new rule needs an entry
    // in the descriptor table; without one the format would come out as unsupported even if a
    // later rule could take it.
    if (applies) return devFindTextureFormat(rule.result);
  }
  return nullptr;
}

// A depth format read in each depth mode: the descriptor of one is the other's with the base format and the surface
// format of the mode. Each texture points its base level at the one of its own mode, so that no texture's mode reaches
// another's draw.
struct DepthReading {
  GlFormat mode;
  Descriptor of16Bits, of24Bits;
};

// Both descriptors keep the format id of the stored depth, whatever the mode, and so still tell 16
// bits from 24 after a texture has been pointed at them.
constexpr DepthReading readAs(GlFormat mode, Surface of16Bits, Surface of24Bits) {
  return {mode, unorm(DEPTH16, of16Bits, mode, {.depth = 16}), unorm(DEPTH24, of24Bits, mode, {.depth = 24})};
}

// The luminance row repeats the contents of the depth entries in the main table at other
// addresses, so two different pointers can describe the same format and reading.
constexpr DepthReading DEPTH_READINGS[] = {
    readAs(GL_ALPHA, Surface::A16_UNORM, Surface::A24X8_UNORM),
    readAs(GL_LUMINANCE, Surface::L16_UNORM, Surface::L24X8_UNORM),
    readAs(GL_INTENSITY, Surface::I16_UNORM, Surface::I24X8_UNORM),
};

}  // namespace

const Descriptor* devChooseTextureFormat(DevContext& context, u32 internalFormat) {
  return choose(internalFormat, conditionsOf(context.gl));
}

const Descriptor* devCheckCompressedTextureFormat(DevContext& context, u32 internalFormat) {
  if (internalFormat == GL_COMPRESSED_RGB || internalFormat == GL_COMPRESSED_RGBA) {
    // With every bit but DEEP_TEXELS masked off, the rules that give S3TC or FXT1 cannot apply.
    // GL_COMPRESSED_RGB thus ends as RGB888 or RGB565, and GL_COMPRESSED_RGBA as RGBA8888 or
    // RGBA4444, by the texel depth.
    return choose(internalFormat, conditionsOf(context.gl) & DEEP_TEXELS);
  }
  if (compressionOf(internalFormat) != CompressionClass::NONE) return nullptr;
  return context.gl.procs.chooseTextureFormat(context, internalFormat);
}

// For the two depth ids this gives the luminance reading, not that of any texture's own depth
// mode.
const Descriptor* devFindTextureFormat(FormatId id) {
  const Descriptor* found = std::ranges::find(descriptors, id, &Descriptor::formatId);
  return found == std::end(descriptors) ? nullptr : found;
}

// The sRGB variants share the class of their linear counterparts, since the encoding of the
// colours does not change the size of a block. DXT1 stands apart from DXT3 and DXT5 because its
// blocks take 8 bytes and theirs 16.
CompressionClass compressionOf(u32 internalFormat) {
  switch (internalFormat) {
    case GL_COMPRESSED_RGB_S3TC_DXT1:
    case GL_COMPRESSED_RGBA_S3TC_DXT1:
    case GL_COMPRESSED_SRGB_S3TC_DXT1:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1: return CompressionClass::DXT1;
    case GL_COMPRESSED_RGBA_S3TC_DXT3:
    case GL_COMPRESSED_RGBA_S3TC_DXT5:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5: return CompressionClass::DXT3_DXT5;
    case GL_COMPRESSED_RGB_FXT1:
    case GL_COMPRESSED_RGBA_FXT1: return CompressionClass::FXT1;
    default: return CompressionClass::NONE;
  }
}

// Images are stored in whole blocks, so sizes have to be rounded up: a 10 by 10 image takes 3 by 3
// blocks in a DXT format, and 2 by 3 in FXT1.
BlockSize blockSizeOf(CompressionClass compression) {
  switch (compression) {
    case CompressionClass::NONE: return {1, 1};
    case CompressionClass::FXT1: return {8, 4};
    default: return {4, 4};
  }
}

BlockSize blockSizeOf(const Descriptor& format) { return blockSizeOf(compressionOf(format.compressedFormat)); }

// A texture without depth has no mode to apply and counts as a success. An unknown mode leaves the
// level's descriptor as it was.
bool devApplyDepthTextureMode(TextureObject& texture, const TextureLevel& base) {
  if (!base.format->isDepth()) return true;
  for (const DepthReading& reading : DEPTH_READINGS) {
    if (reading.mode != texture.depthTextureMode) continue;
    // The write goes through the texture because `base` is const. A depth format other than
    // DEPTH16 is taken to be the 24-bit one, so a third depth format would need a reading of its
    // own here.
    texture.findBaseLevel()->format = base.format->formatId == DEPTH16 ? &reading.of16Bits : &reading.of24Bits;
    return true;
  }
  return false;
}

}  // namespace dev
