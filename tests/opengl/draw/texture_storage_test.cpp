// Texels must survive every move between kernel storage and system memory.

#include <cstring>

#include "tests/opengl/draw/texture_fixture.h"

namespace dev {
namespace {

using namespace testkit;
using enum TextureTarget;

const TextureOutline SHAPES[] = {
    {TWO_D, GL_RGBA8, 32, 8, 1, 6},
    {TWO_D, GL_ALPHA8, 3, 5},
    {CUBE, GL_RGB5, 8, 8, 1, 4},
    {VOLUME, GL_LUMINANCE8, 5, 3, 4, 3},
    {TWO_D, GL_COMPRESSED_RGB_S3TC_DXT1, 64, 64, 1, 7},
    {CUBE, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5, 8, 8, 1, 2},
    {TWO_D, GL_COMPRESSED_RGBA_FXT1, 16, 8, 1, 3},
    {ONE_D, GL_RGBA32F, 16, 1, 1, 2},
};

// A texture, and what its images should hold.
struct Model {
  struct Image {
    ImageId id;
    Bytes texels;
  };

  Model(TextureLayer& layer, const TextureOutline& outline) : texture(&layer.textures.create(outline)) {
    for (u32 level = 0; level < outline.levelCount; ++level) {
      for (u32 face = 0; face < texture->faceCount; ++face)
        images.push_back({{level, face}, layer.fill(*texture, {level, face})});
    }
  }

  void expectReadable(TextureLayer& layer) const {
    for (const Image& image : images)
      EXPECT_EQ(layer.textures.read(*texture, image.id), image.texels) << "level " << image.id.level;
  }

  void expectIn(const Allocation& memory) const {
    for (const Image& image : images) {
      EXPECT_EQ(imageBytes(memory, texture->level(image.id), image.id.face), image.texels)
          << "level " << image.id.level;
    }
  }

  void expectIntact(TextureLayer& layer) const {
    expectReadable(layer);
    expectIn(layer.kernel.memory.at(layer.sample(*texture).value().address()));
  }

  // Replaces the first row of blocks or texels of an image's last slice. The write may put the level in a record made
  // anew, so the old one's values are taken first.
  void changeRow(TextureLayer& layer, Image& image) const {
    const TextureLevel level = texture->level(image.id);
    const Bytes row = randomBytes(layer.random, image.texels.size() / level.depth / level.rowCount);
    layer.textures.loadRegion(*texture, {0, 0, i32(level.depth - 1), i32(level.width), 1, 1}, row, image.id);
    std::ranges::copy(row, image.texels.end() - row.size() * level.rowCount);
  }

