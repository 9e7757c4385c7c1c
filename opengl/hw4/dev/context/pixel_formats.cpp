/*
 * Builds pixel format records on request from small tables of colour and depth layouts, and keeps
 * nothing between calls. Both entry points run one routine, which counts the formats, checks the
 * index, and writes a record when the caller gives one. The library's own formats pair the
 * display's colour layout with the depth layouts that the depth setting lets through. In the
 * merged numbering the floating-point formats follow the last of the display's.
 */
#include "opengl/hw4/dev/context/pixel_formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "opengl/hw4/dev/kernel/settings.h"
#include "platform/display.h"

namespace dev {
namespace {

struct ColorLayout {
  u8 bits;
  ChannelLayout channels[4];
  FormatId format;
  bool isFloat;
};

constexpr ColorLayout COLOR_16{16, {{5, 11}, {6, 5}, {5, 0}, {0, 0}}, FormatId::RGB565, false};
constexpr ColorLayout COLOR_32{32, {{8, 16}, {8, 8}, {8, 0}, {8, 24}}, FormatId::RGBA8888, false};
constexpr ColorLayout FLOAT_COLORS[] = {
    {128, {{32, 64}, {32, 32}, {32, 0}, {32, 96}}, FormatId::RGBA32F, true},
    {64, {{16, 32}, {16, 16}, {16, 0}, {16, 48}}, FormatId::RGBA16F, true},
};

struct DepthLayout {
  u8 depthBits, stencilBits;
};
constexpr DepthLayout DEPTHS[] = {{0, 0}, {16, 0}, {24, 8}};

// Two colours by three depths make 6. These ignore the depth setting and are single buffered, so
// neither doubles or thins out the count.
constexpr u32 FLOAT_FORMAT_COUNT = std::size(FLOAT_COLORS) * std::size(DEPTHS);
constexpr u32 BUFFERINGS = 2;  // single, then double
constexpr u8 ACCUMULATION_CHANNEL_BITS = 16;

PixelFormatRecord makeRecord(const ColorLayout& color, DepthLayout depth, bool doubleBuffered) {
  PixelFormatRecord record{.layerSwitches = {1, 1, 1, 0}};
  WindowPixelFormat& window = record.window;
  window.size = sizeof(window);
  window.version = 1;
  window.flags = WindowPixelFormat::DRIVER_FORMAT | WindowPixelFormat::SUPPORTS_OPENGL;
  // A floating-point format is not offered for drawing to a window.
  if (!color.isFloat) window.flags |= WindowPixelFormat::DRAW_TO_WINDOW;
  window.pixelType = color.isFloat ? WindowPixelFormat::TYPE_FLOAT : WindowPixelFormat::TYPE_RGBA;
  window.colorBits = record.colorBits = color.bits;
  std::copy_n(color.channels, 4, window.channels);
  std::copy_n(color.channels, 4, record.channels);
  window.depthBits = depth.depthBits;
  window.stencilBits = depth.stencilBits;

  record.buffers = PixelFormatRecord::FRONT_BUFFER | (depth.depthBits ? PixelFormatRecord::DEPTH_BUFFER : 0);
  if (doubleBuffered) {
    window.flags |= WindowPixelFormat::DOUBLE_BUFFERED;
    window.accumulationBits = 4 * ACCUMULATION_CHANNEL_BITS;
    std::fill_n(window.accumulationChannelBits, 4, ACCUMULATION_CHANNEL_BITS);
    record.buffers |= PixelFormatRecord::BACK_BUFFER;
  }
  record.hasStencil = depth.stencilBits != 0;
  record.colorFormat = color.format;
  // A format without a depth buffer names the one that goes with its colour size.
  const bool isShallow = (depth.depthBits ? depth.depthBits : color.bits) == 16;
  // With no depth bits, 16-bit colour picks DEPTH16, while 32, 64 and 128 bits pick DEPTH24.
  record.depthFormat = isShallow ? FormatId::DEPTH16 : FormatId::DEPTH24;
  record.secondDepthFormat = isShallow ? FormatId::DEPTH16_SECOND : FormatId::DEPTH24_SECOND;
  return record;
}

// Takes the record by value, so that dropping the driver flags alters only this copy. A negative
// size copies nothing, and one larger than the record copies just the record.
void copyOut(PixelFormatRecord record, i32 size, PixelFormatRecord* out) {
  if (size == sizeof(WindowPixelFormat)) record.window.flags &= ~WindowPixelFormat::DRIVER_FLAGS;
  std::memcpy(static_cast<void*>(out), &record, std::clamp<i32>(size, 0, sizeof(record)));
}

u32 devDescribePixelFormat(void* deviceContext, i32 index, i32 size, PixelFormatRecord* out, bool ownOnly) {
  const u32 displayBits = platform::displayApi().bitsPerPixel(deviceContext);
  if (displayBits != COLOR_16.bits && displayBits != COLOR_32.bits) return 0;

  DepthLayout kept[std::size(DEPTHS)];
  const u32 wantedDepth = setting(Setting::DEPTH_BITS);
  const DepthLayout* keptEnd = std::copy_if(std::begin(DEPTHS), std::end(DEPTHS), kept, [&](DepthLayout depth) {
    // A setting of 16 keeps {0, 0} and {16, 0}. One that matches no layout still leaves the format
    // without depth.
    return wantedDepth == 0 || depth.depthBits == 0 || depth.depthBits == wantedDepth;
  });
  const u32 ownCount = static_cast<u32>(keptEnd - kept) * BUFFERINGS;
  const u32 displayCount = ownOnly ? 0 : platform::displayApi().pixelFormatCount(deviceContext);
  const u32 total = ownOnly ? ownCount : displayCount + FLOAT_FORMAT_COUNT;
  if (!out) return total;
  // Refusing an index below 1 also keeps the subtraction below from wrapping.
  if (index < 1 || static_cast<u32>(index) > total) return 0;

  // On a 32-bit display with a depth setting of 24, two layouts are kept and ownCount is 4. Index
  // 4 is row 3, which gives kept[1], {24, 8}, double buffered.
  if (const u32 row = index - 1; row < ownCount) {
    copyOut(makeRecord(displayBits == COLOR_16.bits ? COLOR_16 : COLOR_32, kept[row / BUFFERINGS], row % BUFFERINGS),
            size, out);
  } else if (row >= displayCount) {
    // With 100 display formats, index 105 is row 104 and extra 4: FLOAT_COLORS[1] with DEPTHS[1],
    // 64-bit colour and 16-bit depth.
    const u32 extra = row - displayCount;
    copyOut(makeRecord(FLOAT_COLORS[extra / std::size(DEPTHS)], DEPTHS[extra % std::size(DEPTHS)], false), size, out);
  } else {
    return 0;
  }
  return total;
}

}  // namespace

u32 devDescribePixelFormatOwn(void*, void* deviceContext, i32 index, i32 size, PixelFormatRecord* out) {
  return devDescribePixelFormat(deviceContext, index, size, out, true);
}

u32 devDescribePixelFormatMerged(void*, void* deviceContext, i32 index, i32 size, PixelFormatRecord* out) {
  return devDescribePixelFormat(deviceContext, index, size, out, false);
}

}  // namespace dev
