#include "testkit/gl_layer/gl_textures.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "norl3d/mlib/arithmetic.h"
#include "norl3d/mlib/set_bits.h"

namespace testkit {

using namespace dev;
using norl3d::alignUp;
using norl3d::divideRoundingUp;
using norl3d::valueOf;

namespace {

constexpr u32 FORMAT_CODES = FORMAT_CODE_DEPTH + 1;
constexpr int UNWRITTEN_BYTE = 0xCD;

// A compressed format's unit is one column of a block.
u8 bytesPerUnit(FormatId id) {
  using enum FormatId;
  const auto isAnyOf = [id](std::initializer_list<FormatId> ids) { return std::ranges::count(ids, id) != 0; };
  if (isAnyOf({INTENSITY8, LUMINANCE8, ALPHA8, SLUMINANCE8})) return 1;
  if (isAnyOf({LUMINANCE8_ALPHA8, SLUMINANCE8_ALPHA8, RGB565, RGBA4444, RGBA5551, DEPTH16, LUMINANCE16F, INTENSITY16F,
               ALPHA16F, RGB_DXT1, RGBA_DXT1, SRGB_DXT1, SRGB_ALPHA_DXT1, RGB_FXT1, RGBA_FXT1}))
    return 2;
  if (isAnyOf({LUMINANCE_ALPHA32F, RGB16F, RGBA16F})) return 8;
  return isAnyOf({RGB32F, RGBA32F}) ? 16 : 4;
}

bool readsMipmaps(FilterIndex filter) { return filter != FilterIndex::NEAREST && filter != FilterIndex::LINEAR; }

u32 allLevels(const TextureOutline& outline) { return (1u << outline.levelCount) - 1; }

// Whether sampling may use the texture, by OpenGL's rules: its base image and, under a filter that reads mipmaps, the
// levels down to one texel or to its maximum level, in every face.
bool worksOutCompleteness(const GlTexture& texture) {
  const u32 base = static_cast<u32>(texture.baseLevel);
  if (texture.baseLevel < 0 || base >= texture.outline.levelCount) return false;
  u32 last = base;
  if (readsMipmaps(texture.minFilter) && texture.target != TextureTarget::RECTANGLE) {
    const TextureLevel& level = *texture.recordPointers[0][base];
    const u32 largest = std::max({level.width, level.height, level.depth});
    if (texture.maxLevel < texture.baseLevel) return false;
    last = std::min(base + std::bit_width(largest) - 1, static_cast<u32>(texture.maxLevel));
  }
  const u32 needed = ((2u << last) - 1) & ~((1u << base) - 1);
  const auto hasAll = [&](u32 defined) { return (defined & needed) == needed; };
  return std::ranges::all_of(std::span(texture.definedLevels).first(texture.faceCount), hasAll);
}

// Worked out again only when its parameters or its levels have changed since.
bool isComplete(GlTexture& texture) {
  const GlTexture::CompletenessKey key{texture.minFilter, texture.baseLevel, texture.maxLevel};
  if (!texture.completeness || texture.completeness->key != key)
    texture.completeness = {key, worksOutCompleteness(texture)};
  return texture.completeness->complete;
}

// Tells the library too, which takes a texture that needs no levels for an incomplete one: a GLSL sampler then reads
// the unit's current texture instead.
bool markCompleteness(GlTexture& texture) {
  const bool complete = isComplete(texture);
  texture.neededLevels = complete ? allLevels(texture.outline) : 0;
  return complete;
}

void copyPixels(DevContext&, const PixelRect& to, const PixelRect& from, ConversionOptions&, u32) {
  for (i64 row = 0; row < to.height; ++row)
    std::memcpy(to.address + row * to.pitch, from.address + row * from.pitch, to.width * to.bytesPerPixel);
}

}  // namespace

void installPixelFormats(GlContext& gl) {
  static const auto indexes = [] {
    std::vector<u16> made(FORMAT_CODES * PIXEL_TYPE_CODES);
    std::iota(made.begin(), made.end(), 0);
    return made;
  }();
  static const auto formats = [] {
    std::vector<PixelFormatInfo> made;
    for (u32 index : indexes) made.push_back({.bytesPerUnit = bytesPerUnit(FormatId{index})});
    return made;
  }();
  gl.pixelFormatIndexes = indexes.data();
  gl.pixelFormats = formats.data();
}

GlTextures::Codes GlTextures::codesOf(FormatId id) {
  return {valueOf(id) / PIXEL_TYPE_CODES, valueOf(id) % PIXEL_TYPE_CODES};
}

template <GlTextures::Setup SETUP>
void GlTextures::setUp(DevContext& context, const PixelRect& destination, const PixelRect& source) {
  GlLayer::of(context).part<GlTextures>().lastConversion = {SETUP, destination, source};
}

GlTextures::GlTextures(GlLayer& layer)
    : layer_(layer), gl_(layer.gl()), shared_(layer.shareGroupRecords<Shared>()), textures_(shared_->textures) {
  if (!shared_->keeping.empty()) gl_.procs.completeTextureLevels = completeLevels;
  gl_.setupUnpack = setUp<Setup::UNPACK>;
  gl_.setupPack = setUp<Setup::PACK>;
  gl_.setupDepthPack = setUp<Setup::DEPTH_PACK>;
  gl_.convertPixels = copyPixels;

  gl_.options = &options;
  gl_.defaultPalette = shared_->defaultPalette;
  gl_.fxt1Supported = gl_.s3tcSupported = gl_.srgbSupported = gl_.floatSupported = true;
  gl_.texelDepth = 32;
  gl_.depthDepth = 24;
}

// The context's units let their textures go. The share group's last context takes the textures with it, so one that
// goes before it leaves the textures to another, which gets a part of its own to release them if it has none yet.
void GlTextures::releaseObjects() {
  for (u32 unit = 0; unit < TEXTURE_IMAGE_UNITS; ++unit) unbind(unit);
  if (GlLayer* other = layer_.otherInShareGroup()) {
    other->part<GlTextures>();
    return;
  }
  while (!textures_.empty()) free(textures_.back());
}

GlTexture& GlTextures::create(const TextureOutline& outline) {
  GlTexture& texture = [&]() -> GlTexture& {
    const OutsideLibrary outside;
    return textures_.emplace_back();
  }();
  texture.target = outline.target;
  texture.faceCount = outline.target == TextureTarget::CUBE ? CUBE_FACES : 1;
  for (u32 face = 0; face < CUBE_FACES; ++face) {
    for (u32 level = 0; level < MAX_TEXTURE_LEVELS; ++level)
      texture.recordPointers[face][level] = &texture.records[face][level];
    texture.faces[face].levels = texture.recordPointers[face];
  }
  std::ranges::fill(texture.wrap, WrapIndex::REPEAT);
  texture.priority = texture.maxAnisotropy = 1.0f;
  texture.minLod = -1000.0f;
  texture.maxLod = texture.maxLevel = 1000;
  texture.depthTextureMode = GL_LUMINANCE;
  texture.compareFunction = CompareIndex::LESS_EQUAL;
  texture.paletteData = gl_.defaultPalette;
  gl_.procs.initTextureObject(layer_.context(), texture);
  describe(texture, outline);
  return texture;
}

GlTexture& GlTextures::create(const TextureOutline& outline, std::span<const u8> texels) {
  GlTexture& texture = create(outline);
  load(texture, texels);
  return texture;
}

void GlTextures::destroy(GlTexture& texture) {
  if (beforeImagesGo) beforeImagesGo(texture, true);
  for (u32 unit = 0; unit < TEXTURE_IMAGE_UNITS; ++unit) {
    TextureUnitBindings& bindings = gl_.textureUnits[unit];
    if (bindings.current == &texture) makeCurrent(unit, nullptr);
    if (enabled_[unit] == &texture) setEnabled(unit, nullptr);
    TextureObject*& binding = bindings.byTarget[valueOf(texture.target)];
    if (binding == &texture) setBinding(binding, nullptr);
  }
  std::ranges::replace(blackTextures_, &texture, nullptr);
  markUnitsStale();
  letGo(texture, Hold::NAME);
}

void GlTextures::free(GlTexture& texture) {
  std::erase(shared_->keeping, &texture);
  gl_.procs.releaseTextureObject(layer_.context(), texture);
  textures_.remove_if([&](const GlTexture& other) { return &other == &texture; });
}

void GlTextures::hold(GlTexture& texture, Hold kind) {
  ++texture.holds;
  if (kind != Hold::ATTACHMENT) return;
  ++texture.attachments;
  if (!texture.keptImages.empty()) handOverNow(texture);
}

// Whichever context lets the last hold go releases the texture in the library.
void GlTextures::letGo(GlTexture& texture, Hold kind) {
  if (kind == Hold::ATTACHMENT) --texture.attachments;
  if (--texture.holds == 0) free(texture);
}

void GlTextures::redefine(GlTexture& texture, const TextureOutline& outline) {
  if (beforeImagesGo) beforeImagesGo(texture, false);
  forgetKept(texture, std::nullopt);
  for (TextureFace& face : texture.usedFaces()) {
    for (u32 level = 0; level < texture.outline.levelCount; ++level)
      gl_.procs.texLevel.load(layer_.context(), texture, face, level, 0, 0, 0, nullptr);
  }
  describe(texture, outline);
  noteChange(texture);
}

void GlTextures::resizeBase(GlTexture& texture, u32 width, u32 height, std::span<const u8> texels) {
  texture.outline.width = texture.storageWidth = texture.wantedWidth = width;
  texture.outline.height = texture.storageHeight = texture.wantedHeight = height;
  load(texture, texels);
}

void GlTextures::describe(GlTexture& texture, const TextureOutline& outline) {
  texture.outline = outline;
  texture.storageWidth = texture.wantedWidth = outline.width;
  texture.storageHeight = texture.wantedHeight = outline.height;
  texture.storageDepth = outline.depth;
  texture.internalFormat = outline.internalFormat;
  texture.neededLevels = allLevels(outline);
  texture.lastLevel = outline.levelCount - 1;
  texture.definedLevels = {};
  for (u32 face = 0; face < texture.faceCount; ++face) {
    texture.faces[face].storableMask = texture.neededLevels;
    for (u32 level = 0; level < outline.levelCount; ++level) describeLevel(texture, {level, face}, 0);
  }
}

TextureLevel& GlTextures::describeLevel(GlTexture& texture, ImageId image, i32 border,
                                        std::optional<std::array<u32, 3>> size) {
  const TextureOutline& outline = texture.outline;
  TextureLevel& level = texture.level(image);
  texture.completeness.reset();
  const FormatEntry choose =
      texture.target == TextureTarget::VOLUME ? gl_.procs.chooseVolumeTextureFormat : gl_.procs.chooseTextureFormat;
  level.format = choose(layer_.context(), outline.internalFormat);
  if (!level.format) throw std::runtime_error("no such texture format");
  const u32 compression = level.format->compressedFormat;
  const bool isFxt1 = compression == GL_COMPRESSED_RGB_FXT1 || compression == GL_COMPRESSED_RGBA_FXT1;
  level.index = image.level;
  const auto [width, height, depth] =
      size.value_or(std::array{std::max(outline.width >> image.level, 1u), std::max(outline.height >> image.level, 1u),
                               std::max(outline.depth >> image.level, 1u)});
  level.width = width;
  level.height = height;
  level.depth = depth;
  level.unitsPerRow = alignUp(level.width, isFxt1 ? 8 : compression ? 4 : 1);
  level.rowCount = divideRoundingUp(level.height, compression ? 4 : 1);
  level.levelCount = outline.levelCount - image.level;
  level.border = border;
  level.internalFormat = outline.internalFormat;
  return level;
}

// Of the contexts that have the texture bound, only this one hears of it.
void GlTextures::noteChange(GlTexture& texture) {
  texture.viewsValid = false;
  gl_.flags |= GL_FLAG_REVALIDATE_TEXTURES;
  markUnitsStale();
}

void GlTextures::noteDefinition(GlTexture& texture) {
  noteChange(texture);
  if (afterDefinition) afterDefinition(texture);
}

void GlTextures::bind(u32 unit, GlTexture* texture) {
  setEnabled(unit, texture);
  makeCurrent(unit, texture);
  replacedUnits_ &= ~(1u << unit);
  markUnitsStale();
  if (texture) setBinding(gl_.textureUnits[unit].byTarget[valueOf(texture->target)], texture);
}

void GlTextures::unbind(u32 unit) {
  bind(unit, nullptr);
  for (TextureObject*& binding : gl_.textureUnits[unit].byTarget) setBinding(binding, nullptr);
}

// The texture that the binding names holds, and one that it names no more may go. That one is no longer current on the
// unit when it goes, since the unit takes the texture that it binds as current, or none.
void GlTextures::setBinding(TextureObject*& binding, GlTexture* texture) {
  if (binding == texture) return;
  if (texture) hold(*texture, Hold::UNIT);
  GlTexture* const old = static_cast<GlTexture*>(std::exchange(binding, texture));
  if (old) letGo(*old, Hold::UNIT);
}

void GlTextures::setEnabled(u32 unit, GlTexture* texture) {
  enabled_[unit] = texture;
  enabledUnits_ = (enabledUnits_ & ~(1u << unit)) | u32{texture != nullptr} << unit;
}

void GlTextures::makeCurrent(u32 unit, GlTexture* texture) {
  gl_.textureUnits[unit].current = texture;
  gl_.enabledUnits = gl_.sampledUnits = (gl_.sampledUnits & ~(1u << unit)) | u32{texture != nullptr} << unit;
  gl_.flags |= GL_FLAG_REVALIDATE_TEXTURES;
}

// A unit keeps the texture bound to the target, or the one that a test has made current, while sampling may use it.
GlTexture* GlTextures::sampledTexture(u32 unit, TextureTarget target) {
  const TextureUnitBindings& bindings = gl_.textureUnits[unit];
  auto* texture = static_cast<GlTexture*>(bindings.byTarget[valueOf(target)]);
  auto* current = static_cast<GlTexture*>(bindings.current);
  if (!texture && current && current->target == target && current != blackTextures_[valueOf(target)]) texture = current;
  if (texture && markCompleteness(*texture)) return texture;

  GlTexture*& black = blackTextures_[valueOf(target)];
  if (!black) {
    black = &create({.target = target, .width = 1, .height = 1});
    static constexpr u8 OPAQUE_BLACK[] = {0, 0, 0, 0xFF};
    for (u32 face = 0; face < black->faceCount; ++face) load(*black, OPAQUE_BLACK, {0, face});
  }
  return black;
}

// A program that samples the unit gets a complete texture of its target. The texture environment treats a unit whose
// texture is incomplete as if it were disabled, and passes the colour of the unit before it on. The texture that a unit
// holds is marked complete or not whether or not it is sampled, so that what the library finds of it does not depend
// on what sampled it when it last changed.
std::optional<GlTexture*> GlTextures::replacementFor(u32 unit) {
  if (!replacesMissingTextures) return std::nullopt;
  GlTexture* held = enabled_[unit];
  if (programSamples_ && (programUnits_ >> unit & 1)) {
    GlTexture* sampled = sampledTexture(unit, programTargets_[unit]);
    if (held && held != sampled) markCompleteness(*held);  // the sampled one is marked already
    return sampled;
  }
  const bool isComplete = !held || markCompleteness(*held);
  if (programSamples_ || isComplete) return std::nullopt;
  return nullptr;
}

void GlTextures::findProgramUnits() {
  const std::span<const ProgramTextureUnit> program = layer_.programTextureUnits();
  programSamples_ = !program.empty();
  programUnits_ = 0;
  for (u32 unit = 0; unit < program.size(); ++unit) {
    if (!program[unit].used) continue;
    programUnits_ |= 1u << unit;
    programTargets_[unit] = program[unit].target;
  }
}

void GlTextures::replaceMissingTextures() {
  if (std::exchange(programUnitsStale_, false)) findProgramUnits();
  // Only a unit that holds a texture, that the program samples, or that has a stand-in to give back, can change.
  const u32 sampled = programSamples_ ? programUnits_ : 0;
  for (u32 unit : norl3d::SetBits(enabledUnits_ | sampled | replacedUnits_)) {
    const u32 bit = 1u << unit;
    const std::optional<GlTexture*> replacement = replacementFor(unit);
    GlTexture* texture = replacement.value_or(enabled_[unit]);
    if ((replacement || (replacedUnits_ & bit)) && texture != gl_.textureUnits[unit].current)
      makeCurrent(unit, texture);
    replacedUnits_ = texture == enabled_[unit] ? replacedUnits_ & ~bit : replacedUnits_ | bit;
  }
  unitsStale_ = false;  // loading a stand-in's image marks them again
}

void GlTextures::upload(GlTexture& texture, std::span<const u8> pixels, ImageId image, i32 border) {
  define(texture, image, border, std::nullopt, pixels.data());
}

void GlTextures::define(GlTexture& texture, ImageId image, i32 border, std::optional<std::array<u32, 3>> size,
                        const u8* pixels) {
  forgetKept(texture, image);
  const TextureLevel& level = describeLevel(texture, image, border, size);
  const auto [format, type] = codesOf(level.format->formatId);
  const bool isVolume = texture.target == TextureTarget::VOLUME;
  entriesFor(texture).image(layer_.context(), texture, texture.faces[image.face], image.level, level.internalFormat,
                            level.width + 2 * border,
                            level.height + (texture.target == TextureTarget::ONE_D ? 0 : 2 * border),
                            level.depth + (isVolume ? 2 * border : 0), border, format, type, pixels);
  texture.definedLevels[image.face] |= 1u << image.level;
  noteDefinition(texture);
}

// A volume's images go through slots of their own.
TexImageEntries& GlTextures::entriesFor(const GlTexture& texture) {
  return texture.target == TextureTarget::VOLUME ? gl_.procs.volumeTexImage : gl_.procs.texImage;
}

void GlTextures::keep(GlTexture& texture, std::span<const u8> texels, ImageId image) {
  if (texels.size() != byteCount(texture, image)) throw std::runtime_error("not the size of the image");
  {
    const OutsideLibrary outside;
    const TextureLevel& level = texture.level(image);
    std::erase_if(texture.keptImages, [&](const GlTexture::KeptImage& kept) { return kept.image == image; });
    texture.keptImages.push_back({image, level.width, level.height, level.depth, Bytes(texels.begin(), texels.end())});
    if (std::ranges::find(shared_->keeping, &texture) == shared_->keeping.end()) shared_->keeping.push_back(&texture);
  }
  texture.definedLevels[image.face] |= 1u << image.level;
  texture.completeness.reset();
  if (texture.attachments != 0) return handOverNow(texture);
  // The layer answers the library's call only from now on, so that draws without kept images pay nothing for it.
  DevContext& context = layer_.context();
  for (ShareGroupMember* member = gl_.nextInShareGroup(context, nullptr); member;
       member = gl_.nextInShareGroup(context, member)) {
    GlLayer::of(*member->context).procs().completeTextureLevels = completeLevels;
  }
  gl_.procs.completeTextureLevels = completeLevels;
  noteChange(texture);
}

// Any context of the share group may be the one that asks.
void GlTextures::completeLevels(DevContext& context, TextureObject& object, i32, u32) {
  GlTextures& textures = GlLayer::of(context).part<GlTextures>();
  std::vector<GlTexture*>& keeping = textures.shared_->keeping;
  const auto found = std::ranges::find_if(keeping, [&](const GlTexture* texture) { return texture == &object; });
  if (found == keeping.end()) return;
  GlTexture& texture = **found;
  keeping.erase(found);
  textures.handOverKeptImages(texture);
  textures.noteChange(texture);
}

// Before an object draws into the texture: the images that the texels define are where the attachments follow them.
void GlTextures::handOverNow(GlTexture& texture) {
  std::erase(shared_->keeping, &texture);
  handOverKeptImages(texture);
  noteDefinition(texture);
}

void GlTextures::forgetKept(GlTexture& texture, std::optional<ImageId> image) {
  if (texture.keptImages.empty()) return;
  const OutsideLibrary outside;
  std::erase_if(texture.keptImages, [&](const GlTexture::KeptImage& kept) { return !image || kept.image == *image; });
  if (texture.keptImages.empty()) std::erase(shared_->keeping, &texture);
}

void GlTextures::handOverBeforeWriting(GlTexture& texture, ImageId image) {
  if (std::ranges::any_of(texture.keptImages, [&](const GlTexture::KeptImage& kept) { return kept.image == image; }))
    handOverNow(texture);
}

// The record that the library knew is as good as freed. Each level is made again at the size that it was kept at,
// which the outline no longer gives where the texture's base has been resized since.
void GlTextures::handOverKeptImages(GlTexture& texture) {
  std::vector<GlTexture::KeptImage> kept;
  {
    const OutsideLibrary outside;
    kept = std::exchange(texture.keptImages, {});
  }
  for (const auto& [image, width, height, depth, texels] : kept) {
    TextureFace& face = texture.faces[image.face];
    gl_.procs.texLevel.load(layer_.context(), texture, face, image.level, 0, 0, 0, nullptr);
    TextureLevel& old = texture.level(image);
    {
      const OutsideLibrary outside;
      texture.recordPointers[image.face][image.level] = &texture.recordsMadeAnew.emplace_back();
    }
    const TextureLevel& made = describeLevel(texture, image, 0, std::array{width, height, depth});
    gl_.procs.texLevel.load(layer_.context(), texture, face, image.level, made.width, made.height, made.depth,
                            texels.data());
    const auto isOld = [&](const TextureLevel& record) { return &record == &old; };
    const auto madeEarlier = std::ranges::find_if(texture.recordsMadeAnew, isOld);
    const OutsideLibrary outside;
    if (madeEarlier != texture.recordsMadeAnew.end()) {
      texture.recordsMadeAnew.erase(madeEarlier);
    } else {
      std::memset(static_cast<void*>(&old), UNWRITTEN_BYTE, sizeof(old));
    }
  }
  const OutsideLibrary outside;
  kept.clear();
}

void GlTextures::uploadRegion(GlTexture& texture, const TexelBox& box, std::span<const u8> pixels, ImageId image) {
  handOverBeforeWriting(texture, image);
  const auto [format, type] = codesOf(texture.level(image).format->formatId);
  entriesFor(texture).subImage(layer_.context(), texture, texture.faces[image.face], image.level, box.x, box.y, box.z,
                               box.width, box.height, box.depth, format, type, pixels.data());
  gl_.flags |= GL_FLAG_REVALIDATE_TEXTURES;
}

void GlTextures::download(GlTexture& texture, std::span<u8> pixels, ImageId image) {
  const auto [format, type] = codesOf(texture.level(image).format->formatId);
  entriesFor(texture).get(layer_.context(), texture, texture.faces[image.face], image.level, format, type,
                          pixels.data());
}

void GlTextures::load(GlTexture& texture, std::span<const u8> texels, ImageId image) {
  forgetKept(texture, image);
  const TextureLevel& level = describeLevel(texture, image, 0);
  if (texels.size() != byteCount(texture, image)) throw std::runtime_error("not the size of the image");
  gl_.procs.texLevel.load(layer_.context(), texture, texture.faces[image.face], image.level, level.width, level.height,
                          level.depth, texels.data());
  texture.definedLevels[image.face] |= 1u << image.level;
  noteDefinition(texture);
}

void GlTextures::loadRegion(GlTexture& texture, const TexelBox& box, std::span<const u8> texels, ImageId image) {
  handOverBeforeWriting(texture, image);
  gl_.procs.texLevel.loadRegion(layer_.context(), texture, texture.faces[image.face], image.level, box.x, box.y, box.z,
                                box.width, box.height, box.depth, texels.data());
  gl_.flags |= GL_FLAG_REVALIDATE_TEXTURES;
}

Bytes GlTextures::read(GlTexture& texture, ImageId image) {
  Bytes texels = [&] {
    const OutsideLibrary outside;
    return Bytes(byteCount(texture, image));
  }();
  gl_.procs.texLevel.read(layer_.context(), texture, texture.faces[image.face], image.level, texels.data());
  return texels;
}

std::size_t GlTextures::byteCount(GlTexture& texture, ImageId image) {
  const TextureLevel& level = texture.level(image);
  return std::size_t{level.unitsPerRow} * level.rowCount * level.depth * gl_.bytesPerUnit(level.format->formatId);
}

bool GlTextures::copyFromBuffer(GlTexture& texture, const Box& from, i32 toX, i32 toY, ImageId image) {
  if (layer_.refusesIncompleteFramebuffer()) return false;
  handOverBeforeWriting(texture, image);
  const Framebuffer& framebuffer = *gl_.readDrawable->framebuffer;
  RenderBuffer* const source =
      framebuffer.buffers[texture.level(image).format->isDepth() ? DEPTH_BUFFER : framebuffer.readBuffer];
  gl_.flags |= GL_FLAG_REVALIDATE_TEXTURES;
  // A closed window's buffers are gone, and so is what there was to copy. The window may still close on another thread
  // during the copy, which the library finds by what its context holds.
  {
    const std::lock_guard lock(layer_.drawablesLock());
    if (!source || !framebuffer.devicePrivate) return false;
  }
  return gl_.procs.texImageFastPath(layer_.context(), texture, texture.faces[image.face], image.level, from.x, from.y,
                                    from.width, from.height, toX, toY, 0, *source);
}

bool GlTextures::copyImageFromBuffer(GlTexture& texture, const Box& from, ImageId image) {
  if (layer_.refusesIncompleteFramebuffer()) return false;
  define(texture, image, 0, std::array{static_cast<u32>(from.width), static_cast<u32>(from.height), 1u}, nullptr);
  return copyFromBuffer(texture, from, 0, 0, image);
}

}  // namespace testkit
