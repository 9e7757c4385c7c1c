/*
 * Moves texels between the application's memory and a texture level, in whichever memory the
 * level's data points to at the time. A write first asks the storage code for memory that the CPU
 * may write, then copies within an access to the level. The image and subimage calls convert
 * between the application's pixel format and the level's, while the load and read calls copy bytes
 * in the level's own format. Border texels are skipped in the application's image, since a level
 * has no place for them.
 */
#include "opengl/hw4/dev/texture/texture_transfer.h"

#include "norl3d/mlib/arithmetic.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/texture/level_data.h"
#include "opengl/hw4/dev/texture/pixel_conversion.h"
#include "opengl/hw4/dev/texture/texture_formats.h"
#include "opengl/hw4/dev/texture/texture_storage.h"

namespace dev {

using namespace norl3d;

namespace {

// Counted in texels from the level's first texel inside the border, so a start may be negative
// until clipToLevel has run.
struct Region {
  i32 x, y, z;
  Extent extent;
};

// How far a border reaches into the application's image along each axis.
struct Border {
  // With a width of 1 these are 1, 0, 0 for a one-dimensional texture, 1, 1, 1 for a volume and 1,
  // 1, 0 for other targets.
  i32 columns, rows, slices;

  Border(const TextureObject& texture, i32 width)
      : columns(width),
        rows(texture.target == TextureTarget::ONE_D ? 0 : width),
        slices(texture.target == TextureTarget::VOLUME ? width : 0) {}
};

// The level becomes undefined. Its place in the storage is the texture's, and stays.
void failForLackOfMemory(DevContext& context, TextureFace& face, u32 index) {
  // The scratch goes first, because the assignment resets what it doesn't name, data included. The
  // storage layout is carried over by name.
  TextureLevel& level = *face.levels[index];
  devFreeUploadScratch(level);
  level = {.index = index,
           .internalFormat = GL_ONE_COMPONENT,
           .format = context.gl.defaultTextureFormat,
           .storage = level.storage};
  face.residentMask &= ~(1u << index);
  devRecordGlError(context, GL_OUT_OF_MEMORY);
}

// False when there is nothing to write, or nowhere. A level refused as one that has no room in the storage stays
// without texels.
bool prepareForWriting(DevContext& context, TextureObject& texture, TextureFace& face, u32 index,
                       const Extent& extent) {
  // An empty region records no error and leaves the level as it was.
  if (extent.isEmpty()) return false;
  switch (devPrepareLevelForUpload(context, texture, face, index, extent)) {
    case GL_NO_ERROR: return true;
    case GL_OUT_OF_MEMORY: failForLackOfMemory(context, face, index); return false;
    default: devRecordGlError(context, GL_INVALID_OPERATION); return false;
  }
}

// Each slice has an access of its own, so that a lost one costs little. One that cannot be had ends the transfer.
template <class Work>
void forEachSlice(DevContext& context, TextureObject& texture, TextureLevel& level, i32 sliceCount, Work work) {
  // The work must look up level.data itself, inside the access, as regionSlice does.
  for (i32 slice = 0; slice < sliceCount; ++slice) {
    if (!devAccessLevel(context, texture, level, [&] { work(slice); })) return;
  }
}

// The conversion routines count a compressed image's pitch by texel rows.
PixelRect regionSlice(const DevContext& context, const TextureLevel& level, const Region& region, i32 slice) {
  const FormatId format = level.format->formatId;
  // With blocks 4 rows high and a row pitch of 64 bytes, a texel row counts as 16. A region at y =
  // 8 then starts 128 bytes in, which is two rows of blocks.
  const u32 pitch = level.data->rowPitch / blockSizeOf(*level.format).height;
  u8* first =
      level.data->slice(region.z + slice) + region.y * std::size_t{pitch} + region.x * context.gl.bytesPerUnit(format);
  return storedRect(context, format, region.extent.width, region.extent.height, pitch, first);
}

void convertInto(DevContext& context, TextureObject& texture, TextureLevel& level, const Region& region,
                 const ClientPixels& source) {
  forEachSlice(context, texture, level, region.extent.depth, [&](i32 slice) {
    source.unpackInto(regionSlice(context, level, region, slice), slice);
    devFillUploadScratch(level);
  });
}

// Cuts off what lies in the border, at either end of each axis.
void clipToLevel(Region& region, const TextureLevel& level, ClientPixels& source) {
  // For a level 4 wide with a border of 1, a start of -1 and a length of 6 become 0 and 4, and one
  // source texel is skipped. A region wholly in the border ends with a length of zero or less,
  // which prepareForWriting turns away.
  const auto clip = [](i32& start, i32& length, i32 size) {
    const i32 skipped = std::max(-start, 0);
    start += skipped;
    length = std::min(length - skipped, size - start);
    return skipped;
  };
  const Extent size = extentOf(level);
  source.skip(clip(region.x, region.extent.width, size.width), clip(region.y, region.extent.height, size.height),
              clip(region.z, region.extent.depth, size.depth));
}

void devCopyBlocks(DevContext& context, TextureObject& texture, TextureLevel& level, const Region& region,
                   const u8* data) {
  // Offsets and sizes become whole blocks. With 4 by 4 blocks and 2 bytes per unit, a region at x
  // = 4, y = 8 of 10 by 6 texels starts at byte 8 of block row 2 and takes 2 rows of 24 bytes. The
  // source is packed without gaps, so its slices lie 48 bytes apart.
  const BlockSize block = blockSizeOf(*level.format);
  const u32 unitBytes = context.gl.bytesPerUnit(level.format->formatId);
  const u32 firstByte = alignUp<u32>(region.x, block.width) * unitBytes;
  const u32 rowBytes = alignUp<u32>(region.extent.width, block.width) * unitBytes;
  const u32 firstRow = divideRoundingUp<u32>(region.y, block.height);
  const u32 rowCount = divideRoundingUp<u32>(region.extent.height, block.height);

  // One access covers all slices here, unlike the conversions.
  devAccessLevel(context, texture, level, [&] {
    const ImageLayout& image = *level.data;
    for (i32 slice = 0; slice < region.extent.depth; ++slice) {
      u8* first = image.slice(region.z + slice) + std::size_t{firstRow} * image.rowPitch + firstByte;
      copyRows(first, image.rowPitch, data + std::size_t{rowBytes} * rowCount * slice, rowBytes, rowBytes, rowCount);
    }
    devFillUploadScratch(level);
  });
}

}  // namespace

// The level's record must hold the new size before the call. The width, height and depth passed in
// count the border; the record's don't.
void devTexImage(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, u32, i32 width, i32 height,
                 i32 depth, i32 borderWidth, u32 formatCode, u32 typeCode, const void* pixels) {
  ClientPixels source(context, unpackState(context), formatCode, typeCode, pixels, width, height);
  TextureLevel& level = *face.levels[index];
  // Once released, the level has no data, so preparing it doesn't save or wait for its old texels.
  devReleaseLevel(context, texture, face, index);
  if (Extent{width, height, depth}.isEmpty()) return;
  // Null pixels are tested after preparing, so the level still gets memory, with its contents
  // unset.
  if (!prepareForWriting(context, texture, face, index, extentOf(level)) || !pixels) return;

  const Border border(texture, borderWidth);
  source.skip(border.columns, border.rows, border.slices);
  convertInto(context, texture, level, {.extent = extentOf(level)}, source);
}

void devTexSubImage(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 x, i32 y, i32 z,
                    i32 width, i32 height, i32 depth, u32 formatCode, u32 typeCode, const void* pixels) {
  ClientPixels source(context, unpackState(context), formatCode, typeCode, pixels, width, height);
  TextureLevel& level = *face.levels[index];
  Region region{x, y, z, {width, height, depth}};
  if (level.border != 0) clipToLevel(region, level, source);
  // Null pixels are tested first here: preparing for a write of the whole level may give up its
  // present texels.
  if (pixels && prepareForWriting(context, texture, face, index, region.extent))
    convertInto(context, texture, level, region, source);
}

void devGetTexImage(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, u32 formatCode,
                    u32 typeCode, void* pixels) {
  TextureLevel& level = *face.levels[index];
  const Region whole{.extent = extentOf(level)};
  const Border border(texture, level.border);
  // The application's image has the border at both ends: a level 4 wide with a border of 1 is laid
  // out in rows of 6, and the skip below leads to the first texel inside it.
  ClientPixels destination(context, context.gl.pack, formatCode, typeCode, pixels,
                           whole.extent.width + 2 * border.columns, whole.extent.height + 2 * border.rows);
  if (!level.data) return;
  destination.skip(border.columns, border.rows, border.slices);
  forEachSlice(context, texture, level, whole.extent.depth,
               [&](i32 slice) { destination.packFrom(regionSlice(context, level, whole, slice), slice); });
}

void devLoadTexLevel(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 width, i32 height,
                     i32 depth, const void* data) {
  // Without texels the level passes the null data test in devLoadTexSubLevel, so null data still
  // gets it memory.
  devReleaseLevel(context, texture, face, index);
  devLoadTexSubLevel(context, texture, face, index, 0, 0, 0, width, height, depth, data);
}

void devLoadTexSubLevel(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, i32 x, i32 y, i32 z,
                        i32 width, i32 height, i32 depth, const void* data) {
  const Region region{x, y, z, {width, height, depth}};
  if (!data && face.levels[index]->data) return;  // preparing would give up the texels that are there
  // With null data, this gives memory to a level that has none and copies nothing.
  if (prepareForWriting(context, texture, face, index, region.extent) && data) {
    devCopyBlocks(context, texture, *face.levels[index], region, static_cast<const u8*>(data));
  }
}

void devReadTexLevel(DevContext& context, TextureObject& texture, TextureFace& face, u32 index, void* data) {
  // The level is looked up after this call, so that the read sees the record and data as the call
  // leaves them.
  context.gl.procs.completeTextureLevels(context, texture, texture.baseLevel, index);
  TextureLevel& level = *face.levels[index];
  if (!level.data) return;
  // The destination has no padding and must hold rowBytes * rowCount * depth bytes. With 16 units
  // of 4 bytes and 16 rows, slice 1 starts at byte 1024, whatever the level's own row pitch.
  const u32 rowBytes = level.unitsPerRow * context.gl.bytesPerUnit(level.format->formatId);
  forEachSlice(context, texture, level, level.depth, [&](i32 slice) {
    u8* first = static_cast<u8*>(data) + std::size_t{rowBytes} * level.rowCount * slice;
    copyRows(first, rowBytes, level.data->slice(slice), level.data->rowPitch, rowBytes, level.rowCount);
  });
}

}  // namespace dev
