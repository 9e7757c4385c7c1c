#pragma once

#include "opengl/hw4/dev/abi/texture_object.h"

namespace dev {

// How an image of the internal format is stored; null when the format is not supported.
TextureFormatDescriptor* devChooseTextureFormat(DevContext& context, u32 internalFormat);

// The same for an image that must not be compressed; null for a format that names its compression.
TextureFormatDescriptor* devCheckCompressedTextureFormat(DevContext& context, u32 internalFormat);

// Null for an id that no texture has.
TextureFormatDescriptor* devFindTextureFormat(FormatId id);

// Of an internal format; NONE also for one that leaves the compression to the driver.
CompressionClass compressionOf(u32 internalFormat);

// The texels that are stored together.
struct BlockSize {
  u32 width, height;
};
BlockSize blockSizeOf(const TextureFormatDescriptor& format);

// Has a depth texture's descriptor, which all such textures share, read as this texture's depth mode says. False for an
// unknown mode. `base` is the texture's image at its base level.
bool devApplyDepthTextureMode(const TextureObject& texture, const TextureLevel& base);

}  // namespace dev
