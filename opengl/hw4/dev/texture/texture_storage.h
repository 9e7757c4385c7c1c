#pragma once

#include "norl3d/core/resource_kind.h"
#include "opengl/hw4/dev/abi/gl_enums.h"
#include "opengl/hw4/dev/abi/texture_object.h"

// Where the levels of a texture live. A level has no texels, or has them in its system copy, or is resident in the
// texture's kernel storage. The library's uploads wait for storage that the chip is using only to save memory, or where
// a framebuffer object draws into it: an upload goes to the system copy, and the next validation gives the texture new
// storage and leaves the old to the batches that read it. The layer's map of an image waits (level_data.h).
namespace dev {

struct Extent {
  i32 width, height, depth;

  bool operator==(const Extent&) const = default;
  bool isEmpty() const { return width <= 0 || height <= 0 || depth <= 0; }
};

inline Extent extentOf(const TextureLevel& level) {
  return {static_cast<i32>(level.width), static_cast<i32>(level.height), static_cast<i32>(level.depth)};
}

norl3d::ResourceKind resourceKindOf(const TextureObject& texture);

// Makes every level that the texture needs resident, in storage of the right size.
bool devValidateTextureStorage(DevContext& context, TextureObject& texture);

// Points the level's data at memory into which the CPU may write a region of this extent, and which holds the rest.
// GL_OUT_OF_MEMORY when there is none, and GL_INVALID_OPERATION for a level that the layer counts as storable and that
// has no room in storage of the texture's size: nothing may then be written to it.
[[nodiscard]] GlError devPrepareLevelForUpload(DevContext& context, TextureObject& texture, TextureFace& face,
                                               u32 index, const Extent& written);

// Makes the level resident for the chip to write a region of this size. False when other texels would be lost, or the
// storage has no room for the level.
[[nodiscard]] bool devAllocateLevelStorage(DevContext& context, TextureObject& texture, TextureFace& face, u32 index,
                                           u32 width, u32 height);

// Discards the level's texels and its place in the storage, which goes with the last resident level.
void devReleaseLevel(DevContext& context, TextureObject& texture, TextureFace& face, u32 index);

// For the image that a framebuffer object is about to draw into: its texels stay in the storage alone, since the
// object's draws would leave a system copy kept beside them behind. False for a level that the storage has no room for,
// such as one left at the size of an earlier chain: the object would draw over the levels after its place.
[[nodiscard]] bool devKeepImageInStorage(const DevContext& context, TextureObject& texture, u32 face, u32 index);

// Gives each resident level a system copy too.
void devShadowResidentLevels(DevContext& context, TextureObject& texture);

// Around an event that loses the contents of kernel memory: the levels stay resident, and their data moves to the
// system copies and back.
[[nodiscard]] bool devPreserveResidentLevels(DevContext& context, TextureObject& texture, bool save);

// Moves the resident levels to system copies and drops the storage. False, with the storage kept, when one cannot be
// saved.
[[nodiscard]] bool devEvictTexture(DevContext& context, TextureObject& texture);

// Drops the storage, if any, with every context's view and binding of it.
void devDropTextureStorage(DevContext& context, TextureObject& texture);

}  // namespace dev
