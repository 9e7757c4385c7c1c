/*
 * Checks which texel format the library gives a GL internal format, and that images are then
 * stored in it. Switches are written into the context and the settings, after which the library's
 * entry points are asked directly, or an image is loaded and looked for in kernel memory. One
 * layer serves a whole table of cases, so the switches are applied anew for each. The last two
 * tests hold the descriptors against other tables and against a copy taken before drawing.
 */
#include <cstring>

#include "norl3d/core/surface_format.h"
#include "tests/opengl/draw/texture_fixture.h"

namespace dev {
namespace {

using namespace testkit;

// The bits are distinct so that a case can join them with |. With 0, each extension is supported,
// depths are 24 bits and nothing is preferred.
enum Switch : u32 {
  NO_FXT1 = 1,
  NO_S3TC = 2,
  NO_SRGB = 4,
  NO_FLOAT = 8,
  SHALLOW = 16,
  PREFER_FXT1 = 32,
  PREFER_S3TC = 64
};
constexpr u32 REFUSED = 0;

// Writes each flag and setting whether its bit is set or not, so nothing of the previous case
// stays on. NO_FXT1 | SHALLOW, 17, turns FXT1 off, sets both depths to 16 and puts the rest back.
void apply(GlLayer& layer, u32 switches) {
  GlContext& gl = layer.gl();
  gl.fxt1Supported = !(switches & NO_FXT1);
  gl.s3tcSupported = !(switches & NO_S3TC);
  gl.srgbSupported = !(switches & NO_SRGB);
  gl.floatSupported = !(switches & NO_FLOAT);
  gl.texelDepth = gl.depthDepth = switches & SHALLOW ? 16 : 24;
  layer.settings()[Setting::PREFER_FXT1] = switches & PREFER_FXT1;
  layer.settings()[Setting::PREFER_S3TC] = switches & PREFER_S3TC;
}

u32 idOf(const TextureFormatDescriptor* format) { return format ? static_cast<u32>(format->formatId) : REFUSED; }

TEST(TextureFormat, FollowsWhatIsSupportedAndPreferred) {
  const struct {
    // chosen is the answer expected of chooseTextureFormat, uncompressed that of
    // checkCompressedTextureFormat. They differ only for compressed internal formats: without
    // switches GL_COMPRESSED_RGB gives 0xB1 and 0x9A, while DXT3 has no uncompressed substitute
    // and is refused. A preference yields when its extension is off: GL_RGBA2 with both
    // preferences gets 0xB6, and 0xB4 without FXT1.
    u32 internalFormat, switches, chosen, uncompressed;
  } CASES[] = {
      {GL_RGBA, 0, 0x9C, 0x9C},
      {GL_RGBA, SHALLOW, 0x98, 0x98},
      {3, SHALLOW, 0x97, 0x97},
      {GL_RGB8, SHALLOW, 0x9A, 0x9A},
      {GL_RGB5, 0, 0x97, 0x97},
      {GL_RGB5_A1, 0, 0x99, 0x99},
      {GL_LUMINANCE12_ALPHA4, 0, 0x96, 0x96},
      {GL_COMPRESSED_INTENSITY, PREFER_S3TC, 0x93, 0x93},
      {GL_DEPTH_COMPONENT, 0, 0xBC, 0xBC},
      {GL_DEPTH_COMPONENT, SHALLOW, 0xBB, 0xBB},
      {GL_DEPTH_COMPONENT32, SHALLOW, 0xBC, 0xBC},
      {GL_RGB8, PREFER_S3TC, 0xB1, 0xB1},
      {GL_RGB8, PREFER_S3TC | NO_S3TC, 0x9A, 0x9A},
      {GL_RGBA2, PREFER_S3TC | PREFER_FXT1, 0xB6, 0xB6},
      {GL_RGBA2, PREFER_S3TC | PREFER_FXT1 | NO_FXT1, 0xB4, 0xB4},
      {GL_SRGB8_ALPHA8, PREFER_S3TC, 0xBA, 0xBA},
      {GL_SRGB8_ALPHA8, PREFER_S3TC | NO_SRGB, REFUSED, REFUSED},
      {GL_COMPRESSED_RGB, 0, 0xB1, 0x9A},
      {GL_COMPRESSED_RGB, NO_S3TC | SHALLOW, 0xB5, 0x97},
      {GL_COMPRESSED_RGBA, PREFER_S3TC, 0xB6, 0x9C},
      {GL_COMPRESSED_RGBA, NO_FXT1, 0xB4, 0x9C},
      {GL_COMPRESSED_RGBA, NO_FXT1 | NO_S3TC | SHALLOW, 0x98, 0x98},
      {GL_COMPRESSED_RGBA_S3TC_DXT3, 0, 0xB3, REFUSED},
      {GL_COMPRESSED_RGBA_S3TC_DXT5, NO_S3TC, REFUSED, REFUSED},
      {GL_COMPRESSED_RGB_FXT1, NO_FXT1, REFUSED, REFUSED},
      {GL_COMPRESSED_SRGB, NO_S3TC, 0xA2, 0xA2},
      {GL_COMPRESSED_SRGB, NO_S3TC | SHALLOW, REFUSED, REFUSED},
      {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1, 0, 0xB8, REFUSED},
      {GL_COMPRESSED_SLUMINANCE_ALPHA, 0, 0xA1, 0xA1},
      {GL_RGB32F, 0, 0xA9, 0xA9},
      {GL_RGB32F, NO_FLOAT, REFUSED, REFUSED},
      {GL_COLOR_INDEX, 0, REFUSED, REFUSED},
      {0, 0, REFUSED, REFUSED},
  };
  TestLayer layer;
  for (const auto& test : CASES) {
    SCOPED_TRACE(testing::Message() << std::hex << test.internalFormat << " with " << test.switches);
    apply(layer, test.switches);
    EXPECT_EQ(idOf(layer.procs().chooseTextureFormat(layer.context(), test.internalFormat)), test.chosen);
    EXPECT_EQ(idOf(layer.procs().checkCompressedTextureFormat(layer.context(), test.internalFormat)),
              test.uncompressed);
  }
}

// glCompressedTexImage takes the specific compressed formats that the layer has switched on, and stores their blocks
// as they are, where the chip reads them; a generic or an uncompressed format is GL_INVALID_ENUM, and leaves the
// texture's image as it was.
TEST(TextureFormat, ACompressedImageIsStoredAsItsBlocksOrRefused) {
  const struct {
    u32 internalFormat, switches;
    bool accepted;
    // S3TC packs 4 by 4 texels, here 8 blocks: 64 bytes at 8 each for DXT1, 128 at 16 for DXT3 and
    // DXT5. FXT1 packs 8 by 4 texels into 16 bytes, so 4 blocks make 64.
    u32 bytes;  // of 16 by 8 texels
  } CASES[] = {
      {GL_COMPRESSED_RGB_S3TC_DXT1, 0, true, 64},
      {GL_COMPRESSED_RGBA_S3TC_DXT1, 0, true, 64},
      {GL_COMPRESSED_RGBA_S3TC_DXT3, 0, true, 128},
      {GL_COMPRESSED_RGBA_S3TC_DXT5, 0, true, 128},
      {GL_COMPRESSED_RGBA_S3TC_DXT5, NO_S3TC, false, 128},
      {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5, 0, true, 128},
      {GL_COMPRESSED_SRGB_S3TC_DXT1, NO_SRGB, false, 64},
      {GL_COMPRESSED_RGB_FXT1, 0, true, 64},
      {GL_COMPRESSED_RGBA_FXT1, NO_FXT1, false, 64},
      {GL_COMPRESSED_RGB, PREFER_S3TC, false, 64},
      {GL_COMPRESSED_RGBA, 0, false, 128},
      {GL_RGBA8, PREFER_S3TC, false, 128},
  };
  TextureLayer layer;
  for (const auto& test : CASES) {
    SCOPED_TRACE(testing::Message() << std::hex << test.internalFormat << " with " << test.switches);
    // The plain image is made and filled with no switch set, and the case's own are applied only
    // afterwards, so that they bear on the compressed call alone.
    apply(layer, 0);
    GlTexture& texture = layer.textures.create({.width = 16, .height = 8});
    const Bytes before = layer.fill(texture);
    apply(layer, test.switches);
    const Bytes blocks = randomBytes(layer.random, test.bytes);
    const TextureOutline outline{.internalFormat = test.internalFormat, .width = 16, .height = 8};
    EXPECT_EQ(layer.textures.compressedImage(texture, outline, blocks), test.accepted);
    EXPECT_EQ(texture.level().format->compressedFormat, test.accepted ? test.internalFormat : 0);
    EXPECT_EQ(layer.textures.read(texture), test.accepted ? blocks : before);
    // The read above goes through the layer; this looks in kernel memory at the address in a
    // draw's surface record, so blocks that never reached the storage would show.
    EXPECT_EQ(layer.sampledBytes(texture), test.accepted ? blocks : before);
    layer.textures.destroy(texture);
  }
}

// Three tables were written apart: the descriptors, the chip's formats and the layer's pixel sizes.
TEST(TextureFormat, EveryDescriptorAgreesWithTheChipAndTheLayer) {
  TextureLayer layer;
  std::set<const TextureFormatDescriptor*> formats;
  // The set holds pointers, so a descriptor that several internal formats lead to counts once. The
  // count checked below keeps a descriptor from dropping out of the sweep unnoticed.
  for (u32 internalFormat = 0; internalFormat < 0x9000; ++internalFormat) {
    if (const auto* format = layer.procs().chooseTextureFormat(layer.context(), internalFormat)) formats.insert(format);
  }
  EXPECT_EQ(formats.size(), 37u);

  for (const TextureFormatDescriptor* format : formats) {
    SCOPED_TRACE(idOf(format));
    const bool hasAlpha =
        format->baseFormat == GL_RGBA || format->baseFormat == GL_ALPHA || format->baseFormat == GL_LUMINANCE_ALPHA;
    EXPECT_EQ(format->colorBits[3] != 0, hasAlpha && !format->isDepth());
    if (format->compressedFormat != 0) {
      EXPECT_EQ(layer.procs().chooseTextureFormat(layer.context(), format->compressedFormat), format);
      continue;
    }
    const u32 storedBits = 8 * layer.gl().bytesPerUnit(format->formatId);
    const u32* color = format->colorBits;
    const u32 usedBits =
        color[0] + color[1] + color[2] + color[3] + format->luminanceBits + format->intensityBits + format->depthBits;
    EXPECT_EQ(norl3d::bitsPerElement(format->surfaceFormat), storedBits);
    // Padding is not counted in usedBits, so the sum is rounded up to a power of two: 24 bits of
    // depth fill a 32-bit texel, while 5 + 6 + 5 is 16 already.
    EXPECT_EQ(std::bit_ceil(usedBits), storedBits);
  }
}

// A depth texture reads in its own depth mode, whatever another depth texture of its format was last drawn in, and the
// formats that every context chooses from stay as they were.
TEST(TextureFormat, DepthModeIsEachTexturesOwn) {
  TextureLayer layer;
  for (const u32 internalFormat : {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24}) {
    SCOPED_TRACE(internalFormat);
    const TextureFormatDescriptor& chosen = *layer.procs().chooseTextureFormat(layer.context(), internalFormat);
    const TextureFormatDescriptor before = chosen;
    // The three textures stay alive together and are looked at only after the last draw; checked
    // one by one, a mode written into a shared descriptor would go unnoticed.
    std::vector<GlTexture*> textures;
    for (const u32 mode : {GL_LUMINANCE, GL_ALPHA, GL_INTENSITY}) {
      GlTexture& texture = *textures.emplace_back(&layer.textures.create({.internalFormat = internalFormat}));
      layer.fill(texture);
      texture.depthTextureMode = mode;
      ASSERT_TRUE(layer.sample(texture));
    }
    for (GlTexture* texture : textures) {
      const TextureFormatDescriptor& read = *texture->level({}).format;
      EXPECT_EQ(read.baseFormat, texture->depthTextureMode);
      EXPECT_EQ(read.formatId, chosen.formatId);
      EXPECT_EQ(read.depthBits, chosen.depthBits);
    }
    EXPECT_EQ(std::memcmp(&chosen, &before, sizeof(before)), 0);
    for (GlTexture* texture : textures) layer.textures.destroy(*texture);
  }
}

}  // namespace
}  // namespace dev
