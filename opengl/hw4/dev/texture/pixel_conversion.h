#pragma once

#include "opengl/hw4/dev/abi/pixel_format.h"
#include "opengl/hw4/dev/abi/pixel_transfer.h"

namespace dev {

// Pixels in the application's memory, as a pixel-store state lays them out, and the OpenGL layer's conversion from and
// to them. The state is in force in the context for as long as this lives.
class ClientPixels {
 public:
  // The width and height are those of the application's whole image, and stand in where the state gives none.
  ClientPixels(DevContext& context, const PixelStore& store, u32 formatCode, u32 typeCode, const void* pixels,
               i32 width, i32 height);
  ~ClientPixels();
  ClientPixels(const ClientPixels&) = delete;
  ClientPixels& operator=(const ClientPixels&) = delete;

  // Leaves out the image's first columns, rows and slices.
  void skip(u32 columns, u32 rows, u32 slices);

  // Both convert as many pixels of one slice as the stored rectangle has.
  void unpackInto(const PixelRect& stored, u32 slice = 0) const;
  void packFrom(const PixelRect& stored, u32 slice = 0) const;

 private:
  PixelRect sliceRect(const PixelRect& stored, u32 slice) const;

  DevContext& context_;
  PixelStore store_;
  u32 formatCode_;
  u32 format_;
  u8* pixels_;
};

// The state for pixels that come in: the one that the OpenGL layer has put in force, or else the application's.
const PixelStore& unpackState(const DevContext& context);

PixelRect storedRect(const DevContext& context, FormatId format, i32 width, i32 height, u32 pitch, u8* address);

}  // namespace dev
