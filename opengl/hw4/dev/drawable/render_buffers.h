#pragma once

#include "opengl/hw4/dev/abi/drawable.h"

// The storage of colour, depth and stencil buffers. A buffer gets a device record, then storage or a texture image,
// then a view in each context that draws into it.
namespace dev {

struct DrawableStorage;
class KernelAllocation;

// `place` is the buffer's in Framebuffer::buffers. The buffers that the OpenGL layer keeps itself get no record.
bool devCreateBufferDeviceRecord(RenderBuffer& buffer, u32 place);

bool devCreateBufferStorage(Drawable& drawable, u32 kind, u32 width, u32 height, RenderBuffer& buffer);
bool devAttachTextureImage(DevContext& context, RenderBuffer& buffer, TextureObject* texture, u32 byteOffset);
bool devRegisterBufferView(DevContext& context, Framebuffer* framebuffer, RenderBuffer& buffer);

// The storage of the texture whose image the buffer's storage is, while it is still that texture's; null for storage of
// its own, and for an image whose texture has had new storage since it was attached.
KernelAllocation* devTextureStorageOf(const DrawableStorage* storage);

// Both answer a kernel status. What the layer maps shows what the draws before the map left there.
u32 devMapBuffer(DevContext& context, Drawable& drawable, RenderBuffer& buffer, u8** address, u64 flags);
u32 devUnmapBuffer(RenderBuffer& buffer);

// False for a buffer that the chip cannot draw into, which gets no view: a texture's image of a format that it draws
// into none of, or storage of the library's own whose view would have another size or layout than what it holds.
bool isDrawable(const RenderBuffer& buffer);

// The first leaves the device record for new storage; the second frees that too.
void devReleaseBufferStorage(RenderBuffer& buffer);
void devDetachBuffer(RenderBuffer& buffer);

}  // namespace dev
