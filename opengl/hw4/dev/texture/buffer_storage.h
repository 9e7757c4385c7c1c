#pragma once

#include "norl3d/device/resource.h"
#include "opengl/hw4/dev/kernel/kernel_allocation.h"

namespace dev {

// The kernel memory of one texture: every level, face and slice, where the kernel driver chose to put them.
class BufferStorage final : public KernelAllocation {
 public:
  // The kind is one of the three texture kinds. Null when there is no memory.
  static BufferStorage* allocate(DevContext& context, norl3d::ResourceKind kind, const TextureShape& shape,
                                 TexturePlacement& placement);

  const norl3d::SurfaceLayout& layout() const { return layout_; }

  // The CPU may have several images open at once, and the memory stays mapped until the last is closed. Closing
  // answers whether what was written stands; a mapping that is not to be trusted any more is simply abandoned.
  u8* openImage(DevContext& context);
  bool closeImage(DevContext& context, bool mappingStands);
  bool hasOpenImages() const { return openImages_ != 0; }

 private:
  bool obtainMemory(DevContext& context, norl3d::ResourceKind kind, const TextureShape& shape,
                    TexturePlacement& placement);
  void freeMemory(DevContext& context) override;

  norl3d::SurfaceLayout layout_;
  u32 openImages_ = 0;
};

}  // namespace dev
