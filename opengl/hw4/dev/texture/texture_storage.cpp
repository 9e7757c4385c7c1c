#include "opengl/hw4/dev/texture/texture_storage.h"

#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/kernel/memory_pressure.h"
#include "opengl/hw4/dev/kernel/waits.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"
#include "opengl/hw4/dev/texture/level_data.h"
#include "opengl/hw4/dev/texture/texture_formats.h"

namespace dev {

using norl3d::ResourceKind;
using norl3d::SetBits;

namespace {

// One level of one face, and the two places between which it moves.
struct Image {
  TextureFace& face;
  u32 index;

  TextureLevel& level() const { return *face.levels[index]; }
  bool isResident() const { return face.residentMask >> index & 1; }
  bool isStorable() const { return face.storableMask >> index & 1; }

  void moveToStorage() const {
    level().data = &level().storage;
    face.residentMask |= 1u << index;
  }
  void moveToSystemCopy() const {
    level().data = &level().systemCopy;
    face.residentMask &= ~(1u << index);
  }
};

// Stops at the first image that the visitor fails, and answers false then.
template <class Visit>
bool forEachResidentImage(TextureObject& texture, Visit visit) {
  for (TextureFace& face : texture.usedFaces()) {
    for (u32 index : SetBits(face.residentMask)) {
      if (!visit(Image{face, index})) return false;
    }
  }
  return true;
}

bool isStorageIdle(const DevContext& context, const TextureObject& texture) {
  return !texture.storage->sync().isInUse(context.fences());
}

// Storage made for another size or format has no place for the levels of the texture as it is now.
bool fitsWantedSize(const TextureObject& texture) {
  const StorageSize wanted{texture.wantedWidth, texture.wantedHeight, texture.storageDepth, texture.internalFormat};
  return wanted == texture.createdSize;
}

// Tells the OpenGL layer that the storage is about to be another. Zero stands for none yet.
void advanceGeneration(TextureObject& texture) {
  if (++texture.storageGeneration == 0) texture.storageGeneration = 1;
}

// Any level tells the format and the length of the whole chain.
TextureShape storageShape(const DevContext& context, const TextureObject& texture, const TextureLevel& level) {
  return {.width = texture.storageWidth,
          .height = texture.storageHeight,
          .depth = texture.target == TextureTarget::VOLUME ? texture.storageDepth : 1,
          .compression = compressionOf(texture.internalFormat),
          .bitsPerTexel = 8 * context.gl.bytesPerUnit(level.format->formatId),
          .levelCount = std::min(level.index + level.levelCount, MAX_TEXTURE_LEVELS),
          .isDepth = isDepthFormat(texture.internalFormat)};
}

bool placeImages(TextureObject& texture, const TextureShape& shape, const TexturePlacement& placement) {
  const u32* slices = placement.sliceOffsets.get();  // null unless the texture is a volume
  for (u32 face = 0; face < texture.faceCount; ++face) {
    for (u32 index = 0; index < shape.levelCount; ++index) {
      ImageLayout& image = texture.faces[face].levels[index]->storage;
      if (!allocateSliceOffsets(image, shape.sliceCount(index))) return false;
      image.address = placement.levelOffsets[face * MAX_TEXTURE_LEVELS + index];
      image.rowPitch = placement.pitch;
      image.slicePitch = slices ? placement.pitch * std::max(shape.height >> index, 1u) : 0;
      if (!slices) continue;
      for (u32 z = 1; z < image.sliceCount; ++z) image.sliceOffsets[z] = slices[z] - slices[0];
      slices += image.sliceCount;
    }
  }
  return true;
}

bool devCreateTextureStorage(DevContext& context, TextureObject& texture, const TextureLevel& level) {
  texture.createdSize = {texture.storageWidth, texture.storageHeight, texture.storageDepth, texture.internalFormat};
  const TextureShape shape = storageShape(context, texture, level);
  TexturePlacement placement;
  texture.storage = BufferStorage::allocate(context, resourceKindOf(texture), shape, placement);
  if (texture.storage && !placeImages(texture, shape, placement)) devReleaseAllocationRef(context, texture.storage);
  return texture.storage != nullptr;
}

// The base level tells the shape; without one there is nothing to store.
bool createStorageUnderPressure(DevContext& context, TextureObject& texture) {
  const TextureLevel* base = texture.findBaseLevel();
  if (!base) return false;
  for (RecoveryStep step = RecoveryStep::START;; step = devNextTextureRecoveryStep(context, step)) {
    advanceGeneration(texture);
    if (devCreateTextureStorage(context, texture, *base)) return true;
    if (step == RecoveryStep::GIVE_UP) return false;
  }
}

bool devRestoreLevels(DevContext& context, TextureObject& texture) {
  const bool keepsCopies = context.gl.options->keepsSystemCopies && !texture.isBufferBacked;
  for (TextureFace& face : texture.usedFaces()) {
    for (u32 index : SetBits(texture.neededLevels & ~face.residentMask)) {
      const Image image{face, index};
      TextureLevel& level = image.level();
      if (hasSystemCopy(level) && !devUploadSystemCopy(context, texture, level)) return false;
      image.moveToStorage();
      if (keepsCopies && hasSystemCopy(level)) {
        level.data = &level.systemCopy;
      } else {
        devFreeSystemCopy(level);
      }
    }
  }
  return true;
}

// The level's texels are in its system copy already, or are not wanted.
void devEvictLevel(DevContext& context, TextureObject& texture, const Image& image) {
  if (!image.isResident()) return;
  if (usesUploadScratch()) devSettleKernelDriver(context);
  image.moveToSystemCopy();
  const auto hasResidentLevels = [](const TextureFace& face) { return face.residentMask != 0; };
  if (std::ranges::none_of(texture.usedFaces(), hasResidentLevels)) devDropTextureStorage(context, texture);
}

// For a level whose only texels are in the storage. A framebuffer object draws into the storage through a view of it,
// which a level moved aside would leave behind: the upload waits for the draws before it instead, the others' that
// sample the texture as well as the object's.
void prepareResidentLevel(DevContext& context, TextureObject& texture, const Image& image, const Extent& written) {
  if (!texture.storage || isStorageIdle(context, texture)) return;
  if (texture.storage->isDrawnThroughViews() || texture.storage->sync().isBeingWritten(context.fences())) {
    devAwaitEarlierDraws(context, *texture.storage, StorageUse::WRITING);
    return;
  }
  TextureLevel& level = image.level();
  const bool hasCopy = !savesMemory() && (written == extentOf(level) ? devAllocSystemCopy(context, texture, level)
                                                                     : devEnsureSystemCopy(context, texture, level));
  if (hasCopy) {
    devEvictLevel(context, texture, image);
  } else {
    devFlushAndWait(context, FLUSH_FOR_CPU_ACCESS);
  }
}

bool obtainIdleStorage(DevContext& context, TextureObject& texture, const TextureLevel& level) {
  if (texture.storage) return fitsWantedSize(texture) && isStorageIdle(context, texture);
  advanceGeneration(texture);
  return !context.gl.options->keepsSystemCopies && devCreateTextureStorage(context, texture, level);
}

bool prepareEmptyLevel(DevContext& context, TextureObject& texture, const Image& image) {
  if (image.isStorable() && obtainIdleStorage(context, texture, image.level())) {
    image.moveToStorage();
    return true;
  }
  if (!devAllocSystemCopy(context, texture, image.level())) return false;
  image.moveToSystemCopy();
  return true;
}

}  // namespace

ResourceKind resourceKindOf(const TextureObject& texture) {
  switch (texture.target) {
    case TextureTarget::VOLUME: return ResourceKind::VOLUME_TEXTURE;
    case TextureTarget::CUBE: return ResourceKind::CUBE_TEXTURE;
    default: return ResourceKind::TEXTURE;
  }
}

// Storage of the right size stays where a framebuffer object's views are, and what is restored into it waits for the
// draws before.
bool devValidateTextureStorage(DevContext& context, TextureObject& texture) {
  if (texture.storage) {
    const bool fits = fitsWantedSize(texture);
    const bool isIdle = isStorageIdle(context, texture);
    if (fits && !isIdle && texture.storage->isDrawnThroughViews()) {
      devAwaitEarlierDraws(context, *texture.storage, StorageUse::WRITING);
    } else if (!(fits && isIdle) && !devEvictTexture(context, texture)) {
      return false;
    }
  }
  if (!texture.storage && !createStorageUnderPressure(context, texture)) return false;
  context.gl.flags |= GL_FLAG_REVALIDATE_TEXTURES;
  texture.viewsValid = false;
  return devRestoreLevels(context, texture);
}

bool devPrepareLevelForUpload(DevContext& context, TextureObject& texture, TextureFace& face, u32 index,
                              const Extent& written) {
  const Image image{face, index};
  devAllocUploadScratch(context, image.level());
  if (!image.level().data) return prepareEmptyLevel(context, texture, image);
  if (hasSystemCopy(image.level())) {
    devEvictLevel(context, texture, image);
  } else {
    prepareResidentLevel(context, texture, image, written);
  }
  return true;
}

bool devAllocateLevelStorage(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, u32 width,
                             u32 height) {
  const Image image{face, index};
  TextureLevel& level = image.level();
  const bool isWhole = width == level.width && height == level.height;
  if (!image.isStorable() || (hasSystemCopy(level) && !image.isResident() && !isWhole)) return false;
  if (!texture.storage) {
    advanceGeneration(texture);
    if (!devCreateTextureStorage(context, texture, level)) return false;
  }
  devFreeSystemCopy(level);
  image.moveToStorage();
  return true;
}

void devReleaseLevel(DevContext& context, TextureObject& texture, TextureFace& face, u32 index) {
  const Image image{face, index};
  devEvictLevel(context, texture, image);
  devFreeSystemCopy(image.level());
  devFreeUploadScratch(image.level());
  image.level().data = nullptr;
}

void devKeepImageInStorage(TextureObject& texture, u32 face, u32 index) {
  if (face >= texture.faceCount || index >= MAX_TEXTURE_LEVELS) return;
  if (!texture.faces[face].levels || !texture.faces[face].levels[index]) return;
  const Image image{texture.faces[face], index};
  if (!image.isResident() || !hasSystemCopy(image.level())) return;
  image.moveToStorage();
  devFreeSystemCopy(image.level());
}

void devShadowResidentLevels(DevContext& context, TextureObject& texture) {
  forEachResidentImage(texture,
                       [&](const Image& image) { return devEnsureSystemCopy(context, texture, image.level()); });
}

bool devPreserveResidentLevels(DevContext& context, TextureObject& texture, bool save) {
  return forEachResidentImage(texture, [&](const Image& image) {
    TextureLevel& level = image.level();
    if (save) {
      if (!devEnsureSystemCopy(context, texture, level)) return false;
      level.data = &level.systemCopy;
    } else if (hasSystemCopy(level)) {
      if (!devUploadSystemCopy(context, texture, level)) return false;
      level.data = &level.storage;
      devFreeSystemCopy(level);
    }
    return true;
  });
}

bool devEvictTexture(DevContext& context, TextureObject& texture) {
  const bool saved = forEachResidentImage(texture, [&](const Image& image) {
    if (!devEnsureSystemCopy(context, texture, image.level())) return false;
    image.moveToSystemCopy();
    return true;
  });
  if (saved) devDropTextureStorage(context, texture);
  return saved;
}

// Every context that has a view of the texture hears of it, whether or not the layer still counts it in the group.
void devDropTextureStorage(DevContext& context, TextureObject& texture) {
  devUnbindFromAllContexts(context, BindingKind::TEXTURE, texture.storage);
  while (DevContext* user = texture.views.anyContext()) {
    user->gl.flags |= GL_FLAG_REVALIDATE_TEXTURES;
    if (texture.storage) user->dev.bindingTable.unbind(*user, BindingKind::TEXTURE, *texture.storage);
    texture.views.remove(*user);
  }
  texture.samplers.remove(context);
  devReleaseAllocationRef(context, texture.storage);
}

}  // namespace dev
