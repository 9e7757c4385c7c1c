#pragma once

#include <atomic>

#include "norl3d/device/resource.h"
#include "opengl/hw4/dev/kernel/kernel_allocation.h"

namespace dev {

// The kernel memory of one texture: every level, face and slice, where the kernel driver chose to put them.
class BufferStorage final : public KernelAllocation {
 public:
  // The kind is one of the three texture kinds. Null when there is no memory.
  static BufferStorage* allocate(DevContext& context, norl3d::ResourceKind kind, const TextureShape& shape);

  const norl3d::SurfaceLayout& layout() const { return layout_; }
  // What the memory was asked for, and where the kernel driver put each image of it. A level record that the layer
  // makes anew is placed from these, since the storage outlives the records that it was made with.
  const TextureShape& shape() const { return shape_; }
  const TexturePlacement& placement() const { return placement_; }
  u32 faceCount() const { return faceCount_; }

  // The CPU may have several images open at once, and the memory stays mapped until the last is closed. Closing
  // answers whether what was written stands; a mapping that is not to be trusted any more is simply abandoned.
  u8* openImage(DevContext& context);
  bool closeImage(DevContext& context, bool mappingStands);
  bool hasOpenImages() const { return openImages_ != 0; }

  // A framebuffer object's buffer draws into an image of the memory through a view that the layer may bind until it
  // attaches the buffer anew, and batches of contexts that had the view may name the memory until the chip has run
  // them: each image's storage (DrawableStorage) holds the memory for as long as it is there. Meanwhile the memory
  // neither moves nor goes back: an upload waits for the draws before it, eviction passes over it, and the storage that
  // the texture gives up stays until the last hold goes, which may be on any thread.
  void holdForView() { viewHolds_.fetch_add(1, std::memory_order_relaxed); }
  // The last touch of the storage by the holder: a release that saw the hold may free it at once after this.
  void letGoForView() { viewHolds_.fetch_sub(1, std::memory_order_release); }
  bool isDrawnThroughViews() const { return isHeld(); }

 private:
  bool obtainMemory(DevContext& context, norl3d::ResourceKind kind, const TextureShape& shape);
  void freeMemory(DevContext& context) override;
  // Acquire: what the holder did with the memory comes before whatever frees it.
  bool isHeld() const override { return viewHolds_.load(std::memory_order_acquire) != 0; }

  norl3d::SurfaceLayout layout_;
  TextureShape shape_;
  TexturePlacement placement_;
  u32 faceCount_ = 1;
  u32 openImages_ = 0;
  std::atomic<u32> viewHolds_ = 0;
};

}  // namespace dev
