/*
 * Gives the CPU access to a texture level's texels and moves them between the kernel memory and a
 * copy in system memory. An outermost acquire waits for the draws in its way, takes a busy token
 * and turns the level's storage offset into a CPU address; the last release confirms the token and
 * turns the address back. Copies run inside devAccessLevel(), which repeats the work when the
 * token did not stand. All levels of a texture share one mapping, whose address is kept in the
 * primary image.
 */
#include "opengl/hw4/dev/texture/level_data.h"

#include <cstring>

#include "norl3d/mlib/arithmetic.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/kernel/waits.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"

namespace dev {

using namespace norl3d;

namespace {

constexpr u32 SYSTEM_ROW_ALIGNMENT = 4;
constexpr u32 MAX_SCRATCH_ROWS = 2;

// The offsets of every image that has one slice, which is nearly every image.
constinit u32 singleSlice[1] = {0};

// By the OpenGL layer's convention, the word before an aligned buffer holds the address of the block that it lies in.
u64 allocateAligned(std::size_t size) {
  // One extra pointer goes in front of the buffer. On a 64-bit platform a block at 0x1000 yields
  // 0x1008, and the word at 0x1000 holds 0x1000 for freeAligned() to find.
  void** block = static_cast<void**>(allocRaw(sizeof(void*) + size));
  if (!block) return 0;
  block[0] = block;
  return reinterpret_cast<u64>(block + 1);
}

void freeAligned(u64& address) {
  // The exchange zeroes the caller's address, so freeing twice does nothing the second time.
  if (address != 0) freeRaw(reinterpret_cast<void**>(std::exchange(address, 0))[-1]);
}

u32 systemRowPitch(const DevContext& context, const TextureLevel& level) {
  // Rows are padded to four bytes: five units of 3 bytes take 15, which becomes a pitch of 16.
  return alignUp(context.gl.bytesPerUnit(level.format->formatId) * level.unitsPerRow, SYSTEM_ROW_ALIGNMENT);
}

// The image that starts the storage. While any image is open, its address is that of the mapping.
TextureLevel* primaryImage(const TextureObject& texture) {
  return texture.faces[0].levels ? texture.faces[0].levels[0] : nullptr;
}

bool mapLevel(DevContext& context, TextureObject& texture, TextureLevel& level) {
  TextureLevel* primary = primaryImage(texture);
  const u64 mapping = primary ? reinterpret_cast<u64>(texture.storage->openImage(context)) : 0;
  if (mapping == 0) return false;
  // An unmapped level holds its offset: 0x4000 in a mapping at 0x10000000 becomes 0x10004000. The
  // primary's address is assigned afterwards, not added to, because it may hold the mapping
  // already through another open level; adding alone would count it twice.
  level.storage.address += mapping;
  primary->storage.address = mapping;
  return true;
}

bool unmapLevel(DevContext& context, TextureObject& texture, TextureLevel& level, bool mappingStands) {
  TextureLevel& primary = *primaryImage(texture);
  const bool stands = texture.storage->closeImage(context, mappingStands);
  // The offset comes back by subtracting the primary's address, so this must precede the zeroing
  // below. The primary keeps the mapping while other levels still need it for their own
  // subtraction.
  if (&level != &primary) level.storage.address -= primary.storage.address;
  if (!texture.storage->hasOpenImages()) primary.storage.address = 0;
  return stands;
}

bool copyImage(DevContext& context, TextureObject& texture, TextureLevel& level, const ImageLayout& to,
               const ImageLayout& from) {
  // The layouts are captured by reference and read inside the access, since the level's storage
  // address is a CPU address only there. The work may run several times, so it must start over
  // cleanly each time.
  return devAccessLevel(context, texture, level, [&] {
    // The smaller pitch bounds the copy: between pitches of 100 and 128, 100 bytes of each row are
    // copied.
    const u32 rowBytes = std::min(to.rowPitch, from.rowPitch);
    for (u32 z = 0; z < std::min(to.sliceCount, from.sliceCount); ++z) {
      copyRows(to.slice(z), to.rowPitch, from.slice(z), from.rowPitch, rowBytes, level.rowCount);
    }
  });
}

}  // namespace

// The batches being built that list the storage go to the kernel driver, this context's and those of the others in
// its share group, whose calls the layer keeps apart from this one; then the chip runs them up to the stamp.
void devAwaitEarlierDraws(DevContext& context, const KernelAllocation& storage, StorageUse use) {
  const auto submitIfListing = [&](DevContext& member) {
    if (member.dev.allocationList.holds(storage)) devFlush(member, FLUSH_FOR_CPU_ACCESS);
  };
  // Batches are submitted before the wait, because the chip cannot reach the stamp of a batch that
  // it has not been given.
  submitIfListing(context);
  forEachInShareGroup(context, [&](DevContext& member) {
    if (&member != &context) submitIfListing(member);
  });
  devWaitForStamp(context, use == StorageUse::WRITING ? storage.sync().readStamp : storage.sync().writeStamp);
}

void devAwaitDrawsBeforeMap(DevContext& context, const KernelAllocation& storage) {
  if (storage.sync().isInUse(context.fences())) devAwaitEarlierDraws(context, storage, StorageUse::WRITING);
}

bool devAcquireBufferObject(DevContext& context, TextureObject& texture, TextureLevel& level) {
  // Only the outermost map waits; a nested one finds the level already mapped.
  if (level.accessCount == 0 && texture.storage) devAwaitDrawsBeforeMap(context, *texture.storage);
  return devAcquirePreparedLevel(context, texture, level);
}

// What the library reads of a texture that a framebuffer object draws into is what the draws before it left there.
bool devAcquirePreparedLevel(DevContext& context, TextureObject& texture, TextureLevel& level) {
  if (level.accessCount > 0) {
    ++level.accessCount;
    return true;
  }
  if (texture.storage && texture.storage->sync().isBeingWritten(context.fences())) [[unlikely]]
    devAwaitEarlierDraws(context, *texture.storage, StorageUse::READING);
  // The token stays in the level because the matching release, a separate call, has to confirm it.
  devWaitWhileBusy(context, BusyWait::UNBOUNDED, level.busyToken);
  if (texture.storage && !mapLevel(context, texture, level)) {
    // Ends the wait's token on failure too. The access count is still zero, so the caller must not
    // release.
    devConfirmBusyToken(context, level.busyToken);
    return false;
  }
  level.accessCount = 1;
  return true;
}

bool devReleaseBufferObject(DevContext& context, TextureObject& texture, TextureLevel& level) {
  if (level.accessCount <= 0) return false;
  // An inner release answers true without testing the token; only the last one can tell whether
  // the whole access stood.
  if (--level.accessCount > 0) return true;
  const bool stands = devConfirmBusyToken(context, level.busyToken);
  return texture.storage ? unmapLevel(context, texture, level, stands) : stands;
}

void copyRows(u8* to, u32 toPitch, const u8* from, u32 fromPitch, u32 rowBytes, u32 rowCount) {
  // One block copy is right only when neither side has padding, as with 16-byte rows at a pitch of
  // 16. Otherwise bytes past rowBytes in each target row stay untouched.
  if (rowBytes == toPitch && rowBytes == fromPitch) {
    std::memcpy(to, from, std::size_t{rowBytes} * rowCount);
    return;
  }
  for (std::size_t row = 0; row < rowCount; ++row) std::memcpy(to + row * toPitch, from + row * fromPitch, rowBytes);
}

bool allocateSliceOffsets(ImageLayout& layout, u32 sliceCount) {
  freeSliceOffsets(layout);
  // One slice borrows the shared array and allocates nothing, so its offset must stay zero. On
  // failure the count becomes 0 along with the null pointer.
  layout.sliceOffsets = sliceCount == 1 ? singleSlice : tryMakeArray<u32>(sliceCount).release();
  layout.sliceCount = layout.sliceOffsets ? sliceCount : 0;
  return layout.sliceOffsets != nullptr;
}

void freeSliceOffsets(ImageLayout& layout) {
  // The shared array is static and must never reach delete[].
  if (layout.sliceOffsets != singleSlice) delete[] layout.sliceOffsets;
  layout.sliceOffsets = nullptr;
  layout.sliceCount = 0;
}

bool devAllocSystemCopy(const DevContext& context, const TextureObject& texture, TextureLevel& level) {
  const bool isVolume = texture.target == TextureTarget::VOLUME;
  const u32 sliceCount = isVolume ? level.depth : 1;
  ImageLayout& copy = level.systemCopy;
  copy.rowPitch = systemRowPitch(context, level);
  const u32 sliceBytes = copy.rowPitch * level.rowCount;
  copy.slicePitch = isVolume ? sliceBytes : 0;

  // The new address overwrites the old one, so the level must have no copy yet.
  copy.address = allocateAligned(std::size_t{sliceBytes} * sliceCount);
  if (copy.address == 0 || !allocateSliceOffsets(copy, sliceCount)) {
    devFreeSystemCopy(level);
    return false;
  }
  // With 128-byte slices and a depth of 4, the offsets are 0, 128, 256 and 384. Starting at 1 also
  // keeps the loop from writing the shared single-slice array.
  for (u32 z = 1; z < sliceCount; ++z) copy.sliceOffsets[z] = z * sliceBytes;
  return true;
}

bool devEnsureSystemCopy(DevContext& context, TextureObject& texture, TextureLevel& level) {
  if (hasSystemCopy(level)) return true;
  if (!devAllocSystemCopy(context, texture, level)) return false;
  if (copyImage(context, texture, level, level.systemCopy, level.storage)) return true;
  // An unfilled copy must not remain, since hasSystemCopy() would take it for a valid one next
  // time.
  devFreeSystemCopy(level);
  return false;
}

bool devUploadSystemCopy(DevContext& context, TextureObject& texture, TextureLevel& level) {
  // This access waits only for draws that write the storage; the caller must have dealt with those
  // that still read it.
  return copyImage(context, texture, level, level.storage, level.systemCopy);
}

void devFreeSystemCopy(TextureLevel& level) {
  freeAligned(level.systemCopy.address);
  freeSliceOffsets(level.systemCopy);
}

void devAllocUploadScratch(const DevContext& context, TextureLevel& level) {
  if (!usesUploadScratch()) return;
  // Any earlier scratch goes first, as the level may have changed its pitch or row count.
  devFreeUploadScratch(level);
  level.uploadScratch.rowPitch = systemRowPitch(context, level);
  level.uploadScratch.address =
      allocateAligned(level.uploadScratch.rowPitch * std::min(level.rowCount, MAX_SCRATCH_ROWS));
  if (level.uploadScratch.address == 0) uploadScratchLost.store(true, std::memory_order_relaxed);
}

void devFillUploadScratch(TextureLevel& level) {
  const ImageLayout& scratch = level.uploadScratch;
  // A level without a scratch is skipped. Otherwise the level's data must be readable by the CPU
  // here, and a level with a single row reads back just that one.
  if (!usesUploadScratch() || scratch.address == 0) return;
  const ImageLayout& image = *level.data;
  copyRows(scratch.bytes(), scratch.rowPitch, image.bytes(), image.rowPitch, std::min(scratch.rowPitch, image.rowPitch),
           std::min(level.rowCount, MAX_SCRATCH_ROWS));
}

void devFreeUploadScratch(TextureLevel& level) { freeAligned(level.uploadScratch.address); }

}  // namespace dev
