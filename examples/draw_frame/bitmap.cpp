/*
 * Writes both headers and then the 32-bit pixels just as they lie in memory, which relies on a
 * little-endian machine.
 */
#include "examples/draw_frame/bitmap.h"

#include <fstream>
#include <stdexcept>
#include <string>

void writeBitmap(const char* path, u32 width, std::span<const u32> pixels) {
  constexpr u32 FILE_HEADER_BYTES = 14, INFO_HEADER_BYTES = 40, PIXEL_OFFSET = FILE_HEADER_BYTES + INFO_HEADER_BYTES;
  constexpr u32 ONE_PLANE_OF_32_BITS = 32 << 16 | 1;
  const auto pixelBytes = static_cast<u32>(pixels.size_bytes());
  const auto height = static_cast<u32>(pixels.size() / width);
  // The rest is zero: no compression, no resolution and no palette.
  const u32 headers[PIXEL_OFFSET / sizeof(u32)] = {
      PIXEL_OFFSET + pixelBytes, 0, PIXEL_OFFSET, INFO_HEADER_BYTES, width, height, ONE_PLANE_OF_32_BITS};

  std::ofstream file(path, std::ios::binary);
  // These 2 bytes and the 13 words of headers make up the 54 of PIXEL_OFFSET.
  file << "BM";
  file.write(reinterpret_cast<const char*>(headers), sizeof headers);
  file.write(reinterpret_cast<const char*>(pixels.data()), pixelBytes);
  // A failed open or write leaves the stream failed, so this one test covers them all.
  if (!file.flush()) throw std::runtime_error(std::string("cannot write ") + path);
}
