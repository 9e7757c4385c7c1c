#include "testkit/support/seeds.h"
#include "tests/frames/scenes.h"

// Images that glCompressedTexImage gives as S3TC blocks draw as the blocks' public definition says.
namespace testkit {
namespace {

using namespace dev;

constexpr u32 SIZE = 8;  // texels across and up, in four blocks
constexpr u16 YELLOW = 31 << 11 | 63 << 5, BLUE = 31, RED = 31 << 11;

struct Format {
  const char* name;
  u32 internalFormat;
  bool hasAlpha;
  enum Alpha { NONE, EXPLICIT, INTERPOLATED } alpha;
};

const Format FORMATS[] = {
    {"DXT1", GL_COMPRESSED_RGB_S3TC_DXT1, false, Format::NONE},
    {"DXT1 with alpha", GL_COMPRESSED_RGBA_S3TC_DXT1, true, Format::NONE},
    {"DXT3", GL_COMPRESSED_RGBA_S3TC_DXT3, true, Format::EXPLICIT},
    {"DXT5", GL_COMPRESSED_RGBA_S3TC_DXT5, true, Format::INTERPOLATED},
};

u64 readLittleEndian(const u8* bytes, u32 count) {
  u64 value = 0;
  for (u32 byte = count; byte-- > 0;) value = value << 8 | bytes[byte];
  return value;
}

void writeLittleEndian(u8* bytes, u64 value, u32 count) {
  for (u32 byte = 0; byte < count; ++byte) bytes[byte] = static_cast<u8>(value >> 8 * byte);
}

Vec4 from565(u16 colour) { return {(colour >> 11 & 31) / 31.0f, (colour >> 5 & 63) / 63.0f, (colour & 31) / 31.0f, 1}; }

Vec4 between(const Vec4& from, const Vec4& to, float share) {
  return perChannel([&](u32 c) { return from[c] + (to[c] - from[c]) * share; });
}

// The colour half of a block: two end points and a 2-bit index for each texel. The two others lie a third and two
// thirds of the way; in DXT1 with the first end point not above the second, half way, and black, transparent where the
// format has alpha.
Vec4 colourOf(const u8* block, u32 texel, const Format& format) {
  const u16 first = static_cast<u16>(readLittleEndian(block, 2)),
            second = static_cast<u16>(readLittleEndian(block + 2, 2));
  const u32 index = readLittleEndian(block + 4, 4) >> 2 * texel & 3;
  const Vec4 from = from565(first), to = from565(second);
  if (index < 2) return index == 0 ? from : to;
  if (format.alpha != Format::NONE || first > second) return between(from, to, index == 2 ? 1.0f / 3 : 2.0f / 3);
  return index == 2 ? between(from, to, 0.5f) : Vec4{0, 0, 0, format.hasAlpha ? 0.0f : 1.0f};
}

// DXT5's alpha half: two end points and a 3-bit index for each texel, with six values between them when the first is
// above the second, and otherwise four, then 0 and 1.
float interpolatedAlpha(const u8* block, u32 texel) {
  const float first = block[0], second = block[1];
  const u32 index = readLittleEndian(block + 2, 6) >> 3 * texel & 7;
  if (index < 2) return (index == 0 ? first : second) / 255;
  if (first > second) return ((8 - index) * first + (index - 1) * second) / 7 / 255;
  if (index >= 6) return index == 6 ? 0.0f : 1.0f;
  return ((6 - index) * first + (index - 1) * second) / 5 / 255;
}

u32 blockBytes(const Format& format) { return format.alpha == Format::NONE ? 8 : 16; }

// Blocks of random indices whose end points make every value exact in 8 bits. Odd blocks take the end points in the
// other order, which DXT1 reads as three colours and black.
Bytes makeBlocks(const Format& format, Random& random) {
  const u32 bytes = blockBytes(format);
  Bytes blocks(bytes * (SIZE / 4) * (SIZE / 4));
  for (u32 block = 0; block * bytes < blocks.size(); ++block) {
    u8* colour = &blocks[block * bytes + bytes - 8];
    const bool isOdd = block % 2 != 0;
    const bool isDxt1 = format.alpha == Format::NONE;
    writeLittleEndian(colour, isOdd ? (isDxt1 ? RED : BLUE) : YELLOW, 2);
    writeLittleEndian(colour + 2, isOdd ? (isDxt1 ? RED : YELLOW) : BLUE, 2);
    writeLittleEndian(colour + 4, random.next(), 4);
    u8* alpha = &blocks[block * bytes];
    if (format.alpha == Format::EXPLICIT) writeLittleEndian(alpha, u64{random.next()} << 32 | random.next(), 8);
    if (format.alpha == Format::INTERPOLATED) {
      alpha[0] = isOdd ? 0 : 210;
      alpha[1] = isOdd ? 250 : 0;
      writeLittleEndian(alpha + 2, u64{random.next()} << 16 | random.below(1 << 16), 6);
    }
  }
  return blocks;
}

std::vector<Vec4> decode(const Format& format, const Bytes& blocks) {
  std::vector<Vec4> texels(SIZE * SIZE);
  for (u32 y = 0; y < SIZE; ++y) {
    for (u32 x = 0; x < SIZE; ++x) {
      const u8* block = &blocks[blockBytes(format) * (y / 4 * (SIZE / 4) + x / 4)];
      const u32 texel = y % 4 * 4 + x % 4;
      Vec4& value = texels[y * SIZE + x] = colourOf(block + blockBytes(format) - 8, texel, format);
      if (format.alpha == Format::EXPLICIT) value[3] = (readLittleEndian(block, 8) >> 4 * texel & 15) / 15.0f;
      if (format.alpha == Format::INTERPOLATED) value[3] = interpolatedAlpha(block, texel);
    }
  }
  return texels;
}

TEST(CompressedTexture, DrawsAsItsBlocksSay) {
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) {
      for (const bool tiled : {false, true}) {
        SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << (tiled ? ", tiled" : "")
                                        << (path == VertexPath::CHIP ? ", vertices by the chip" : ", by the layer"));
        // The errata come with tiled memory.
        Stage stage({family, path, tiled ? errata : std::vector<norl3d::Feature>{}});
        GlTextures& textures = stage.layer().part<GlTextures>();
        stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
        Random random(valueOf(family));
        for (u32 cell = 0; const Format& format : FORMATS) {
          SCOPED_TRACE(format.name);
          const Bytes blocks = makeBlocks(format, random);
          GlTexture& object = textures.create({.width = SIZE, .height = SIZE});
          ASSERT_TRUE(textures.compressedImage(
              object, {.internalFormat = format.internalFormat, .width = SIZE, .height = SIZE}, blocks));
          const StageTexture texture{object, decode(format, blocks)};
          stage.bindTexture(0, &object);
          useCell(stage, cell++, 2, 2);
          stage.draw(
              PrimitiveMode::TRIANGLES, slantedTriangle(),
              [&](const GlVertex& f) {
                // The texture environment replaces the fragment's alpha only by a texture that has one.
                Vec4 colour = texture.at(projected(f.texCoords[0]));
                if (!format.hasAlpha) colour[3] = f.color[3];
                return colour;
              },
              TEXTURED);
        }
        EXPECT_EQ(stage.differences(), "");
      }
    }
  }
}

}  // namespace
}  // namespace testkit
