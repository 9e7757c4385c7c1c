/*
 * Obtains the kernel memory behind a texture, records how the kernel driver laid it out, and keeps
 * it mapped for the CPU while images of it are open. Allocation picks the adapter call by resource
 * kind, and the caller gets a storage only once its memory is confirmed. Afterwards openImage()
 * and closeImage() share one count, so each successful open needs exactly one close.
 */
#include "opengl/hw4/dev/texture/buffer_storage.h"

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/kernel/waits.h"

namespace dev {

using norl3d::ResourceKind;

namespace {

constexpr u32 MAX_ALLOCATION_PASSES = 10;

KernelMemoryRecord* requestMemory(DevContext& context, ResourceKind kind, const TextureShape& shape,
                                  TexturePlacement& placement) {
  KernelAdapter& adapter = context.adapter();
  const KernelContextHandle owner = context.dev.kernelContext;
  switch (kind) {
    case ResourceKind::VOLUME_TEXTURE: return adapter.allocateVolumeTexture(owner, shape, placement);
    case ResourceKind::CUBE_TEXTURE: return adapter.allocateCubeTexture(owner, shape, placement);
    default: return adapter.allocateTexture(owner, shape, placement);
  }
}

}  // namespace

BufferStorage* BufferStorage::allocate(DevContext& context, ResourceKind kind, const TextureShape& shape) {
  std::unique_ptr<BufferStorage> storage(new BufferStorage());
  if (!storage || !storage->obtainMemory(context, kind, shape)) return nullptr;

  const TexturePlacement& placement = storage->placement_;
  storage->layout_ = {.pitch = placement.pitch,
                      .tiling = placement.tiling,
                      .width = shape.width,
                      .height = shape.height,
                      .mipLevels = shape.levelCount,
                      .depth = shape.depth};
  storage->shape_ = shape;
  storage->faceCount_ = kind == ResourceKind::CUBE_TEXTURE ? CUBE_FACES : 1;
  // An estimate: the kernel driver does not say how much the smaller levels take.
  storage->size_ = placement.pitch * shape.height * shape.depth * (shape.levelCount > 1 ? 2 : 1);
  return storage.release();
}

bool BufferStorage::obtainMemory(DevContext& context, ResourceKind kind, const TextureShape& shape) {
  // A failed wait uses up a pass. Memory whose token is not confirmed goes back before the next
  // try, while a null record from the adapter ends the loop at once.
  for (u32 pass = 0; pass < MAX_ALLOCATION_PASSES; ++pass) {
    u32 token;
    if (!devWaitWhileBusy(context, BusyWait::BOUNDED, token)) continue;
    memory_ = requestMemory(context, kind, shape, placement_);
    if (!memory_) return false;
    if (devConfirmBusyToken(context, token)) return true;
    freeMemory(context);
  }
  return false;
}

void BufferStorage::freeMemory(DevContext& context) {
  context.adapter().freeTexture(context.dev.kernelContext, std::exchange(memory_, nullptr));
}

u8* BufferStorage::openImage(DevContext& context) {
  // The first open locks the memory, and later ones share its mapping. A failed lock leaves the
  // count as it was, so it must not be paired with a close.
  u8* address = hasOpenImages() ? mappedAddress() : lock(context, LOCK_NOW);
  if (address) ++openImages_;
  return address;
}

bool BufferStorage::closeImage(DevContext& context, bool mappingStands) {
  --openImages_;
  // The count has dropped already, even for a mapping that does not stand; that one is never
  // unlocked here. With other images open, the answer is true and the mapping stays.
  return mappingStands && (hasOpenImages() || unlock(context));
}

}  // namespace dev
