#pragma once

#include "opengl/hw4/dev/abi/texture_object.h"

// Moves texels between the application's memory and a texture level. The OpenGL layer has described the level in its
// record before it calls. Borders are not stored.
namespace dev {

// These three have the OpenGL layer convert the pixels.
void devTexImage(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, u32 internalFormat,
                 i32 width, i32 height, i32 depth, i32 border, u32 formatCode, u32 typeCode, const void* pixels);
void devTexSubImage(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 x, i32 y, i32 z,
                    i32 width, i32 height, i32 depth, u32 formatCode, u32 typeCode, const void* pixels);
void devGetTexImage(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, u32 formatCode,
                    u32 typeCode, void* pixels);

// The data of these three is in the storage format, without padding.
void devLoadTexLevel(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 width, i32 height,
                     i32 depth, const void* data);
void devLoadTexSubLevel(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 x, i32 y, i32 z,
                        i32 width, i32 height, i32 depth, const void* data);
void devReadTexLevel(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, void* data);

}  // namespace dev
