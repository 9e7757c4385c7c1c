#pragma once

#include "opengl/hw4/dev/abi/texture_object.h"

// A texture's palette: one row of entries in system memory.
namespace dev {

// Replaces the palette with one of `count` entries.
void devResizePixelBufferA(DevContext& context, TextureObject& texture, u32 start, u32 count, u32 formatCode,
                           u32 typeCode, const void* pixels);
// Replaces `count` entries from `start` on.
void devResizePixelBufferB(DevContext& context, TextureObject& texture, u32 start, u32 count, u32 formatCode,
                           u32 typeCode, const void* pixels);
// Reads all entries out.
void devFillPixelBuffer(DevContext& context, TextureObject& texture, u32 formatCode, u32 typeCode, void* pixels);

// Leaves the texture with the context's default palette.
void devFreePalette(const DevContext& context, TextureObject& texture);

}  // namespace dev
