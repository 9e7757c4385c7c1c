#include "opengl/hw4/dev/texture/texture_storage.h"

#include "norl3d/mlib/arithmetic.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/kernel/memory_pressure.h"
#include "opengl/hw4/dev/kernel/waits.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"
#include "opengl/hw4/dev/texture/level_data.h"
#include "opengl/hw4/dev/texture/texture_formats.h"

namespace dev {

using norl3d::alignUp;
using norl3d::divideRoundingUp;
using norl3d::ResourceKind;
using norl3d::SetBits;

namespace {

// One level of one face, and the two places between which it moves.
struct Image {
  TextureFace& face;
  u32 index;

  TextureLevel& level() const { return *face.levels[index]; }
  u32 faceIn(const TextureObject& texture) const { return static_cast<u32>(&face - texture.faces); }
  bool isResident() const { return face.residentMask >> index & 1; }
  bool isStorable() const { return face.storableMask >> index & 1; }

  // Only once the level's layout holds its place in the storage (placeLevel).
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

// The bytes of a row, the rows and the slices that storage of the shape has room for at a level.
struct Room {
  u32 rowBytes, rows, slices;
};

Room roomAt(const TextureShape& shape, u32 index) {
  const BlockSize block = blockSizeOf(shape.compression);
  return {.rowBytes = alignUp(std::max(shape.width >> index, 1u), block.width) * (shape.bitsPerTexel / 8),
          .rows = divideRoundingUp(std::max(shape.height >> index, 1u), block.height),
          .slices = shape.sliceCount(index)};
}

// Whether storage of the shape has an image at the face and level whose room takes the level's rows: the layer may
// describe a level past the chain that the storage was made for, or larger than its place in it.
bool hasRoomFor(const DevContext& context, const TextureShape& shape, u32 faceCount, u32 face, u32 index,
                const TextureLevel& level) {
  if (face >= faceCount || index >= shape.levelCount || !level.format) return false;
  const Room room = roomAt(shape, index);
  return level.unitsPerRow * context.gl.bytesPerUnit(level.format->formatId) <= room.rowBytes &&
         level.rowCount <= room.rows && level.depth <= room.slices;
}

// Writes where the kernel driver put the image into its layout. False when there is no memory for its slice offsets.
bool writePlace(const BufferStorage& storage, u32 face, u32 index, ImageLayout& image) {
  const TextureShape& shape = storage.shape();
  const TexturePlacement& placement = storage.placement();
  if (!allocateSliceOffsets(image, shape.sliceCount(index))) return false;
  image.address = placement.levelOffsets[face * MAX_TEXTURE_LEVELS + index];
  image.rowPitch = placement.pitch;
  const u32* slices = placement.sliceOffsets.get();  // null unless the texture is a volume
  image.slicePitch = slices ? placement.pitch * std::max(shape.height >> index, 1u) : 0;
  if (!slices) return true;
  for (u32 earlier = 0; earlier < index; ++earlier) slices += shape.sliceCount(earlier);
  for (u32 z = 1; z < image.sliceCount; ++z) image.sliceOffsets[z] = slices[z] - slices[0];
  return true;
}

// The layout of a level that has no place in any storage, so that nothing is written through it.
void forgetPlace(ImageLayout& image) {
  freeSliceOffsets(image);
  image.address = 0;
  image.rowPitch = image.slicePitch = 0;
}

// Every record that the texture has now gets its place. The layer may make a record anew later: placeLevel places it.
bool placeImages(TextureObject& texture) {
  const BufferStorage& storage = *texture.storage;
  for (u32 face = 0; face < texture.faceCount; ++face) {
    for (u32 index = 0; index < storage.shape().levelCount; ++index) {
      if (!writePlace(storage, face, index, texture.faces[face].levels[index]->storage)) return false;
    }
  }
  return true;
}

bool hasPlaceInStorage(const DevContext& context, const TextureObject& texture, const Image& image) {
  const BufferStorage& storage = *texture.storage;
  return hasRoomFor(context, storage.shape(), storage.faceCount(), image.faceIn(texture), image.index, image.level());
}

// Gives the level the place that the texture's storage keeps for it. False where the storage has none that holds it.
bool placeLevel(const DevContext& context, const TextureObject& texture, const Image& image) {
  return hasPlaceInStorage(context, texture, image) &&
         writePlace(*texture.storage, image.faceIn(texture), image.index, image.level().storage);
}

// The levels that sampling may read: the base level and, under a filter that reads mipmaps, the levels after it up to
// the maximum level. None without a base level.
u32 sampledLevels(const TextureObject& texture, const TextureLevel* base) {
  if (!base) return 0;
  const u32 first = static_cast<u32>(texture.baseLevel);
  const bool readsMipmaps = texture.minFilter != FilterIndex::NEAREST && texture.minFilter != FilterIndex::LINEAR;
  const u32 chainEnd = std::min(first + std::max(base->levelCount, 1u), MAX_TEXTURE_LEVELS);
  const u32 last = readsMipmaps && texture.maxLevel > texture.baseLevel
                       ? std::min(static_cast<u32>(texture.maxLevel), chainEnd - 1)
                       : first;
  return ((2u << last) - 1) & ~((1u << first) - 1);
}

// The layer may leave a level at a size of an earlier chain, which storage of the chain that the base level now tells
// has no room for. Such a level waits outside the storage, in its system copy, unless sampling reads it: then the
// texture cannot be given to the chip as it stands.
class ChainRoom {
 public:
  ChainRoom(const DevContext& context, const TextureObject& texture)
      : context_(context), texture_(texture), base_(texture.findBaseLevel()), sampled_(sampledLevels(texture, base_)) {
    if (base_) shape_ = storageShape(context, texture, *base_);
  }