  GlTexture* texture;
  std::vector<Image> images;
};

TEST(TextureStorage, SurvivesUploadEvictionRestoreAndAChangeOfDisplayMode) {
  for (const bool keepsCopies : {false, true}) {
    TextureLayer layer;
    layer.textures.options.keepsSystemCopies = keepsCopies;
    for (const TextureOutline& outline : SHAPES) {
      SCOPED_TRACE(testing::Message() << "shape " << &outline - SHAPES << ", keeps copies: " << keepsCopies);
      const Model model(layer, outline);
      EXPECT_EQ(layer.storageCount(), keepsCopies ? 0u : 1u);
      model.expectIntact(layer);
      EXPECT_EQ(model.texture->level().systemCopy.address != 0, keepsCopies);

      layer.procs().finishAndReclaim(layer.context());
      EXPECT_EQ(layer.storageCount(), 0u);
      model.expectIntact(layer);

      Allocation& memory = layer.kernel.memory.at(layer.sample(*model.texture)->address());
      layer.procs().preserveAllTextures(layer.context(), true);
      std::ranges::fill(memory.bytes, 0);
      model.expectReadable(layer);
      layer.procs().preserveAllTextures(layer.context(), false);
      model.expectIn(memory);
      layer.textures.destroy(*model.texture);
    }
  }
}

// The kernel driver reports any memory that is freed or written while an unfinished batch needs it.
TEST(TextureStorage, EachDrawOfALaggingChipFindsTheTexelsOfItsTime) {
  for (u32 seed = 0; seed < seedCount(6); ++seed) {
    SCOPED_TRACE(seed);
    TextureLayer layer;
    Random& random = layer.random = Random(seed);
    layer.kernel.lag = seed % 4;
    layer.settings()[Setting::LOW_MEMORY] = seed % 3 == 2;
    layer.textures.options.keepsSystemCopies = seed % 5 == 4;
    std::vector<Model> models;
    for (u32 count = 0; count < 4; ++count) models.emplace_back(layer, random.pick(SHAPES));

    std::deque<std::pair<TextureLevel, Model::Image>> awaited;
    layer.kernel.onDraw = [&](const Packet&) {
      const auto& [level, image] = awaited.front();
      EXPECT_EQ(imageBytes(layer.kernel.memory.at(Sampled(layer.kernel).address()), level, image.id.face),
                image.texels);
      awaited.pop_front();
    };
    for (u32 step = 0; step < 200; ++step) {
      Model& model = models[random.below(models.size())];
      Model::Image& image = model.images[random.below(model.images.size())];
      switch (random.below(12)) {
        case 0: image.texels = layer.fill(*model.texture, image.id); break;
        case 1:
        case 2: model.changeRow(layer, image); break;
        case 3: model.expectReadable(layer); break;
        case 4: layer.procs().shadowResidentLevels(layer.context(), *model.texture); break;
        case 5: random.oneIn(4) ? layer.procs().finishAndReclaim(layer.context()) : layer.flush(); break;
        case 6: layer.flush(); break;
        case 7:
          layer.textures.destroy(*model.texture);
          model = Model(layer, random.pick(SHAPES));
          break;
        default:
          awaited.emplace_back(model.texture->level(image.id), image);
          layer.textures.bind(0, model.texture);
          drawTextured(layer);
      }
    }
    layer.finish();
    EXPECT_TRUE(awaited.empty());
    EXPECT_LE(layer.storageCount(), models.size());
  }
}

TEST(TextureStorage, AnUploadIntoBusyStorageWaitsOnlyToSaveMemory) {
  for (const bool savesMemory : {false, true}) {
    TextureLayer layer;
    layer.settings()[Setting::LOW_MEMORY] = savesMemory;
    layer.kernel.lag = 4;
    Model model(layer, SHAPES[0]);
    layer.textures.bind(0, model.texture);
    drawTextured(layer);
    layer.flush();
    model.changeRow(layer, model.images[1]);
    drawTextured(layer);
    EXPECT_EQ(layer.kernel.unfinishedBatches() == 0, savesMemory);
    EXPECT_EQ(model.texture->storageGeneration, savesMemory ? 1u : 2u);
    model.expectIntact(layer);
  }
}

TEST(TextureStorage, OfAnotherSizeIsReplacedAndOfTheSameIsKept) {
  TextureLayer layer;
  const Model model(layer, SHAPES[0]);
  const auto validate = [&] {
    return layer.window.drawable.installFramebufferFunctions(layer.window.framebuffer) &&
           layer.window.framebuffer.functions.validateTextureStorage(layer.context(), *model.texture);
  };
  ASSERT_TRUE(validate());
  EXPECT_EQ(layer.kernel.count(EscapeCode::ALLOCATE_TEXTURE), 1u);
  model.texture->storageWidth = model.texture->wantedWidth = 64;
  model.texture->storageGeneration = ~0u;
  ASSERT_TRUE(validate());
  EXPECT_EQ(layer.kernel.count(EscapeCode::ALLOCATE_TEXTURE), 2u);
  EXPECT_EQ(model.texture->storageGeneration, 1u);
  model.expectReadable(layer);
}

// Level 0 defined anew in another format, or a volume's in another depth, while level 1 keeps the storage: the storage
// is laid out for the texture that there was, and the levels of the new one get storage of their own.
TEST(TextureStorage, OfAnotherFormatOrDepthIsReplacedWhileAnotherLevelHoldsIt) {
  const struct {
    TextureOutline before, after;
    EscapeCode allocation;
  } CASES[] = {
      {{TWO_D, GL_RGBA8, 8, 8, 1, 2}, {TWO_D, GL_RGB5, 8, 8, 1, 2}, EscapeCode::ALLOCATE_TEXTURE},
      {{VOLUME, GL_LUMINANCE8, 4, 4, 4, 2}, {VOLUME, GL_LUMINANCE8, 4, 4, 2, 2}, EscapeCode::ALLOCATE_VOLUME_TEXTURE},
  };
  for (const auto& [before, after, allocation] : CASES) {
    SCOPED_TRACE(testing::Message() << "case " << &before - &CASES[0].before);
    TextureLayer layer;
    GlTexture& texture = *Model(layer, before).texture;
    layer.sample(texture);
    texture.outline = after;
    texture.internalFormat = after.internalFormat;
    texture.storageDepth = after.depth;
    std::array<Bytes, 2> texels;
    for (u32 level : {0u, 1u}) {
      const u32 bytesPerTexel = after.internalFormat == GL_RGB5 ? 2 : 1;
      texels[level] = randomBytes(layer.random, std::size_t{after.width >> level} * (after.height >> level) *
                                                    std::max(after.depth >> level, 1u) * bytesPerTexel);
      layer.textures.load(texture, texels[level], {level});
    }
    EXPECT_EQ(layer.kernel.count(allocation), 2u);
    for (u32 level : {0u, 1u}) EXPECT_EQ(layer.sampledBytes(texture, {level}), texels[level]) << "level " << level;
    EXPECT_EQ(layer.softwareDraws, 0u);
  }
}

TEST(TextureStorage, UnderPressureTheLowestPriorityGoesFirstAndAPinnedTextureNever) {
  TextureLayer layer;
  const TextureOutline outline{TWO_D, GL_RGBA8, 64, 64};
  std::vector<Model> models;
  for (float priority : {7.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.25f}) {
    GlTexture& texture = *models.emplace_back(layer, outline).texture;
    texture.priority = priority;
    layer.procs().setTexturePriority(layer.context(), texture);
  }
  models[3].texture->residency.pinned = 1;
  layer.sample(*models[0].texture);

  layer.kernel.memory.limit = layer.kernel.memory.usedBytes();
  for (u32 victim : {2, 4, 1}) {
    const Model& newcomer = models.emplace_back(layer, outline);
    EXPECT_EQ(newcomer.texture->storage, nullptr);
    EXPECT_NE(models[victim].texture->storage, nullptr);
    layer.textures.bind(0, newcomer.texture);
    layer.validate();
    layer.drawTriangle();
    layer.finish();
    EXPECT_NE(newcomer.texture->storage, nullptr);
    EXPECT_EQ(models[victim].texture->storage, nullptr);
  }
  EXPECT_NE(models[3].texture->storage, nullptr);
  for (const Model& model : models) model.expectReadable(layer);
}

TEST(TextureStorage, WithoutKernelMemoryTheLayerDrawsUntilThereIsSome) {
  TextureLayer layer;
  layer.kernel.fail(EscapeCode::ALLOCATE_TEXTURE, ~0u);
  const Model model(layer, SHAPES[0]);
  EXPECT_FALSE(layer.sample(*model.texture));
  EXPECT_EQ(layer.softwareDraws, 1u);
  layer.kernel.fail(EscapeCode::ALLOCATE_TEXTURE, 0);
  model.expectIntact(layer);
}

TEST(TextureStorage, TexturesThatDoNotFitTogetherLeaveTheDrawToTheLayer) {
  TextureLayer layer;
  const Model first(layer, SHAPES[0]);
  layer.textures.bind(0, first.texture);
  drawTextured(layer);
  layer.kernel.memory.limit = layer.kernel.memory.usedBytes();
  const Model second(layer, SHAPES[0]);
  layer.textures.bind(1, second.texture);
  drawTextured(layer);
  EXPECT_EQ(first.texture->storage, nullptr);
  EXPECT_EQ(layer.softwareDraws, 1u);
}

TEST(TextureStorage, LostAccessesAreRepeatedAndStorageThatCannotBeSavedStays) {
  TextureLayer layer;
  layer.kernel.rejectedTokens = 9;
  Model model(layer, SHAPES[0]);
  EXPECT_EQ(layer.kernel.count(EscapeCode::ALLOCATE_TEXTURE), 10u);
  layer.kernel.fail(EscapeCode::LOCK_MEMORY, 9);
  model.changeRow(layer, model.images[0]);
  model.expectIntact(layer);

  layer.kernel.fail(EscapeCode::LOCK_MEMORY, 10);
  layer.procs().finishAndReclaim(layer.context());
  EXPECT_EQ(layer.storageCount(), 1u);
  layer.kernel.rejectedTokens = 3;
  layer.procs().finishAndReclaim(layer.context());
  EXPECT_EQ(layer.storageCount(), 0u);
  model.expectIntact(layer);
}

TEST(TextureStorage, LevelsMayBeAccessedAtOnceAndInAnyOrder) {
  TextureLayer layer;
  const Model model(layer, SHAPES[0]);
  GlTexture& texture = *model.texture;
  const u32 locks = layer.kernel.count(EscapeCode::LOCK_MEMORY);
  for (u32 level : {2, 0, 2, 1})
    ASSERT_TRUE(layer.procs().acquireBufferObject(layer.context(), texture, texture.level({level})));
  EXPECT_EQ(layer.kernel.count(EscapeCode::LOCK_MEMORY), locks + 1);
  for (u32 level : {0, 2, 2, 1}) {
    EXPECT_EQ(*texture.level({level}).data->slice(0), model.images[level].texels[0]);
    EXPECT_TRUE(layer.procs().releaseBufferObject(layer.context(), texture, texture.level({level})));
  }
  EXPECT_FALSE(layer.procs().releaseBufferObject(layer.context(), texture, texture.level()));
  model.expectIntact(layer);
}

// The layer may hand a level over in a record that it makes anew, as it does for an image that it kept until the
// library asked for the texture's levels (here a read does): whether the storage is idle, still read by a batch, so
// that the texels wait in a system copy until the next draw restores them, or gone, the level takes its own place in
// the storage, and every other image keeps its texels.
TEST(TextureStorage, ALevelInARecordMadeAnewTakesItsOwnPlace) {
  enum class Storage { IDLE, BUSY, GONE };
  const struct {
    TextureOutline outline;
    ImageId kept;
  } CASES[] = {
      {{TWO_D, GL_RGBA8, 2, 2, 1, 2}, {1}},  {{TWO_D, GL_RGBA8, 8, 8, 1, 3}, {0}},
      {{ONE_D, GL_RGBA8, 8, 1, 1, 3}, {2}},  {{VOLUME, GL_LUMINANCE8, 4, 4, 4, 3}, {1}},
      {{CUBE, GL_RGB5, 4, 4, 1, 3}, {1, 4}}, {{TWO_D, GL_COMPRESSED_RGB_S3TC_DXT1, 16, 16, 1, 3}, {1}},
  };
  for (const Storage storage : {Storage::IDLE, Storage::BUSY, Storage::GONE}) {
    for (const auto& [outline, kept] : CASES) {
      SCOPED_TRACE(testing::Message() << "case " << &outline - &CASES[0].outline << ", storage "
                                      << static_cast<int>(storage));
      TextureLayer layer;
      Model model(layer, outline);
      layer.textures.bind(0, model.texture);
      drawTextured(layer);
      if (storage != Storage::BUSY) layer.procs().finishAndReclaim(layer.context());
      if (storage == Storage::IDLE) layer.sample(*model.texture);

      Model::Image& image = *std::ranges::find_if(
          model.images, [&](const Model::Image& i) { return i.id.level == kept.level && i.id.face == kept.face; });
      image.texels = randomBytes(layer.random, image.texels.size());
      layer.textures.keep(*model.texture, image.texels, kept);
      EXPECT_EQ(layer.textures.read(*model.texture, kept), image.texels);
      EXPECT_EQ(model.texture->level(kept).data == &model.texture->level(kept).systemCopy, storage == Storage::BUSY);
      model.expectIntact(layer);
      EXPECT_EQ(layer.gl().firstError, GL_NO_ERROR);
    }
  }
}

// A level that the layer keeps, and then defines again, writes in part or leaves at its size while the texture's base
// grows, before the library asks for it: a definition replaces the kept texels, a write in part lands on them, and the
// handover loads the level at the size that it was kept at. A copy into part of a kept level is CopyToTexture's.
TEST(TextureStorage, KeptTexelsGiveWayToWhatFollowsThem) {
  enum class Then { LOAD, UPLOAD, LOAD_ROW, UPLOAD_ROW, MAP_ROW, REDEFINE, RESIZE_BASE };
  const struct {
    const char* name;
    TextureOutline outline;
    ImageId kept;
    Then then;
  } CASES[] = {
      {"loaded", {TWO_D, GL_RGBA8, 8, 8, 1, 4}, {1}, Then::LOAD},
      {"loaded, of one level", {TWO_D, GL_RGBA8, 8, 8, 1, 1}, {0}, Then::LOAD},
      {"a cube's face uploaded", {CUBE, GL_RGB5, 4, 4, 1, 2}, {1, 3}, Then::UPLOAD},
      {"a volume's row loaded", {VOLUME, GL_LUMINANCE8, 4, 4, 4, 3}, {1}, Then::LOAD_ROW},
      {"a row uploaded", {TWO_D, GL_RGBA8, 8, 8, 1, 4}, {1}, Then::UPLOAD_ROW},
      {"a row written through a map", {TWO_D, GL_RGBA8, 8, 8, 1, 4}, {1}, Then::MAP_ROW},
      {"the texture redefined larger", {TWO_D, GL_RGBA8, 8, 8, 1, 4}, {1}, Then::REDEFINE},
      {"the base resized larger", {TWO_D, GL_RGBA8, 16, 16, 1, 5}, {2}, Then::RESIZE_BASE},
  };
  for (const auto& test : CASES) {
    SCOPED_TRACE(test.name);
    TextureLayer layer;
    Model model(layer, test.outline);
    GlTexture& texture = *model.texture;
    layer.sample(texture);
    const auto imageOf = [&](ImageId id) -> Model::Image& {
      return *std::ranges::find_if(model.images, [&](const Model::Image& image) { return image.id == id; });
    };
    Model::Image& kept = imageOf(test.kept);
    kept.texels = randomBytes(layer.random, kept.texels.size());
    layer.textures.keep(texture, kept.texels, test.kept);
    const TextureLevel& level = texture.level(test.kept);
    const u32 keptWidth = level.width;
    const std::size_t rowBytes = kept.texels.size() / level.depth / level.rowCount;
    switch (test.then) {
      case Then::LOAD: kept.texels = layer.fill(texture, test.kept); break;
      case Then::UPLOAD:
        kept.texels = randomBytes(layer.random, kept.texels.size());
        layer.textures.upload(texture, kept.texels, test.kept);
        break;
      case Then::LOAD_ROW: model.changeRow(layer, kept); break;
      case Then::UPLOAD_ROW: {
        const Bytes row = randomBytes(layer.random, rowBytes);
        layer.textures.uploadRegion(texture, {0, 1, 0, static_cast<i32>(keptWidth), 1, 1}, row, test.kept);
        std::ranges::copy(row, kept.texels.begin() + static_cast<std::ptrdiff_t>(rowBytes));
        break;
      }
      case Then::MAP_ROW: {
        const Bytes row = randomBytes(layer.random, rowBytes);
        const ImageLayout* image = layer.textures.map(texture, test.kept);
        ASSERT_NE(image, nullptr);
        std::memcpy(image->bytes() + image->rowPitch, row.data(), rowBytes);
        EXPECT_TRUE(layer.textures.unmap(texture, test.kept));
        std::ranges::copy(row, kept.texels.begin() + static_cast<std::ptrdiff_t>(rowBytes));
        break;
      }
      case Then::REDEFINE:
        layer.textures.redefine(texture, {TWO_D, GL_RGBA8, 16, 16, 1, 4});
        for (Model::Image& image : model.images) image.texels = layer.fill(texture, image.id);
        break;
      case Then::RESIZE_BASE: {
        Model::Image& base = imageOf({0});
        base.texels = randomBytes(layer.random, 4 * base.texels.size());
        layer.textures.resizeBase(texture, 32, 32, base.texels);
        break;
      }
    }
    model.expectReadable(layer);
    if (test.then == Then::RESIZE_BASE) {
      EXPECT_EQ(texture.level(test.kept).width, keptWidth);
    } else {
      model.expectIntact(layer);
    }
    EXPECT_EQ(layer.gl().firstError, GL_NO_ERROR);
  }
}

// Each entry that writes a level, given a record that the layer has made anew for it while the storage is idle, writes
// at the level's own place and leaves the others' texels as they were.
TEST(TextureStorage, EveryEntryWritesARecordMadeAnewAtItsOwnPlace) {
  enum class Entry { TEX_IMAGE, TEX_SUB_IMAGE, LOAD, LOAD_REGION };
  for (const Entry entry : {Entry::TEX_IMAGE, Entry::TEX_SUB_IMAGE, Entry::LOAD, Entry::LOAD_REGION}) {
    for (const TextureOutline& outline :
         {TextureOutline{TWO_D, GL_RGBA8, 4, 4, 1, 3}, TextureOutline{VOLUME, GL_LUMINANCE8, 4, 4, 4, 3},
          TextureOutline{CUBE, GL_RGB5, 4, 4, 1, 2}}) {
      SCOPED_TRACE(testing::Message() << "entry " << static_cast<int>(entry) << ", target "
                                      << static_cast<int>(outline.target));
      std::list<TextureLevel> madeAnew;  // outlives the texture
      TextureLayer layer;
      Model model(layer, outline);
      layer.sample(*model.texture);
      Model::Image& image = model.images.back();
      GlTexture& texture = *model.texture;
      const TextureLevel old = texture.level(image.id);
      layer.procs().texLevel.load(layer.context(), texture, texture.faces[image.id.face], image.id.level, 0, 0, 0,
                                  nullptr);
      TextureLevel& record = madeAnew.emplace_back();
      for (auto field : {&TextureLevel::index, &TextureLevel::width, &TextureLevel::height, &TextureLevel::depth,
                         &TextureLevel::unitsPerRow, &TextureLevel::rowCount, &TextureLevel::levelCount,
                         &TextureLevel::internalFormat})
        record.*field = old.*field;
      record.format = old.format;
      texture.recordPointers[image.id.face][image.id.level] = &record;

      image.texels = randomBytes(layer.random, image.texels.size());
      const TexelBox whole{0, 0, 0, i32(record.width), i32(record.height), i32(record.depth)};
      switch (entry) {
        case Entry::TEX_IMAGE: layer.textures.upload(texture, image.texels, image.id); break;
        case Entry::TEX_SUB_IMAGE: layer.textures.uploadRegion(texture, whole, image.texels, image.id); break;
        case Entry::LOAD: layer.textures.load(texture, image.texels, image.id); break;
        case Entry::LOAD_REGION: layer.textures.loadRegion(texture, whole, image.texels, image.id); break;
      }
      EXPECT_EQ(record.data, &record.storage);
      model.expectIntact(layer);
    }
  }
}

// A level that the layer counts as storable, but that is larger than its place in storage of the texture's size, is
// refused, and nothing is written for it; the texture is drawn by the layer while sampling reads that level, and its
// other images keep their texels. A volume's level may be too deep for its place, as well as too wide.
TEST(TextureStorage, ALevelWithoutRoomInTheStorageIsRefused) {
  const struct {
    TextureOutline outline;
    u32 width, height, depth;  // level 1's, grown
  } CASES[] = {
      {{TWO_D, GL_RGBA8, 4, 4, 1, 2}, 4, 4, 1},
      {{VOLUME, GL_LUMINANCE8, 4, 4, 4, 3}, 2, 2, 4},
  };
  for (const auto& [outline, width, height, depth] : CASES) {
    SCOPED_TRACE(testing::Message() << "target " << static_cast<int>(outline.target));
    TextureLayer layer;
    Model model(layer, outline);
    model.texture->minFilter = FilterIndex::LINEAR_MIPMAP_NEAREST;
    const Allocation& memory = layer.kernel.memory.at(layer.sample(*model.texture).value().address());
    const Bytes before(memory.bytes.begin(), memory.bytes.end());

    TextureLevel& level = model.texture->level({1});
    level.width = level.unitsPerRow = width;
    level.height = level.rowCount = height;
    level.depth = depth;
    const Bytes texels = randomBytes(layer.random, layer.textures.byteCount(*model.texture, {1}));
    layer.procs().texLevel.load(layer.context(), *model.texture, model.texture->faces[0], 1, width, height, depth,
                                texels.data());
    EXPECT_EQ(layer.gl().firstError, GL_INVALID_OPERATION);
    EXPECT_EQ(level.data, nullptr);
    EXPECT_TRUE(std::ranges::equal(memory.bytes, before));

    EXPECT_FALSE(layer.sample(*model.texture));
    EXPECT_EQ(layer.softwareDraws, 1u);
    EXPECT_EQ(layer.textures.read(*model.texture), model.images[0].texels);

    // A filter that reads the base level alone does not need it.
    model.texture->minFilter = FilterIndex::LINEAR;
    EXPECT_EQ(layer.sampledBytes(*model.texture), model.images[0].texels);
    EXPECT_EQ(layer.softwareDraws, 1u);
  }
}

// Each level of a volume is placed where the kernel driver put its slices: its offset, the row pitch, the distance from
// one of its slices to the next, and the offset of each slice from its first.
TEST(TextureStorage, EachLevelOfAVolumeIsPlacedAtItsOwnSlices) {
  TextureLayer layer;
  const Model model(layer, {VOLUME, GL_RGBA8, 8, 4, 4, 3});
  const Allocation& memory = layer.kernel.memory.at(layer.sample(*model.texture).value().address());
  for (u32 index = 0; index < 3; ++index) {
    SCOPED_TRACE(testing::Message() << "level " << index);
    const ImageLayout& place = model.texture->level({index}).storage;
    ASSERT_EQ(place.sliceCount, std::max(4u >> index, 1u));
    EXPECT_EQ(place.address, memory.image(index, 0).offset);
    EXPECT_EQ(place.rowPitch, memory.pitch);
    EXPECT_EQ(place.slicePitch, memory.image(index, 0).rows * memory.pitch);
    for (u32 z = 0; z < place.sliceCount; ++z)
      EXPECT_EQ(place.sliceOffsets[z], memory.image(index, z).offset - memory.image(index, 0).offset);
  }
  model.expectIntact(layer);
}

// A level that the layer releases, whether its storage is idle or a batch still reads it, loses its place in the
// storage with its texels: the layer finds no address, pitch or slice in its record until the level is placed again.
TEST(TextureStorage, AReleasedLevelHasNoPlaceInTheStorage) {
  for (const TextureOutline& outline :
       {TextureOutline{TWO_D, GL_RGBA8, 8, 8, 1, 3}, TextureOutline{VOLUME, GL_LUMINANCE8, 8, 4, 4, 3}}) {
    for (const bool busy : {false, true}) {
      SCOPED_TRACE(testing::Message() << "target " << static_cast<int>(outline.target) << (busy ? ", busy" : ""));
      TextureLayer layer;
      Model model(layer, outline);
      GlTexture& texture = *model.texture;
      layer.textures.bind(0, &texture);
      drawTextured(layer);
      if (!busy) layer.finish();
      layer.procs().texLevel.load(layer.context(), texture, texture.faces[0], 1, 0, 0, 0, nullptr);
      const TextureLevel& level = texture.level({1});
      EXPECT_EQ(level.data, nullptr);
      EXPECT_EQ(level.storage.address, 0u);
      EXPECT_EQ(level.storage.rowPitch, 0u);
      EXPECT_EQ(level.storage.slicePitch, 0u);
      EXPECT_EQ(level.storage.sliceOffsets, nullptr);
      EXPECT_EQ(level.storage.sliceCount, 0u);
      EXPECT_NE(texture.storage, nullptr);  // the other levels keep it
    }
  }
}

// From family 3 on, the chip never completes a texture's levels: a base level that waits in its system copy beside
// smaller levels in the storage is no reason to leave the layer's completion out, which hands over the level that it
// keeps before the draw that samples it.
TEST(TextureStorage, FromFamily3OnTheLayerCompletesTheLevelsOfEveryTexture) {
  using norl3d::PlatformId;
  for (const PlatformId family : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7, PlatformId::P8}) {
    SCOPED_TRACE(testing::Message() << "family " << valueOf(family));
    TextureLayer layer({.family = family});
    GlTexture& texture = layer.textures.create({TWO_D, GL_RGBA8, 8, 8, 1, 2});
    texture.faces[0].storableMask = 0b10;  // the base level is the layer's to keep
    const Bytes base = layer.fill(texture, {0});
    layer.fill(texture, {1});
    ASSERT_EQ(texture.level({0}).data, &texture.level({0}).systemCopy);
    ASSERT_EQ(texture.faces[0].residentMask, 0b10u);
    const Bytes kept = randomBytes(layer.random, layer.textures.byteCount(texture, {1}));
    layer.textures.keep(texture, kept, {1});
    ASSERT_TRUE(layer.sample(texture));  // hands the kept level over, into a record that the layer makes anew
    EXPECT_EQ(layer.sampledBytes(texture, {1}), kept);
    EXPECT_EQ(layer.sampledBytes(texture, {0}), base);
  }
}

// The layer may add a level to a texture after its storage was made, for one level fewer: the level waits in its system
// copy, and the next draw gives the texture storage that has it.
TEST(TextureStorage, ALevelPastTheChainOfTheStorageGetsStorageThatHasIt) {
  TextureLayer layer;
  GlTexture& texture = layer.textures.create({TWO_D, GL_RGBA8, 4, 4});
  const Bytes base = layer.fill(texture);
  layer.sample(texture);
  EXPECT_EQ(layer.kernel.count(EscapeCode::ALLOCATE_TEXTURE), 1u);

  texture.outline.levelCount = texture.level().levelCount = 2;
  texture.lastLevel = 1;
  texture.faces[0].storableMask = texture.neededLevels = 3;
  const Bytes added = randomBytes(layer.random, 2 * 2 * 4);
  layer.textures.load(texture, added, {1});
  EXPECT_EQ(texture.level({1}).data, &texture.level({1}).systemCopy);
  ASSERT_TRUE(layer.sample(texture));
  EXPECT_EQ(layer.sampledBytes(texture, {1}), added);
  EXPECT_EQ(layer.sampledBytes(texture), base);
  EXPECT_EQ(layer.kernel.count(EscapeCode::ALLOCATE_TEXTURE), 2u);
  EXPECT_EQ(layer.softwareDraws, 0u);
}

// Level 0 of a drawn texture of five levels defined again at half its size, and levels 1 and 3 at the new chain's
// sizes, while level 2 stays at its old one. A level that sampling reads gets the storage of the new chain; level 2
// waits in its system copy while the levels around it are sampled, and later draws keep the storage. Made the base
// level, it has no place there, and its draw goes to the layer.
TEST(TextureStorage, ALevelLeftAtTheOldChainsSizeWaitsOutsideTheStorage) {
  for (const norl3d::PlatformId family : {norl3d::PlatformId::P4, norl3d::PlatformId::P8}) {
    SCOPED_TRACE(testing::Message() << "family " << norl3d::valueOf(family));
    TextureLayer layer({.family = family});
    Model model(layer, {TWO_D, GL_RGBA8, 16, 16, 1, 5});
    GlTexture& texture = *model.texture;
    texture.minFilter = FilterIndex::NEAREST_MIPMAP_NEAREST;
    layer.sample(texture);
    std::array<Bytes, 5> texels;
    for (u32 level = 0; level < 5; ++level) texels[level] = model.images[level].texels;
    texels[0] = randomBytes(layer.random, 8 * 8 * 4);
    layer.textures.resizeBase(texture, 8, 8, texels[0]);
    for (u32 level : {1u, 3u}) {
      texels[level] = randomBytes(layer.random, std::size_t{4} * std::max(8u >> level, 1u) * std::max(8u >> level, 1u));
      layer.textures.load(texture, texels[level], {level});
    }
    for (u32 base : {0u, 1u, 3u, 4u}) {
      texture.baseLevel = texture.maxLevel = static_cast<i32>(base);
      EXPECT_EQ(layer.sampledBytes(texture, {base}), texels[base]) << "base " << base;
    }
    EXPECT_EQ(texture.level({2}).data, &texture.level({2}).systemCopy);
    EXPECT_EQ(layer.textures.read(texture, {2}), texels[2]);
    EXPECT_EQ(layer.kernel.count(EscapeCode::ALLOCATE_TEXTURE), 2u);
    EXPECT_EQ(layer.softwareDraws, 0u);

    texture.baseLevel = texture.maxLevel = 2;
    EXPECT_FALSE(layer.sample(texture));
    EXPECT_EQ(layer.softwareDraws, 1u);
    EXPECT_EQ(layer.textures.read(texture, {2}), texels[2]);

    // A mipmap filter's range that ends before level 2 leaves it waiting; a maximum level that takes it in, as any
    // filter set later may, leaves the draw to the layer, and a filter that reads the base level alone gives it back.
    texture.baseLevel = 0;
    texture.maxLevel = 1;
    EXPECT_EQ(layer.sampledBytes(texture, {0}), texels[0]);
    EXPECT_EQ(layer.sampledBytes(texture, {1}), texels[1]);
    texture.maxLevel = 4;
    EXPECT_FALSE(layer.sample(texture));
    EXPECT_EQ(layer.softwareDraws, 2u);
    texture.minFilter = FilterIndex::LINEAR;
    EXPECT_EQ(layer.sampledBytes(texture, {0}), texels[0]);
    EXPECT_EQ(layer.softwareDraws, 2u);

    // Level 0 defined at its first size again: the chain has room for level 2 once more, and none for levels 1 and 3.
    // Level 2 comes out of its system copy into the storage of that chain, and is sampled as the base level.
    texels[0] = randomBytes(layer.random, std::size_t{16} * 16 * 4);
    layer.textures.resizeBase(texture, 16, 16, texels[0]);
    for (u32 base : {0u, 2u}) {
      texture.baseLevel = texture.maxLevel = static_cast<i32>(base);
      EXPECT_EQ(layer.sampledBytes(texture, {base}), texels[base]) << "base " << base << " in the first chain";
    }
    EXPECT_EQ(layer.softwareDraws, 2u);
    for (u32 level = 0; level < 4; ++level) EXPECT_EQ(layer.textures.read(texture, {level}), texels[level]);
  }
}

// An image is whole or reported lost, the others are untouched, and the texture can be used again.
TEST(TextureStorage, SurvivesRunningOutOfSystemMemoryAnywhere) {
  bool hasFailed = true;
  for (u32 allowed = 0; hasFailed; ++allowed) {
    SCOPED_TRACE(allowed);
    TextureLayer layer;
    Model model(layer, SHAPES[3]);
    Model::Image& image = model.images[1];
    layer.textures.bind(0, model.texture);
    drawTextured(layer);
    image.texels = randomBytes(layer.random, image.texels.size());
    bool loadLacked = false;
    {
      AllocationWatch watch;
      watch.failAllAfter(allowed);
      layer.textures.load(*model.texture, image.texels, image.id);
      loadLacked = layer.gl().firstError == GL_OUT_OF_MEMORY;
      layer.procs().validateTextureUnits(layer.context());
      layer.procs().finishAndReclaim(layer.context());
      hasFailed = watch.hasFailed();
    }
    EXPECT_EQ(layer.gl().firstError, allowed < 2 ? GL_OUT_OF_MEMORY : GL_NO_ERROR);
    if (loadLacked) {
      // The level is undefined, as the layer's record tells.
      const TextureLevel& level = model.texture->level(image.id);
      EXPECT_EQ(level.data, nullptr);
      EXPECT_EQ(level.width | level.height | level.depth | level.unitsPerRow | level.rowCount, 0u);
      EXPECT_EQ(level.internalFormat, GL_ONE_COMPONENT);
      EXPECT_EQ(level.format, layer.gl().defaultTextureFormat);
    }
    if (layer.gl().firstError != GL_NO_ERROR) layer.textures.load(*model.texture, image.texels, image.id);
    model.expectIntact(layer);
  }
}

// Any context of the group may take a texture's memory, one that has never sampled it too. An unrelated context, which
// may be drawing on another thread, never takes the memory of another group's texture.
TEST(TextureStorage, GoesFromEveryContextOfItsShareGroup) {
  const struct { bool shares, otherSamples; } CASES[] = {{true, true}, {true, false}, {false, false}};
  for (const auto& [shares, otherSamples] : CASES) {
    SCOPED_TRACE(testing::Message() << (shares ? "shared" : "unrelated") << (otherSamples ? ", sampled by both" : ""));
    TextureLayer layer;
    GlLayer other(layer.process, shares ? &layer : nullptr);
    ASSERT_TRUE(other.createContext() && other.makeCurrent(layer.window));
    const Model model(layer, SHAPES[1]);
    layer.sample(*model.texture);
    if (otherSamples) layer.sample(*model.texture, &other);

    // The texture's own context must notice too when another takes the memory, even one that has not touched a
    // texture of its own.
    other.procs().finishAndReclaim(other.context());
    EXPECT_EQ(layer.storageCount(), shares ? 0u : 1u);
    EXPECT_EQ((layer.gl().flags & GL_FLAG_REVALIDATE_TEXTURES) != 0, shares);
    layer.textures.bind(0, nullptr);
    layer.drawTriangle();
    model.expectIntact(layer);
    if (shares) {
      EXPECT_EQ(layer.sampledBytes(*model.texture, {}, &other), model.images[0].texels);
    }

    other.part<GlTextures>().bind(0, nullptr);
    layer.textures.destroy(*model.texture);
    other.drawTriangle();
    other.finish();
  }
}

// The layer may release a texture after the last context of its group has gone, through a context of another group.
TEST(TextureStorage, MayOutliveEveryContextOfItsShareGroup) {
  TextureLayer layer;
  GlTexture texture{};
  texture.paletteData = layer.gl().defaultPalette;
  {
    GlLayer group(layer.process);
    ASSERT_TRUE(group.createContext() && group.makeCurrent(layer.window));
    group.procs().initTextureObject(group.context(), texture);
    group.destroyContext();
  }
  layer.procs().releaseTextureObject(layer.context(), texture);

  // The releasing context's own textures still give up their memory.
  const Model model(layer, SHAPES[1]);
  layer.sample(*model.texture);
  layer.procs().finishAndReclaim(layer.context());
  EXPECT_EQ(layer.storageCount(), 0u);
  model.expectIntact(layer);
}

// Memory that another context's batch being built holds is taken only once nothing else can be: while an idle texture
// of the group is there, the draw evicts that one and leaves the other context's batch alone.
TEST(TextureStorage, UnderPressureADrawTakesIdleMemoryBeforeWhatABatchOfTheGroupHolds) {
  TextureLayer layer;
  GlLayer other(layer.process, &layer);
  ASSERT_TRUE(other.createContext() && other.makeCurrent(layer.window));
  const Model listed(layer, SHAPES[0]), idle(layer, SHAPES[0]), wanted(layer, SHAPES[0]);
  layer.procs().finishAndReclaim(layer.context());
  layer.textures.bind(0, listed.texture);
  drawTextured(layer);
  layer.sample(*idle.texture, &other);
  layer.kernel.memory.limit = layer.kernel.memory.usedBytes();

  layer.sample(*wanted.texture, &other);
  EXPECT_NE(listed.texture->storage, nullptr);
  EXPECT_EQ(idle.texture->storage, nullptr);
  EXPECT_EQ(other.softwareDraws, 0u);
  layer.finish();
  EXPECT_EQ(layer.softwareDraws, 0u);
  for (const Model* model : {&listed, &idle, &wanted}) model->expectReadable(layer);
}

}  // namespace
}  // namespace dev
