/*
 * Keeps a texture's palette as one row of entries and converts entries between it and the
 * application's pixels. A texture either points at the context's shared default palette or owns a
 * block of its own, and comparing paletteData with the default pointer tells which. Each transfer
 * pairs a ClientPixels for the application's side with a rectangle from entries() for the stored
 * side.
 */
#include "opengl/hw4/dev/texture/palette.h"

#include <cstring>

#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/texture/pixel_conversion.h"

namespace dev {
namespace {

u32 entryBytes(const DevContext& context, const TextureObject& texture) {
  return context.gl.bytesPerUnit(texture.paletteFormat->formatId);
}

PixelRect entries(const DevContext& context, const TextureObject& texture, u32 start, u32 count) {
  // Entry 16 of a 4-byte format starts 64 bytes in. The range must lie within the palette.
  u8* first = texture.paletteData + start * entryBytes(context, texture);
  return storedRect(context, texture.paletteFormat->formatId, count, 1, texture.palettePitch, first);
}

// For a texture that has the default palette, and keeps it on failure.
bool allocatePalette(DevContext& context, TextureObject& texture, u32 count) {
  const u32 size = count * entryBytes(context, texture);
  void* data = norl3d::allocRaw(size);
  if (!data) {
    devRecordGlError(context, GL_OUT_OF_MEMORY);
    return false;
  }
  // Zeroing gives entries a defined value when no pixels follow or only part of the palette is
  // written.
  texture.paletteData = static_cast<u8*>(std::memset(data, 0, size));
  texture.palettePitch = size;
  return true;
}

}  // namespace

void devResizePixelBufferA(DevContext& context, TextureObject& texture, u32, u32 count, u32 formatCode, u32 typeCode,
                           const void* pixels) {
  // Built even when pixels is null, so that its destructor takes the pixel-store state out of
  // force on every path.
  const ClientPixels source(context, unpackState(context), formatCode, typeCode, pixels, count, 1);
  devFreePalette(context, texture);
  if (!allocatePalette(context, texture, count)) {
    // The texture is back on the default palette here, so its description must match that and not
    // the palette that could not be made.
    texture.paletteEntryCount = 1;
    texture.paletteInternalFormat = GL_RGBA;
    texture.paletteFormat = context.gl.defaultPaletteFormat;
  } else if (pixels) {
    source.unpackInto(entries(context, texture, 0, count));
  }
}

void devResizePixelBufferB(DevContext& context, TextureObject& texture, u32 start, u32 count, u32 formatCode,
                           u32 typeCode, const void* pixels) {
  const ClientPixels source(context, unpackState(context), formatCode, typeCode, pixels, count, 1);
  // Writing into the default palette would change it for every texture that shares it, so the
  // texture first gets its own block of the same entry count.
  const bool isDefault = texture.paletteData == context.gl.defaultPalette;
  if (isDefault && !allocatePalette(context, texture, texture.paletteEntryCount)) return;
  source.unpackInto(entries(context, texture, start, count));
}

void devFillPixelBuffer(DevContext& context, TextureObject& texture, u32 formatCode, u32 typeCode, void* pixels) {
  const ClientPixels destination(context, context.gl.pack, formatCode, typeCode, pixels, texture.paletteEntryCount, 1);
  destination.packFrom(entries(context, texture, 0, texture.paletteEntryCount));
}

void devFreePalette(const DevContext& context, TextureObject& texture) {
  // The default palette belongs to the context and is never freed here.
  if (texture.paletteData != context.gl.defaultPalette) norl3d::freeRaw(texture.paletteData);
  texture.paletteData = context.gl.defaultPalette;
}

}  // namespace dev
