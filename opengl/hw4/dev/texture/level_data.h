#pragma once

#include "opengl/hw4/dev/abi/texture_object.h"

// The CPU's side of one texture level: access to its texels, and its copy in system memory.
namespace dev {

class KernelAllocation;

// Between an acquire and its release, the level's storage layout holds a CPU address. They nest. A false end means
// that the kernel driver took the memory away meanwhile, and the work must be done again.
//
// The layer's map. What it reads and writes there is for the draws after it, so the first map of storage that the
// chip may still read for the draws before it submits the batches that list the storage, in any context of the share
// group, and waits until the chip has run them. Storage that the chip is done with costs nothing more.
bool devAcquireBufferObject(DevContext& context, TextureObject& texture, TextureLevel& level);
// The library's own access, whose caller only reads, or has seen to it that no draw reads what it writes
// (devPrepareLevelForUpload). A reader waits for the draws that write the storage, through a framebuffer object.
bool devAcquirePreparedLevel(DevContext& context, TextureObject& texture, TextureLevel& level);
bool devReleaseBufferObject(DevContext& context, TextureObject& texture, TextureLevel& level);

enum class StorageUse { READING, WRITING };
// Submits the batches of the share group that list the storage, and waits until the chip has run those that stand in
// the way of the use: the draws that write it, for a reader; every draw that reads or writes it, for a writer.
void devAwaitEarlierDraws(DevContext& context, const KernelAllocation& storage, StorageUse use);
// The layer's map of the storage, of a level or of a buffer that is a texture's image: the draws before it read and
// write what they found, and those after it what the layer leaves. Storage that the chip is done with costs one test.
void devAwaitDrawsBeforeMap(DevContext& context, const KernelAllocation& storage);

// Runs the work inside an access of the library's own until one stands. False when none does.
template <class Work>
bool devAccessLevel(DevContext& context, TextureObject& texture, TextureLevel& level, Work work) {
  constexpr u32 MAX_ATTEMPTS = 10;
  for (u32 attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    if (!devAcquirePreparedLevel(context, texture, level)) continue;
    work();
    if (devReleaseBufferObject(context, texture, level)) return true;
  }
  return false;
}

void copyRows(u8* to, u32 toPitch, const u8* from, u32 fromPitch, u32 rowBytes, u32 rowCount);

// Gives the layout zeroed slice offsets in place of those it had.
[[nodiscard]] bool allocateSliceOffsets(ImageLayout& layout, u32 sliceCount);
void freeSliceOffsets(ImageLayout& layout);

inline bool hasSystemCopy(const TextureLevel& level) { return level.systemCopy.address != 0; }

// None of these four moves the level's data pointer. The first leaves the copy unfilled; the second fills one that it
// has to make from the storage, and leaves none behind when it cannot.
[[nodiscard]] bool devAllocSystemCopy(const DevContext& context, const TextureObject& texture, TextureLevel& level);
[[nodiscard]] bool devEnsureSystemCopy(DevContext& context, TextureObject& texture, TextureLevel& level);
[[nodiscard]] bool devUploadSystemCopy(DevContext& context, TextureObject& texture, TextureLevel& level);
void devFreeSystemCopy(TextureLevel& level);

// A setting has each upload end by reading its first two rows back into a scratch, which makes sure that the writes
// have left the processor. Without memory for a scratch, the setting is switched off.
void devAllocUploadScratch(const DevContext& context, TextureLevel& level);
void devFillUploadScratch(TextureLevel& level);
void devFreeUploadScratch(TextureLevel& level);

}  // namespace dev
