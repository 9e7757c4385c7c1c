#pragma once

#include <algorithm>
#include <memory>

#include "norl3d/device/resource.h"
#include "opengl/hw4/dev/abi/context_value_chain.h"
#include "opengl/hw4/dev/abi/drawable.h"
#include "opengl/hw4/dev/kernel/kernel_adapter.h"

// What this library hangs on the OpenGL layer's drawables and buffers.
namespace dev {

// The last fence stamps of a drawable's recent frames. Its length bounds how far the application runs ahead.
class FrameStampRing {
 public:
  // Without memory for it the ring stays empty, and swaps never wait.
  void create(u32 length) {
    stamps_ = norl3d::tryMakeArray<u32>(length);
    length_ = stamps_ ? length : 0;
  }

  u32 oldest() const { return length_ ? stamps_[index_] : 0; }

  void replaceOldest(u32 stamp) {
    if (length_ == 0) return;
    stamps_[index_] = stamp;
    index_ = (index_ + 1) % length_;
  }

  void clear() {
    std::fill_n(stamps_.get(), length_, 0);
    index_ = 0;
  }

 private:
  std::unique_ptr<u32[]> stamps_;
  u32 length_ = 0;
  u32 index_ = 0;
};

struct DrawablePrivate {
  static constexpr u32 FLUSHED_FOR_SWAP = 0x2;  // of stateBits, which a swap clears

  bool valid = false;
  FrameStampRing frameStamps;
  bool waitsForFlip = false;  // the next batch must not draw before the display has flipped
  u32 stateBits = 0;
  bool hasLinearBuffers = true;
  bool hasLinearDepth = false;
  SurfaceHandle surface = SurfaceHandle::NONE;
};

inline SurfaceHandle surfaceOf(const Drawable& drawable) {
  const DrawablePrivate* devicePrivate = drawable.framebuffer->devicePrivate;
  return devicePrivate ? devicePrivate->surface : SurfaceHandle::NONE;
}

// The memory behind a buffer. The kernel driver knows when the chip is done with a surface's buffers.
struct DrawableStorage {
  KernelMemoryRecord* memory = nullptr;
  SurfaceHandle surface = SurfaceHandle::NONE;
  bool ownsMemory = false;  // otherwise a texture does
  u32 deviceAddress = 0;
  norl3d::SurfaceLayout layout;
};

struct BufferDeviceRecord {
  std::unique_ptr<DrawableStorage> storage;
  ContextValueChain views{ContextValueChain::Kind::DRAWABLE_VIEW};
};

// This context's view of the buffer, or 0.
inline u32 bufferView(const DevContext& context, const RenderBuffer* buffer) {
  return buffer && buffer->device ? buffer->device->views.find(context) : 0;
}

}  // namespace dev
