#include "opengl/hw4/dev/drawable/render_buffers.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "norl3d/core/surface_format.h"
#include "norl3d/device/context/surface_state.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/kernel/waits.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"
#include "opengl/hw4/dev/texture/level_data.h"
#include "opengl/hw4/dev/texture/surface_views.h"
#include "opengl/hw4/dev/texture/texture_formats.h"
#include "opengl/hw4/dev/texture/texture_storage.h"

namespace dev {

using namespace norl3d;

namespace {

// The colour formats that the chip draws into. It draws into a format with a padding channel as into the one that has
// alpha there.
constexpr SurfaceFormat COLOR_TARGET_FORMATS[] = {SurfaceFormat::BGRA8_UNORM, SurfaceFormat::B5G6R5_UNORM,
                                                  SurfaceFormat::RGBA16_FLOAT, SurfaceFormat::RGBA32_FLOAT};

// A buffer is drawn into in the format that it is stored in, or not at all: a view of any other format would write
// pixels of another layout, or of another size, over the buffer and what follows it. Depths are drawn into storage of
// the library's own alone, where the chip keeps a stencil value above a depth of 24 bits; a depth texture's image is
// laid out for sampling.
SurfaceFormat drawnFormatOf(const TextureFormatDescriptor* stored, bool isTextureImage) {
  using enum SurfaceFormat;
  if (!stored) return UNKNOWN;
  if (stored->isDepth()) {
    if (isTextureImage) return UNKNOWN;
    return stored->formatId == FormatId::DEPTH24 ? DEPTH24_X8 : R16_UNORM;
  }
  const SurfaceFormat format = stored->surfaceFormat;
  return std::ranges::count(COLOR_TARGET_FORMATS, renderTargetFormat(format)) ? format : UNKNOWN;
}

// What the layer stores in a buffer of the library's own storage, as its record names it at the size that it asks
// for; null for a stencil buffer alone, and for a format that the library does not know.
const TextureFormatDescriptor* storedFormatOf(const RenderBuffer& buffer) {
  const TextureFormatDescriptor* stored = devFindTextureFormat(buffer.format);
  return stored && bitsPerElement(stored->surfaceFormat) == buffer.bitsPerPixel ? stored : nullptr;
}

// The sizes that a buffer reports are those of what it stores. A depth buffer of 24 bits has room for a stencil value
// above each depth, which it holds where its format has a stencil index: a window's always, as its pixel formats say.
ComponentBits storedBits(const TextureFormatDescriptor* stored, bool holdsStencil, u32 bitsPerPixel) {
  if (!stored) return {.stencil = holdsStencil ? bitsPerPixel : 0};
  const u32* color = stored->colorBits;
  const bool hasStencilRoom = stored->formatId == FormatId::DEPTH24;
  return {color[0], color[1], color[2], color[3], stored->depthBits, holdsStencil && hasStencilRoom ? 8u : 0u};
}

// The image of a texture that a buffer is: its level, and its face if the texture is a cube map.
const TextureLevel* levelOf(const TextureObject& texture, const TextureImage& image) {
  const u32 face = texture.target == TextureTarget::CUBE ? image.layer : 0;
  return image.level < MAX_TEXTURE_LEVELS && texture.faces[face].levels ? texture.faces[face].levels[image.level]
                                                                        : nullptr;
}

using StoragePtr = std::unique_ptr<DrawableStorage, DrawableStorage::LetGo>;

// Whatever the buffer had before goes, with the views of it.
void giveStorage(RenderBuffer& buffer, StoragePtr storage, const TextureFormatDescriptor* stored, bool holdsStencil,
                 const std::optional<TextureImage>& image = std::nullopt) {
  devReleaseBufferStorage(buffer);
  buffer.memory = storage->memory;
  buffer.deviceAddress = storage->deviceAddress;
  buffer.pitch = storage->layout.pitch;
  buffer.isLinear = storage->layout.tiling == Tiling::LINEAR;
  buffer.device->storage = std::move(storage);
  buffer.device->image = image.value_or(TextureImage{});
  buffer.device->imageFormat = drawnFormatOf(stored, image.has_value());
  buffer.bits = storedBits(stored, holdsStencil, buffer.bitsPerPixel);
}

// The image of the texture that starts at the offset in its storage: the level is the one that the buffer's record
// names, and its face or slice the one placed there. The layer names a face or a slice by its offset alone.
TextureImage imageAt(const TextureObject& texture, const RenderBuffer& buffer, u32 byteOffset) {
  const u32 level = buffer.textureLevel ? *buffer.textureLevel : 0;
  if (level >= MAX_TEXTURE_LEVELS) return {level, 0};
  for (u32 face = 0; face < texture.faceCount; ++face) {
    const TextureLevel* image = texture.faces[face].levels ? texture.faces[face].levels[level] : nullptr;
    if (!image) continue;
    const ImageLayout& placed = image->storage;
    if (placed.address == byteOffset) return {level, face};
    for (u32 slice = 1; slice < placed.sliceCount; ++slice) {
      if (placed.address + placed.sliceOffsets[slice] == byteOffset) return {level, slice};
    }
  }
  return {level, 0};
}

}  // namespace

bool devCreateBufferDeviceRecord(RenderBuffer& buffer, u32 place) {
  if (place > DEPTH_BUFFER && place <= LAST_SOFTWARE_BUFFER) return true;
  buffer.device = new (std::nothrow) BufferDeviceRecord();
  return buffer.device != nullptr;
}

bool devCreateBufferStorage(Drawable& drawable, u32 kind, u32 width, u32 height, RenderBuffer& buffer) {
  StoragePtr storage(new (std::nothrow) DrawableStorage());
  if (!storage || !buffer.device) return false;
  const SurfaceHandle surface = surfaceOf(drawable);
  SurfacePlacement placement;
  KernelMemoryRecord* memory =
      drawable.process->adapter->allocateMemory18(surface, kind, width, height, buffer.bitsPerPixel, placement);
  drawable.process->adapter->storageAwaitingFences.letGoFinished();
  if (!memory) return false;

  storage->memory = memory;
  storage->surface = surface;
  if (surface != SurfaceHandle::NONE) StorageLifetime::holdSurface(*storage, *drawable.framebuffer->devicePrivate);
  storage->ownsMemory = true;
  storage->deviceAddress = memory->deviceAddress;
  storage->layout = {.pitch = placement.pitch, .tiling = placement.tiling, .width = width, .height = height};
  // A window names the kind of storage that it asks for, an application's buffer its internal format.
  const bool holdsStencil = kind == STORAGE_KIND_WINDOW_DEPTH || hasStencilIndex(kind);
  giveStorage(buffer, std::move(storage), storedFormatOf(buffer), holdsStencil);
  return true;
}

bool devAttachTextureImage(DevContext& context, RenderBuffer& buffer, TextureObject* texture, u32 byteOffset) {
  if (!texture || !texture->storage || !buffer.device) return false;
  const TextureImage image = imageAt(*texture, buffer, byteOffset);
  if (!devKeepImageInStorage(context, *texture, texture->target == TextureTarget::VOLUME ? 0 : image.layer,
                             image.level))
    return false;
  StoragePtr storage(new (std::nothrow) DrawableStorage());
  if (!storage) return false;

  BufferStorage& images = *texture->storage;
  images.holdForView();
  storage->images = &images;
  storage->memory = images.memoryRecord();
  storage->texture = texture;
  storage->deviceAddress = images.deviceAddress() + byteOffset;
  storage->layout = images.layout();
  storage->layout.depth = 1;
  const SurfaceLayout& whole = images.layout();
  if (byteOffset % (whole.pitch * rowsPerTile(whole.tiling)) != 0)
    storage->wholeTexture = {resourceKindOf(*texture), images.deviceAddress(), whole};
  const TextureLevel* level = levelOf(*texture, image);
  giveStorage(buffer, std::move(storage), level ? level->format : nullptr, false, image);
  buffer.bytesPerPixel = (buffer.bitsPerPixel - 1) / 8 + 1;
  buffer.log2BytesPerPixel = std::bit_width(buffer.bytesPerPixel) - 1;
  // An image that the chip cannot draw into is attached all the same, and the framebuffer's validation refuses it.
  if (!isDrawable(buffer) || devRegisterBufferView(context, nullptr, buffer)) return true;
  devReleaseBufferStorage(buffer);
  return false;
}

namespace {

u32 lastLevelOf(const RenderBuffer& buffer) { return buffer.textureLevel ? *buffer.textureLevel : 0; }

// The image's level, and its face or slice, of the whole texture. A volume's view keeps its depth, which tells the
// chip where each level's slices lie.
Handle createImageView(DevContext& context, const DrawableStorage::WholeTexture& texture, const TextureImage& image,
                       SurfaceFormat format) {
  const bool isVolume = texture.kind == ResourceKind::VOLUME_TEXTURE;
  const SurfaceRange range{.width = texture.layout.width,
                           .height = texture.layout.height,
                           .firstMip = image.level,
                           .lastMip = image.level,
                           .firstSlice = image.layer,
                           .lastSlice = isVolume ? texture.layout.depth - 1 : image.layer,
                           .faceMask = 1u << image.layer};
  return devCreateSurfaceView(context, texture.kind, texture.deviceAddress, texture.layout, format, range);
}

Handle createView(DevContext& context, RenderBuffer& buffer) {
  if (!buffer.device || !buffer.device->storage || !isDrawable(buffer)) return NO_HANDLE;
  const DrawableStorage& storage = *buffer.device->storage;
  const SurfaceFormat format = buffer.device->imageFormat;
  if (format == SurfaceFormat::RGBA16_FLOAT || format == SurfaceFormat::RGBA32_FLOAT) buffer.isFloat = 1;
  const Handle view = storage.wholeTexture
                          ? createImageView(context, *storage.wholeTexture, buffer.device->image, format)
                          : devCreateSurfaceView(context, ResourceKind::TEXTURE, storage.deviceAddress, storage.layout,
                                                 format, lastLevelOf(buffer));
  return view != NO_HANDLE && StorageLifetime::addView(context, *buffer.device->storage, view) ? view : NO_HANDLE;
}

}  // namespace

// A view that the context has already is in what it took of its drawable, if the buffer is one of its. With a new one,
// the context takes its drawable again, the new view among the rest if the buffer is one of its, and the place and
// size with them: new storage may come with a new size.
bool devRegisterBufferView(DevContext& context, Framebuffer*, RenderBuffer& buffer) {
  context.dev.drawableViews.settle(context);
  if (bufferView(context, &buffer) != NO_HANDLE) return true;
  if (createView(context, buffer) == NO_HANDLE) return false;
  devTakeDrawable(context, Taking::VIEW);
  return true;
}

KernelAllocation* devTextureStorageOf(const DrawableStorage* storage) {
  BufferStorage* images = storage ? storage->images : nullptr;
  return images && !images->isReleased() ? images : nullptr;
}

// Contexts of several groups may map one buffer at once, each on its own thread: the kernel driver counts the maps,
// and each address goes to its caller alone. A texture's image waits for the draws of the share group, which its
// storage lists; any other buffer, which no list holds, for those of the context, whose order is the one that OpenGL
// keeps.
u32 devMapBuffer(DevContext& context, Drawable&, RenderBuffer& buffer, u8** address, u64 flags) {
  const DrawableStorage& storage = *buffer.device->storage;
  if (const KernelAllocation* images = devTextureStorageOf(&storage)) {
    devAwaitDrawsBeforeMap(context, *images);
  } else {
    if (context.dev.frameFlags & FRAME_WORK_PENDING) devFlush(context, FLUSH_FOR_CPU_ACCESS);
    devWaitForStamp(context, context.dev.lastSubmittedStamp);
  }
  const u32 status = context.adapter().lockMemory(context.dev.kernelContext, *storage.memory, *address);
  if (status != KERNEL_OK) return status;
  return context.adapter().request23(storage.surface, *storage.memory, *address, flags);
}

u32 devUnmapBuffer(RenderBuffer& buffer) {
  const DrawableStorage& storage = *buffer.device->storage;
  KernelAdapter& adapter = *storage.memory->adapter;
  const u32 status = adapter.request24(storage.surface, *storage.memory);
  return status == KERNEL_OK ? adapter.unlockMemory(*storage.memory) : status;
}

// Contexts that had a view of the storage may have drawn into it in batches that the chip has yet to run: each holds it
// until its batches no longer can name it.
void devReleaseBufferStorage(RenderBuffer& buffer) {
  if (!buffer.device) return;
  buffer.memory = nullptr;
  if (DrawableStorage* storage = buffer.device->storage.release()) StorageLifetime::leaveBuffer(storage);
}

// Every buffer is drawn into in the format that it stores, and only where the chip draws into that format.
bool isDrawable(const RenderBuffer& buffer) {
  const BufferDeviceRecord* device = buffer.device;
  return !device || !device->storage || device->imageFormat != SurfaceFormat::UNKNOWN;
}

// A surface that closed while contexts held the record closes with it.
DrawablePrivate::~DrawablePrivate() {
  if (closedSurface != SurfaceHandle::NONE) surfaceCloser->request17(closedSurface);
}

void devDetachBuffer(RenderBuffer& buffer) {
  devReleaseBufferStorage(buffer);
  delete std::exchange(buffer.device, nullptr);
  buffer.memory = nullptr;
}

}  // namespace dev
