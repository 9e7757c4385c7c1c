/*
 * Gives textures compressed images, colour tables, priorities and mapped storage through the
 * library's entries. The colour table calls share the palette fields of the texture: colorTable()
 * sets them, and the other two read the format and the size from them. A mapping made by map() is
 * ended by unmap().
 */
#include <algorithm>
#include <stdexcept>

#include "testkit/gl_layer/gl_textures.h"

// The layer's calls that reach a texture other than through the pixel transfers.
namespace testkit {

using namespace dev;

bool GlTextures::compressedImage(GlTexture& texture, const TextureOutline& outline, std::span<const u8> blocks,
                                 ImageId image) {
  // The library names an uncompressed format for a request that it would not store as blocks.
  DevContext& context = layer_.context();
  if (gl_.procs.checkCompressedTextureFormat(context, outline.internalFormat)) return false;
  const TextureFormatDescriptor* format = gl_.procs.chooseTextureFormat(context, outline.internalFormat);
  if (!format || format->compressedFormat == 0) return false;
  // Redefining forgets the images of every level and face, so it is done only for a new outline.
  // Loading level 1 after level 0 with the same outline keeps level 0.
  if (texture.outline != outline) redefine(texture, outline);
  load(texture, blocks, image);
  return true;
}

bool GlTextures::colorTable(GlTexture& texture, u32 internalFormat, u32 count, std::span<const u8> entries) {
  DevContext& context = layer_.context();
  const TextureFormatDescriptor* format = gl_.procs.chooseTextureFormat(context, internalFormat);
  if (!format || count == 0) return false;
  texture.paletteInternalFormat = internalFormat;
  texture.paletteFormat = format;
  texture.paletteEntryCount = count;
  // The codes describe the format that the library chose, so the entries must already be laid out
  // in it.
  const auto [formatCode, typeCode] = codesOf(format->formatId);
  gl_.procs.resizePixelBufferA(context, texture, 0, count, formatCode, typeCode, entries.data());
  return true;
}

bool GlTextures::colorSubTable(GlTexture& texture, u32 start, u32 count, std::span<const u8> entries) {
  const u32 size = texture.paletteFormat ? texture.paletteEntryCount : 0;
  // Compares by subtraction because start + count could wrap around. In a table of 256, start 250
  // takes a count of 6 and refuses 7.
  if (start > size || count > size - start) return false;
  const auto [formatCode, typeCode] = codesOf(texture.paletteFormat->formatId);
  gl_.procs.resizePixelBufferB(layer_.context(), texture, start, count, formatCode, typeCode, entries.data());
  return true;
}

// A texture has no table until one is given, nor after a table that found no memory.
Bytes GlTextures::colorTableEntries(GlTexture& texture) {
  if (!texture.paletteFormat) return {};
  // The entry is given no size, so the buffer must hold the whole table: 256 entries of 4 bytes
  // take 1024.
  Bytes entries(std::size_t{texture.paletteEntryCount} * gl_.bytesPerUnit(texture.paletteFormat->formatId));
  const auto [formatCode, typeCode] = codesOf(texture.paletteFormat->formatId);
  gl_.procs.fillPixelBuffer(layer_.context(), texture, formatCode, typeCode, entries.data());
  return entries;
}

// Lists of unequal length throw before any texture changes. A priority of 1.5 is stored as 1.
void GlTextures::prioritize(std::span<GlTexture* const> textures, std::span<const float> priorities) {
  if (textures.size() != priorities.size()) throw std::runtime_error("not a priority for each texture");
  for (std::size_t index = 0; index < textures.size(); ++index) {
    textures[index]->priority = std::clamp(priorities[index], 0.0f, 1.0f);
    gl_.procs.setTexturePriority(layer_.context(), *textures[index]);
  }
}

const ImageLayout* GlTextures::map(GlTexture& texture, ImageId image) {
  // Handing over a kept image gives the level a new record, so the level is looked up only
  // afterwards.
  handOverBeforeWriting(texture, image);
  TextureLevel& level = texture.level(image);
  if (!gl_.procs.acquireBufferObject(layer_.context(), texture, level)) return nullptr;
  if (level.data) return level.data;
  // Acquired but without data: the hold is given back here, so a caller unmaps only after a
  // pointer that is not null.
  gl_.procs.releaseBufferObject(layer_.context(), texture, level);
  return nullptr;
}

bool GlTextures::unmap(GlTexture& texture, ImageId image) {
  return gl_.procs.releaseBufferObject(layer_.context(), texture, texture.level(image));
}

}  // namespace testkit
