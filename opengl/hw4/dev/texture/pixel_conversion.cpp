/*
 * Describes the application's pixels as rectangles and hands them, with the stored ones, to the
 * OpenGL layer's converters. ClientPixels copies a pixel-store state, fills in its missing sizes
 * and puts the copy in force until it is destroyed. Both directions get the address and pitch of a
 * slice from sliceRect(), then run a setup call before convertPixels(), with the target rectangle
 * ahead of the source.
 */
#include "opengl/hw4/dev/texture/pixel_conversion.h"

#include "norl3d/mlib/arithmetic.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

ClientPixels::ClientPixels(DevContext& context, const PixelStore& store, u32 formatCode, u32 typeCode,
                           const void* pixels, i32 width, i32 height)
    : context_(context),
      store_(store),
      formatCode_(formatCode),
      format_(context.gl.pixelFormatIndexes[formatCode * PIXEL_TYPE_CODES + typeCode]),
      pixels_(static_cast<u8*>(const_cast<void*>(pixels))) {
  // Zero means that the state gives no size, so the image's own stands in. Only the copy changes.
  if (store_.rowLength == 0) store_.rowLength = width;
  if (store_.imageHeight == 0) store_.imageHeight = height;
  context_.gl.pixelStore = &store_;
}

// Nothing earlier is restored, so two of these must not overlap in one context.
ClientPixels::~ClientPixels() { context_.gl.pixelStore = nullptr; }

void ClientPixels::skip(u32 columns, u32 rows, u32 slices) {
  // Adds to the skips that the state already asks for.
  store_.skipPixels += columns;
  store_.skipRows += rows;
  store_.skipImages += slices;
}

PixelRect ClientPixels::sliceRect(const PixelRect& stored, u32 slice) const {
  const PixelFormatInfo& info = context_.gl.pixelFormats[format_];
  const u64 bitsPerPixel = info.pixelsPerByte == PixelFormatInfo::BITMAP ? 1 : 8 * info.bytesPerUnit;
  // Five 3-byte pixels make 15 bytes, and an alignment of 4 gives a pitch of 16. A bitmap row of
  // 10 pixels rounds up to 2 bytes.
  const u64 rowBytes = norl3d::divideRoundingUp(store_.rowLength * bitsPerPixel, 8);
  const u64 pitch = rowBytes + norl3d::paddingTo(rowBytes, store_.alignment);
  // With an image height of 8 and 2 skipped rows, slice 1 starts at row 10. Widening to 64 bits
  // first keeps large images from wrapping.
  const u64 firstRow = (u64{store_.skipImages} + slice) * store_.imageHeight + store_.skipRows;
  return {.format = format_,
          .width = stored.width,
          .height = stored.height,
          .pitch = static_cast<i32>(store_.bottomUp == 1 ? -pitch : pitch),
          .bytesPerPixel = info.bytesPerUnit,
          .address = pixels_ + firstRow * pitch + store_.skipPixels * bitsPerPixel / 8};
}

void ClientPixels::unpackInto(const PixelRect& stored, u32 slice) const {
  GlContext& gl = context_.gl;
  const PixelRect source = sliceRect(stored, slice);
  gl.setupUnpack(context_, stored, source);
  gl.convertPixels(context_, stored, source, gl.conversionOptions, 0);
}

void ClientPixels::packFrom(const PixelRect& stored, u32 slice) const {
  GlContext& gl = context_.gl;
  // The application's memory is the target this time, and depth values need a setup call of their
  // own.
  const PixelRect destination = sliceRect(stored, slice);
  (formatCode_ == FORMAT_CODE_DEPTH ? gl.setupDepthPack : gl.setupPack)(context_, destination, stored);
  gl.convertPixels(context_, destination, stored, gl.conversionOptions, 0);
}

const PixelStore& unpackState(const DevContext& context) {
  return context.gl.pixelStore ? *context.gl.pixelStore : context.gl.unpack;
}

PixelRect storedRect(const DevContext& context, FormatId format, i32 width, i32 height, u32 pitch, u8* address) {
  return {.format = norl3d::valueOf(format),
          .width = width,
          .height = height,
          .pitch = static_cast<i32>(pitch),
          .bytesPerPixel = context.gl.bytesPerUnit(format),
          .address = address};
}

}  // namespace dev
