/*
 * Fixes the numbers and byte layouts by which pixel formats are exchanged with the OpenGL layer
 * and the window system. A PixelFormatRecord begins with the window system's 40-byte record and
 * adds this driver's own buffer masks, channel layouts and format ids. Code that knows only the
 * window system's record can therefore read the front of the larger one.
 */
#pragma once

#include "opengl/hw4/dev/abi/layout.h"

namespace dev {

// The formats of buffers and texture images, as the OpenGL layer numbers them in its pixel tables.
enum class FormatId : u32 {
  INTENSITY8 = 147,
  LUMINANCE8,
  ALPHA8,
  LUMINANCE8_ALPHA8,
  RGB565,
  RGBA4444,
  RGBA5551,
  RGB888,
  RGBA8888 = 156,
  SLUMINANCE8 = 160,
  SLUMINANCE8_ALPHA8,
  SRGB8,
  SRGB8_ALPHA8 = 164,
  // Counts on from 164, so this is 165 and DEPTH24_SECOND is 190; an insertion in between
  // renumbers every later format.
  LUMINANCE32F,
  INTENSITY32F,
  ALPHA32F,
  LUMINANCE_ALPHA32F,
  RGB32F,
  RGBA32F,
  LUMINANCE16F,
  INTENSITY16F,
  ALPHA16F,
  LUMINANCE_ALPHA16F,
  RGB16F,
  RGBA16F,
  RGB_DXT1,
  RGBA_DXT1,
  RGBA_DXT3,
  RGBA_DXT5,
  RGB_FXT1,
  RGBA_FXT1,
  SRGB_DXT1,
  SRGB_ALPHA_DXT1,
  SRGB_ALPHA_DXT3,
  SRGB_ALPHA_DXT5,
  DEPTH16,
  DEPTH24,
  DEPTH16_SECOND,
  DEPTH24_SECOND,
};

struct ChannelLayout {
  u8 bits, shift;
};

// The window system's own description of a pixel format.
struct WindowPixelFormat {
  static constexpr u32 DOUBLE_BUFFERED = 0x1;
  static constexpr u32 DRAW_TO_WINDOW = 0x4;
  static constexpr u32 SUPPORTS_OPENGL = 0x20;
  static constexpr u32 DRIVER_FORMAT = 0x00100000;
  // Covers bits 20 to 27, DRIVER_FORMAT's bit 20 among them.
  static constexpr u32 DRIVER_FLAGS = 0x0FF00000;  // hidden from a caller that knows only this record
  static constexpr u8 TYPE_RGBA = 0;
  static constexpr u8 TYPE_FLOAT = 3;

  ABI_FIELD(0, u16, size);
  ABI_FIELD(2, u16, version);
  ABI_FIELD(4, u32, flags);
  ABI_FIELD(8, u8, pixelType);
  ABI_FIELD(9, u8, colorBits);
  // Four pairs of two bytes fill offsets 10 to 17.
  ABI_ARRAY(10, ChannelLayout, channels, 4);
  ABI_FIELD(18, u8, accumulationBits);
  ABI_ARRAY(19, u8, accumulationChannelBits, 4);
  ABI_FIELD(23, u8, depthBits);
  ABI_FIELD(24, u8, stencilBits);
  // Pads the record to 40 bytes; PixelFormatRecord's offsets rely on that size.
  ABI_GAP(25, 40);
};

struct PixelFormatRecord {
  static constexpr u32 FRONT_BUFFER = 0x1;
  static constexpr u32 BACK_BUFFER = 0x2;
  static constexpr u32 DEPTH_BUFFER = 0x800;

  ABI_FIELD(0, WindowPixelFormat, window);
  ABI_GAP(40, 48);
  ABI_ARRAY(48, u8, layerSwitches, 4);
  ABI_FIELD(52, u32, buffers);
  ABI_FIELD(56, u8, hasStencil);
  ABI_FIELD(57, u8, colorBits);
  ABI_ARRAY(58, ChannelLayout, channels, 4);
  ABI_GAP(66, 68);
  ABI_FIELD(68, FormatId, colorFormat);
  ABI_FIELD(72, FormatId, depthFormat);
  ABI_FIELD(76, FormatId, secondDepthFormat);
};
// The offset checks can't see bytes added after secondDepthFormat, which ends at 76 + 4 = 80.
static_assert(sizeof(PixelFormatRecord) == 80);

}  // namespace dev
