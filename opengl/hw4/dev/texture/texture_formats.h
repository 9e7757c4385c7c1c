#pragma once

#include "opengl/hw4/dev/abi/texture_object.h"

namespace dev {

// How an image of the internal format is stored; null when the format is not supported.
const TextureFormatDescriptor* devChooseTextureFormat(DevContext& context, u32 internalFormat);

// The same for an image that must not be compressed; null for a format that names its compression.
const TextureFormatDescriptor* devCheckCompressedTextureFormat(DevContext& context, u32 internalFormat);

// Null for an id that no texture has.
const TextureFormatDescriptor* devFindTextureFormat(FormatId id);

// Of an internal format; NONE also for one that leaves the compression to the driver.
CompressionClass compressionOf(u32 internalFormat);

// The texels that are stored together.
struct BlockSize {
  u32 width, height;
};
BlockSize blockSizeOf(CompressionClass compression);
BlockSize blockSizeOf(const TextureFormatDescriptor& format);

// Points a depth texture's base level at the descriptor of its depth format read in its depth mode, which the view and
// the OpenGL layer then read. False for an unknown mode. The descriptors themselves are never written. `base` is the
// texture's image at its base level.
bool devApplyDepthTextureMode(TextureObject& texture, const TextureLevel& base);

}  // namespace dev
