#pragma once

#include "opengl/hw4/dev/abi/drawable.h"
#include "opengl/hw4/dev/abi/texture_object.h"
#include "opengl/hw4/dev/context/gen_hook_table.h"

// Copies out of the read drawable that never pass through the CPU: to the raster position, or into a texture.
namespace dev {

// The two entries that copy to the raster position. The first knows only the plain blit.
void devPixelRectA(DevContext& context, float rasterX, float rasterY, i32 x, i32 y, i32 width, i32 height, u32 type,
                   u32 mode);
void devPixelRectB(DevContext& context, float rasterX, float rasterY, i32 x, i32 y, i32 width, i32 height, u32 type,
                   u32 mode);

// These four answer false when the OpenGL layer must do the copy itself.

bool devTexImageFastPath(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 x, i32 y,
                         i32 width, i32 height, i32 toX, i32 toY, i32 layer, RenderBuffer& source);
bool devTexImageHw4(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 x, i32 y, i32 width,
                    i32 height, i32 toX, i32 toY, i32 layer, RenderBuffer& source);

// By the kernel driver, pixel for pixel.
bool devCopyPixelsBlitHw4(DevContext& context, const PixelCopy& copy);
// Through a staging texture and a rectangle, which is zoomed, fogged, tested and blended like any other primitive.
bool devCopyPixelsQuadHw4(DevContext& context, const PixelCopy& copy);

// The state shadow and programs of that rectangle. What cannot be made now, the next copy tries to make again.
void devCreateBlitSubContext(DevContext& context);
void devDestroyBlitSubContext(DevContext& context);

// The same for a textured copy that takes none of the application's state.
void devCreateStretchSubContext(DevContext& context);
void devDestroyStretchSubContext(DevContext& context);

}  // namespace dev
