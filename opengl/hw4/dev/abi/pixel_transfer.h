#pragma once

#include "opengl/hw4/dev/abi/layout.h"

// What the OpenGL layer's pixel conversion routines work from.
namespace dev {

struct DevContext;

// The layer's table of pixel formats has a row of this many type codes for each format code.
constexpr u32 PIXEL_TYPE_CODES = 22;
constexpr u32 FORMAT_CODE_DEPTH = 13;  // packed by a routine of its own

struct PixelFormatInfo {
  static constexpr u8 BITMAP = 8;

  u8 unused;
  u8 pixelsPerByte;  // BITMAP when a pixel is one bit
  u8 bytesPerUnit;
};

struct PixelRect {
  ABI_FIELD(0, u32, format);
  ABI_FIELD(4, i32, width);
  ABI_FIELD(8, i32, height);
  ABI_FIELD(12, i32, pitch);  // negative for bottom-up data
  ABI_FIELD(16, u32, bytesPerPixel);
  ABI_GAP(20, 24);
  ABI_FIELD(24, u8*, address);
};

struct PixelStore {
  ABI_GAP(0, 4);
  ABI_FIELD(4, u32, imageHeight);  // 0: the image's own
  ABI_FIELD(8, u32, skipImages);
  ABI_FIELD(12, u32, rowLength);  // 0: the image's own
  ABI_FIELD(16, u32, skipRows);
  ABI_FIELD(20, u32, skipPixels);
  ABI_FIELD(24, u32, alignment);
  ABI_FIELD(28, u8, bottomUp);
};
static_assert(sizeof(PixelStore) == 32);

// Prepared by a setup routine for the convert routine; this library only hands it through.
struct ConversionOptions {
  ABI_GAP(0, 520);
};

using PixelSetupEntry = Entry<void(DevContext&, const PixelRect& destination, const PixelRect& source)>;
using PixelConvertEntry =
    Entry<void(DevContext&, const PixelRect& destination, const PixelRect& source, ConversionOptions&, u32 flags)>;

}  // namespace dev
