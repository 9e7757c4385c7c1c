#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "norl3d/device/context/api_values.h"
#include "opengl/hw4/dev/abi/drawable.h"
#include "opengl/hw4/dev/drawable/storage_lifetime.h"
#include "opengl/hw4/dev/drawable/taken_drawable.h"
#include "opengl/hw4/dev/kernel/kernel_adapter.h"

// What this library hangs on the OpenGL layer's drawables and buffers.
namespace dev {

// The last fence stamps of a context's recent frames. Its length bounds how far the application runs ahead.
class FrameStampRing {
 public:
  static constexpr u32 MAX_LENGTH = 1023;

  // A length of 0 or above MAX_LENGTH leaves the ring empty, and so does a lack of memory: swaps then never wait.
  void create(u32 length) {
    if (length == 0 || length > MAX_LENGTH) return;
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

class DrawableHold;

// The library's record of a drawable. The OpenGL layer's framebuffer record holds it, and so does each context that is
// current in the drawable, so that the window may close under a current context and the record stays until the last of
// them lets it go. Contexts of any share group, on any thread, read it and change the words that they share.
struct DrawablePrivate {
  // Written by the validation and the close, which the layer keeps apart for the process: cleared at the start of each
  // validation, and for good once the drawable has closed.
  std::atomic<bool> valid = false;
  std::atomic<bool> isClosed = false;
  // The next batch must not draw before the display has flipped: set by any context's swap, cleared by the batch of any
  // context that waits.
  std::atomic<bool> waitsForFlip = false;
  SurfaceHandle surface = SurfaceHandle::NONE;
  // The framebuffer record's, one for each context current in the drawable, and one for each storage of its buffers
  // that the kernel driver allocated for its surface.
  std::atomic<u32> holders = 1;
  // The contexts' holds, which the close marks closed. Only the calls that the layer keeps apart change the list.
  DrawableHold* firstHold = nullptr;
  // A surface that the layer closed while contexts or buffers' storage held the record: the contexts' batches still
  // name it and the kernel driver frees each buffer of it by it, so it closes with the record.
  KernelAdapter* surfaceCloser = nullptr;
  SurfaceHandle closedSurface = SurfaceHandle::NONE;

  DrawablePrivate() = default;
  DrawablePrivate(const DrawablePrivate&) = delete;
  ~DrawablePrivate();
};

// One context's hold on the record of the drawable that it is current in. Only the calls that the layer keeps apart for
// the whole process take or let go a hold; a close, on whatever thread, marks every hold on the record closed, and the
// context reads that at each step.
class DrawableHold {
 public:
  DrawableHold() = default;
  DrawableHold(const DrawableHold&) = delete;
  DrawableHold& operator=(const DrawableHold&) = delete;
  ~DrawableHold() { reset(); }

  // Lets the record held go, and holds this one, which may be null.
  void reset(DrawablePrivate* record = nullptr);

  DrawablePrivate* get() const { return record_; }
  DrawablePrivate* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

  // Whether the drawable has closed since the context took it. Every step into the drawable asks, and pays one load.
  bool hasClosed() const { return closed_.load(std::memory_order_acquire); }
  // By the close, with the layer's lock for the process held.
  static void markClosed(const DrawablePrivate& record);

  // Drops one hold; the last frees the record.
  static void letGo(DrawablePrivate* record) {
    if (record && record->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
  }

 private:
  void leave();

  DrawablePrivate* record_ = nullptr;
  DrawableHold* next_ = nullptr;  // among the holds on the record
  std::atomic<bool> closed_ = false;
};

inline SurfaceHandle surfaceOf(const Drawable& drawable) {
  const DrawablePrivate* devicePrivate = drawable.framebuffer->devicePrivate;
  return devicePrivate ? devicePrivate->surface : SurfaceHandle::NONE;
}

struct BufferDeviceRecord {
  std::unique_ptr<DrawableStorage, DrawableStorage::LetGo> storage;
  TextureImage image;  // of the texture whose image the storage is, if it is one
  // What the buffer is drawn into in, the format that it stores: UNKNOWN where the chip draws into none of that format.
  norl3d::SurfaceFormat imageFormat = norl3d::SurfaceFormat::UNKNOWN;
};

// This context's view of the buffer, or 0, from the buffer's storage. Only the calls that the OpenGL layer keeps apart
// for the whole process change the storage's views, and only they read them: a draw reads the views that its context
// keeps (DrawableViews).
inline u32 bufferView(const DevContext& context, const RenderBuffer* buffer) {
  return buffer && buffer->device && buffer->device->storage
             ? StorageLifetime::viewOf(context, *buffer->device->storage)
             : norl3d::NO_HANDLE;
}

}  // namespace dev