  bool hasRoomFor(const Image& image) const {
    return base_ &&
           dev::hasRoomFor(context_, shape_, texture_.faceCount, image.faceIn(texture_), image.index, image.level());
  }
  bool isSampled(u32 index) const { return sampled_ >> index & 1; }

 private:
  const DevContext& context_;
  const TextureObject& texture_;
  const TextureLevel* base_;
  u32 sampled_;
  TextureShape shape_{};
};

// What a validation would bring into the storage that the texture has: whether sampling can have every level that it
// reads, whether a level of the chain has no place in this storage, and whether levels are to come in or wait outside.
struct MissingLevels {
  bool sampledHaveRoom = true, needsOtherStorage = false, anyComing = false, anyWaiting = false;
};

MissingLevels findMissingLevels(const DevContext& context, TextureObject& texture) {
  MissingLevels missing;
  const ChainRoom chain(context, texture);
  for (TextureFace& face : texture.usedFaces()) {
    for (u32 index : SetBits(texture.neededLevels & ~face.residentMask)) {
      const Image image{face, index};
      if (!chain.hasRoomFor(image)) {
        if (chain.isSampled(index)) missing.sampledHaveRoom = false;
        missing.anyWaiting = true;
        continue;
      }
      missing.anyComing = true;
      if (!hasPlaceInStorage(context, texture, image)) missing.needsOtherStorage = true;
    }
  }
  return missing;
}

bool devCreateTextureStorage(DevContext& context, TextureObject& texture, const TextureLevel& level) {
  texture.createdSize = {texture.storageWidth, texture.storageHeight, texture.storageDepth, texture.internalFormat};
  texture.storage = BufferStorage::allocate(context, resourceKindOf(texture), storageShape(context, texture, level));
  if (texture.storage && !placeImages(texture)) devReleaseAllocationRef(context, texture.storage);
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

// A level that waits outside the chain stays where it is; any other without a place fails the restore.
bool devRestoreLevels(DevContext& context, TextureObject& texture) {
  const ChainRoom chain(context, texture);
  const bool keepsCopies = context.gl.options->keepsSystemCopies && !texture.isBufferBacked;
  for (TextureFace& face : texture.usedFaces()) {
    for (u32 index : SetBits(texture.neededLevels & ~face.residentMask)) {
      const Image image{face, index};
      TextureLevel& level = image.level();
      if (!placeLevel(context, texture, image)) {
        if (chain.isSampled(index) || chain.hasRoomFor(image)) return false;
        continue;
      }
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

// A framebuffer object draws into the storage through a view of it, which texels put aside would leave behind: the
// next validation would restore them over the draws after the write. A write waits for the draws before it instead, the
// others' that sample the texture as well as the object's. True when the storage is idle now.
bool awaitDrawsIntoStorage(DevContext& context, TextureObject& texture) {
  if (!texture.storage->isDrawnThroughViews() && !texture.storage->sync().isBeingWritten(context.fences()))
    return false;
  devAwaitEarlierDraws(context, *texture.storage, StorageUse::WRITING);
  return true;
}

// For a level whose only texels are in the storage.
void prepareResidentLevel(DevContext& context, TextureObject& texture, const Image& image, const Extent& written) {
  if (!texture.storage || isStorageIdle(context, texture)) return;
  if (awaitDrawsIntoStorage(context, texture)) return;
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
  if (texture.storage)
    return fitsWantedSize(texture) && (isStorageIdle(context, texture) || awaitDrawsIntoStorage(context, texture));
  advanceGeneration(texture);
  return !context.gl.options->keepsSystemCopies && devCreateTextureStorage(context, texture, level);
}

// A level that the layer counts as storable but that no storage of the texture would have room for is refused. One for
// which the storage that there is now has no room waits in its system copy for storage that has.
GlError prepareEmptyLevel(DevContext& context, TextureObject& texture, const Image& image) {
  if (image.isStorable()) {
    const TextureLevel& level = image.level();
    if (!hasRoomFor(context, storageShape(context, texture, level), texture.faceCount, image.faceIn(texture),
                    image.index, level))
      return GL_INVALID_OPERATION;
    if (obtainIdleStorage(context, texture, level) && placeLevel(context, texture, image)) {
      image.moveToStorage();
      return GL_NO_ERROR;
    }
  }
  if (!devAllocSystemCopy(context, texture, image.level())) return GL_OUT_OF_MEMORY;
  image.moveToSystemCopy();
  return GL_NO_ERROR;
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
    const MissingLevels missing = findMissingLevels(context, texture);
    if (!missing.sampledHaveRoom) return false;
    const bool fits = fitsWantedSize(texture) && !missing.needsOtherStorage;
    if (fits && missing.anyWaiting && !missing.anyComing) return true;  // nothing to bring in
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

GlError devPrepareLevelForUpload(DevContext& context, TextureObject& texture, TextureFace& face, u32 index,
                                 const Extent& written) {
  const Image image{face, index};
  devAllocUploadScratch(context, image.level());
  if (!image.level().data) return prepareEmptyLevel(context, texture, image);
  if (hasSystemCopy(image.level())) {
    devEvictLevel(context, texture, image);
  } else {
    prepareResidentLevel(context, texture, image, written);
  }
  return GL_NO_ERROR;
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
  if (!placeLevel(context, texture, image)) return false;
  devFreeSystemCopy(level);
  image.moveToStorage();
  return true;
}

void devReleaseLevel(DevContext& context, TextureObject& texture, TextureFace& face, u32 index) {
  const Image image{face, index};
  devEvictLevel(context, texture, image);
  devFreeSystemCopy(image.level());
  devFreeUploadScratch(image.level());
  forgetPlace(image.level().storage);
  image.level().data = nullptr;
}

bool devKeepImageInStorage(const DevContext& context, TextureObject& texture, u32 face, u32 index) {
  if (face >= texture.faceCount || index >= MAX_TEXTURE_LEVELS) return true;
  if (!texture.faces[face].levels || !texture.faces[face].levels[index]) return true;
  const Image image{texture.faces[face], index};
  if (!hasPlaceInStorage(context, texture, image)) return false;
  if (!image.isResident() || !hasSystemCopy(image.level())) return true;
  image.moveToStorage();
  devFreeSystemCopy(image.level());
  return true;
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
