// Which bytes of the application's memory become which texels, and back.

#include <numeric>

#include <gmock/gmock.h>

#include "tests/opengl/draw/texture_fixture.h"

namespace dev {
namespace {

using namespace testkit;
using enum TextureTarget;
using testing::ElementsAre;

// Every byte is its own offset.
Bytes counting(std::size_t count) {
  // Values wrap past 255, so a byte names its own offset only for counts up to 256. The largest
  // count here is 64, which also keeps 0xFF free as a filler that is no offset.
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

// The offsets follow from the store: a row's bytes, or rowLength's if given, are rounded up to the
// alignment, and the skips are added on top. For the window, 5 bytes round to 6, so the first
// texel is at 1 * 6 + 2 = 8 and the next row at 14. Bottom-up slices start at the skipped-to row,
// 4, and step back to 0, while the next slice still lies 8 further on.
const struct Layout {
  const char* name;
  TextureOutline outline;
  PixelStore store;
  // Texels around the image on both sides in the application's memory, which the transfer steps
  // over. The 1x1x2 volume with border 1 has rows of 3 and slices of 9, so its first texel is at 9
  // + 3 + 1 = 13.
  i32 border;
  Bytes offsets;  // of the texels in the application's memory
} LAYOUTS[] = {
    {"padded rows", {TWO_D, GL_ALPHA8, 3, 2}, {.alignment = 4}, 0, {0, 1, 2, 4, 5, 6}},
    {"a window of a wider image",
     {TWO_D, GL_ALPHA8, 2, 2},
     {.rowLength = 5, .skipRows = 1, .skipPixels = 2, .alignment = 2},
     0,
     {8, 9, 14, 15}},
    {"two-byte pixels", {TWO_D, GL_RGB5, 1, 2}, {.rowLength = 3, .skipPixels = 1, .alignment = 8}, 0, {2, 3, 10, 11}},
    {"slices of padded rows", {VOLUME, GL_ALPHA8, 1, 2, 3}, {.alignment = 4}, 0, {0, 4, 8, 12, 16, 20}},
    {"slices of a taller image",
     {VOLUME, GL_ALPHA8, 1, 1, 2},
     {.imageHeight = 3, .skipImages = 1, .alignment = 2},
     0,
     {6, 12}},
    {"bottom-up slices",
     {VOLUME, GL_ALPHA8, 1, 2, 2},
     {.skipRows = 1, .alignment = 4, .bottomUp = 1},
     0,
     {4, 0, 12, 8}},
    {"a row's border", {ONE_D, GL_ALPHA8, 2, 1}, {.alignment = 1}, 1, {1, 2}},
    {"an image's border", {TWO_D, GL_ALPHA8, 2, 2}, {.alignment = 1}, 1, {5, 6, 9, 10}},
    {"a volume's border", {VOLUME, GL_ALPHA8, 1, 1, 2}, {.alignment = 1}, 1, {13, 22}},
};

TEST(TextureTransfer, FollowsThePixelStoreInBothDirections) {
  TextureLayer layer;
  for (const Layout& layout : LAYOUTS) {
    SCOPED_TRACE(layout.name);
    GlTexture& texture = layer.textures.create(layout.outline);
    // One store serves both ways, so the same offsets can check the upload and the download.
    layer.gl().unpack = layer.gl().pack = layout.store;
    layer.textures.upload(texture, counting(64), {}, layout.border);
    // The source bytes are their own offsets, so the stored texels spell out where they were read
    // from.
    EXPECT_EQ(layer.textures.read(texture), layout.offsets);

    // The filler shows up writes outside the texels: padding, skipped parts and border have to
    // keep 0xFF.
    Bytes downloaded(64, 0xFF), expected(64, 0xFF);
    for (u8 offset : layout.offsets) expected[offset] = offset;
    layer.textures.download(texture, downloaded);
    EXPECT_EQ(downloaded, expected);
    EXPECT_EQ(layer.gl().pixelStore, nullptr);
  }
}

TEST(TextureTransfer, TheStateThatTheLayerPutsInForceServesOneTransfer) {
  TextureLayer layer;
  GlTexture& texture = layer.textures.create({TWO_D, GL_ALPHA8, 1, 2});
  // Only its address goes into the context, so it has to live until the upload is over.
  const PixelStore tight{.alignment = 1};
  layer.gl().pixelStore = &tight;
  layer.textures.upload(texture, counting(8));
  EXPECT_THAT(layer.textures.read(texture), ElementsAre(0, 1));
  // The first upload used up the override, so this one goes by the context's own unpack state,
  // where rows of one byte are padded to 4 and the second texel comes from offset 4.
  layer.textures.upload(texture, counting(8));
  EXPECT_THAT(layer.textures.read(texture), ElementsAre(0, 4));
}

TEST(TextureTransfer, ARegionLosesWhatLiesInTheBorder) {
  TextureLayer layer;
  layer.gl().unpack.alignment = 1;
  GlTexture& texture = layer.textures.create({TWO_D, GL_ALPHA8, 3, 2});
  // With a border of 1, the 3x2 image takes (3 + 2) * (2 + 2) = 20 bytes.
  layer.textures.upload(texture, Bytes(20, 99), {}, 1);
  // Columns -1 to 1 and rows -1 to 0. The source's first row and the 3 that starts its second fall
  // in the border, which leaves 4 and 5 for the first two texels.
  layer.textures.uploadRegion(texture, {-1, -1, 0, 3, 2, 1}, counting(6));
  // Starts on the last texel, so only the source's first byte, 0, lands in the image.
  layer.textures.uploadRegion(texture, {2, 1, 0, 2, 2, 1}, counting(4));
  // Lies in the left border entirely and must change nothing.
  layer.textures.uploadRegion(texture, {-1, 0, 0, 1, 2, 1}, counting(2));
  EXPECT_THAT(layer.textures.read(texture), ElementsAre(4, 5, 99, 99, 99, 0));
}

TEST(TextureTransfer, CompressedRegionsAreWholeBlocks) {
  TextureLayer layer;
  // Both have two bytes to a column, so rows of 32 bytes.
  for (const auto& [format, firstByte, rowBytes] :
       {std::array<u32, 3>{GL_COMPRESSED_RGB_S3TC_DXT1, 8, 8}, {GL_COMPRESSED_RGB_FXT1, 16, 16}}) {
    GlTexture& texture = layer.textures.create({TWO_D, format, 16, 12});
    Bytes expected = layer.fill(texture);
    const Bytes blocks = counting(2 * rowBytes);
    // Column 3 counts up to the next whole block, so the write starts at block 1: byte 8 with
    // DXT1's blocks of 4 columns, byte 16 with FXT1's of 8. Row 4 is block row 1, and a height of
    // 5 takes two block rows.
    layer.textures.loadRegion(texture, {3, 4, 0, 3, 5, 1}, blocks);
    for (u32 row = 0; row < 2; ++row)
      std::copy_n(&blocks[row * rowBytes], rowBytes, &expected[(1 + row) * 32 + firstByte]);
    EXPECT_EQ(layer.textures.read(texture), expected);
  }
}

// A volume's region and read-back go through the slots of volumes, and the chip finds the slices that they wrote.
TEST(TextureTransfer, AVolumesRegionAndReadBackMeetInEverySlice) {
  TextureLayer layer;
  GlTexture& texture = layer.textures.create({VOLUME, GL_RGBA8, 5, 3, 4, 2});
  // Indexed by level. The first box stays off the edges at x = 0, y = 0 and z = 0 but reaches the
  // last slice; the second covers the last slice of the 2x1x2 level.
  const TexelBox boxes[] = {{1, 1, 1, 3, 2, 3}, {0, 0, 1, 2, 1, 1}};
  for (u32 level = 0; level < 2; ++level) {
    SCOPED_TRACE(level);
    const TextureLevel& image = texture.level({level});
    const u32 width = image.width, height = image.height;
    Bytes expected = randomBytes(layer.random, 4 * width * height * image.depth);
    layer.textures.upload(texture, expected, {level});
    const auto& [x, y, z, boxWidth, boxHeight, boxDepth] = boxes[level];
    const Bytes region = randomBytes(layer.random, 4 * boxWidth * boxHeight * boxDepth);
    layer.textures.uploadRegion(texture, boxes[level], region, {level});
    for (i32 slice = 0; slice < boxDepth; ++slice) {
      for (i32 row = 0; row < boxHeight; ++row) {
        // The region is packed tightly, while the target offset uses the level's own width and
        // height. Four-byte texels need no row padding at an alignment of 4. On level 0 the box's
        // first texel goes to 4 * ((1 * 3 + 1) * 5 + 1) = 84.
        const auto from = region.begin() + 4 * ((slice * boxHeight + row) * boxWidth);
        std::copy_n(from, 4 * boxWidth, expected.begin() + 4 * (((z + slice) * height + y + row) * width + x));
      }
    }
    Bytes downloaded(expected.size());
    layer.textures.download(texture, downloaded, {level});
    EXPECT_EQ(downloaded, expected);
    // The download alone could agree with an upload that misplaced slices in the same way, so the
    // texels are also compared as the chip samples them.
    EXPECT_EQ(layer.sampledBytes(texture, {level}), expected);
  }
}

TEST(TextureTransfer, TheLayerIsToldOfCompressedRowsAndOfDepth) {
  TextureLayer layer;
  // Converts nothing: the test looks only at the arguments that were prepared, not at texels.
  layer.gl().convertPixels = [](DevContext&, const PixelRect&, const PixelRect&, ConversionOptions&, u32) {};
  // A reference, since later transfers overwrite the record and the checks need the latest one.
  const GlTextures::Conversion& conversion = layer.textures.lastConversion;
  GlTexture& texture = layer.textures.create({TWO_D, GL_COMPRESSED_RGBA_S3TC_DXT5, 64, 64});
  Bytes pixels(64 * 64 * 4);
  layer.textures.upload(texture, pixels);
  // The pitch is per row of texels: 16 blocks of 16 bytes make 256 bytes for four rows, hence 64.
  EXPECT_EQ(conversion.destination.pitch, 64);
  // Kept before the next transfer replaces it, as the base for the region's offset.
  const u8* first = conversion.destination.address;
  layer.textures.uploadRegion(texture, {4, 8, 0, 4, 4, 1}, pixels);
  // Texel (4, 8) is in block column 1 and block row 2, with 256 bytes to a block row and 16 to a
  // block.
  EXPECT_EQ(conversion.destination.address - first, 2 * 256 + 16);

  layer.procs().texImage.get(layer.context(), texture, texture.faces[0], 0, FORMAT_CODE_DEPTH, 0, pixels.data());
  EXPECT_EQ(conversion.setup, GlTextures::Setup::DEPTH_PACK);
}

TEST(TextureTransfer, NoPixelsOnlyAllocateAndNoSizeOnlyReleases) {
  TextureLayer layer;
  GlTexture& texture = layer.textures.create({});
  layer.textures.upload(texture, {});
  EXPECT_EQ(layer.storageCount(), 1u);
  // With no pixels to write, the storage must not be left locked.
  EXPECT_EQ(layer.kernel.memory.at(layer.sample(texture)->address()).locks, 0u);
  layer.textures.redefine(texture, {});
  EXPECT_EQ(layer.storageCount(), 0u);
  EXPECT_EQ(texture.level().data, nullptr);
}

TEST(TextureTransfer, TheScratchReadsBackTwoRowsOrSwitchesItselfOff) {
  TextureLayer layer;
  // Set before the texture is created, because the creation already uploads.
  layer.settings()[Setting::UPLOAD_SCRATCH] = 1;
  GlTexture& texture = layer.textures.create({TWO_D, GL_ALPHA8, 4, 3}, counting(12));
  // Two rows of four one-byte texels.
  EXPECT_EQ(Bytes(texture.level().uploadScratch.bytes(), texture.level().uploadScratch.bytes() + 8), counting(8));

  // Made ahead of the watch, so that the failing allocation is not the test's own.
  const Bytes texels = counting(12);
  AllocationWatch watch;
  watch.failAfter(0);
  layer.textures.load(texture, texels);
  EXPECT_EQ(texture.level().uploadScratch.address, 0u);
  EXPECT_EQ(layer.textures.read(texture), texels);
}

TEST(Palette, IsReplacedUpdatedAndReadOutAndFallsBackWithoutMemory) {
  TextureLayer layer;
  GlTexture& texture = layer.textures.create({});
  const auto [format, type] = GlTextures::codesOf(FormatId::LUMINANCE8_ALPHA8);
  // Reads the entry count at the time of the call, at two bytes an entry, so the count has to be
  // set before the table is read.
  const auto entries = [&] {
    Bytes bytes(2 * texture.paletteEntryCount);
    layer.procs().fillPixelBuffer(layer.context(), texture, format, type, bytes.data());
    return bytes;
  };
  const Bytes pixels = counting(8);
  texture.paletteFormat = layer.procs().chooseTextureFormat(layer.context(), GL_LUMINANCE_ALPHA);
  texture.paletteEntryCount = 3;
  // Writes entry 1 alone, and the entries on either side read as zero.
  layer.procs().resizePixelBufferB(layer.context(), texture, 1, 1, format, type, &pixels[6]);
  EXPECT_THAT(entries(), ElementsAre(0, 0, 6, 7, 0, 0));
  texture.paletteEntryCount = 4;
  layer.procs().resizePixelBufferA(layer.context(), texture, 0, 4, format, type, pixels.data());
  EXPECT_EQ(entries(), pixels);

  AllocationWatch watch;
  watch.failAfter(0);
  // Without memory the texture drops its own table for the shared default, with a count of 1 to
  // match it.
  layer.procs().resizePixelBufferA(layer.context(), texture, 0, 4, format, type, pixels.data());
  EXPECT_EQ(layer.gl().firstError, GL_OUT_OF_MEMORY);
  EXPECT_EQ(texture.paletteData, layer.gl().defaultPalette);
  EXPECT_EQ(texture.paletteEntryCount, 1u);
}

// Through OpenGL's calls: a texture has no table until glColorTableEXT gives it one of its own, which the sub-table
// and the read-out then reach, and which falls back to no table without memory. Other textures keep the default.
TEST(Palette, TakesTheTableThatTheColorTableCallsGive) {
  TextureLayer layer;
  GlTexture& texture = layer.textures.create({});
  const GlTexture& untouched = layer.textures.create({});
  EXPECT_EQ(layer.textures.colorTableEntries(texture), Bytes{});
  // There is no table of its own to update yet, so the call is refused.
  EXPECT_FALSE(layer.textures.colorSubTable(texture, 0, 1, Bytes{1, 2}));

  const Bytes pixels = counting(8);
  ASSERT_TRUE(layer.textures.colorTable(texture, GL_LUMINANCE_ALPHA, 4, pixels));
  EXPECT_EQ(layer.textures.colorTableEntries(texture), pixels);
  EXPECT_TRUE(layer.textures.colorSubTable(texture, 2, 1, Bytes{9, 9}));
  EXPECT_THAT(layer.textures.colorTableEntries(texture), ElementsAre(0, 1, 2, 3, 9, 9, 6, 7));
  // Entries 3 and 4 are asked for and the table ends at 3. The call is refused as a whole, so
  // entry 3 keeps 6 and 7.
  EXPECT_FALSE(layer.textures.colorSubTable(texture, 3, 2, Bytes{9, 9, 9, 9}));
  EXPECT_THAT(layer.textures.colorTableEntries(texture), ElementsAre(0, 1, 2, 3, 9, 9, 6, 7));
  // A new table replaces the old one, size included: two entries remain, not four.
  ASSERT_TRUE(layer.textures.colorTable(texture, GL_LUMINANCE_ALPHA, 2, Bytes{5, 4, 3, 2}));
  EXPECT_THAT(layer.textures.colorTableEntries(texture), ElementsAre(5, 4, 3, 2));
  EXPECT_EQ(untouched.paletteData, layer.gl().defaultPalette);

  AllocationWatch watch;
  watch.failAfter(0);
  // The call still counts as handled when memory runs out; the failure shows in the context's
  // error and in the return to the default palette and format.
  ASSERT_TRUE(layer.textures.colorTable(texture, GL_LUMINANCE_ALPHA, 4, pixels));
  EXPECT_EQ(layer.gl().firstError, GL_OUT_OF_MEMORY);
  EXPECT_EQ(texture.paletteData, layer.gl().defaultPalette);
  EXPECT_EQ(texture.paletteInternalFormat, u32{GL_RGBA});
  EXPECT_EQ(layer.textures.colorTableEntries(texture), Bytes{});
}

// Contexts that share textures share the palette that textures start with, whichever of them made the texture and in
// whatever order they and their texture records were made: another context may replace a texture's default palette,
// or release a texture that still has it, without freeing what is not its own.
TEST(Palette, IsTheShareGroupsDefaultInEveryContext) {
  TestSystem system;
  ASSERT_TRUE(system.attach());
  // The second layer shares with the first and is declared after it, so it is also destroyed
  // first.
  GlLayer maker(system.process), other(system.process, &maker);
  for (GlLayer* layer : {&maker, &other}) layer->part<GlTextures>();
  ASSERT_TRUE(maker.createContext() && other.createContext());
  EXPECT_EQ(maker.gl().defaultPalette, other.gl().defaultPalette);

  GlTexture& paletted = maker.part<GlTextures>().create({});
  const auto [format, type] = GlTextures::codesOf(FormatId::LUMINANCE8_ALPHA8);
  paletted.paletteFormat = other.procs().chooseTextureFormat(other.context(), GL_LUMINANCE_ALPHA);
  const Bytes pixels = counting(8);
  // The context that did not make the texture gives it a table, so the shared default has to be
  // let go of, not freed.
  other.procs().resizePixelBufferA(other.context(), paletted, 0, 4, format, type, pixels.data());
  EXPECT_NE(paletted.paletteData, maker.gl().defaultPalette);
  // Releases, through the other context, a texture that still has the default palette.
  other.part<GlTextures>().destroy(maker.part<GlTextures>().create({}));
}

}  // namespace
}  // namespace dev
