#pragma once

#include "norl3d/core/ref_object.h"
#include "norl3d/core/resource_kind.h"
#include "norl3d/core/status.h"

namespace norl3d {

class MappableBuffer;

// How a resource was last bound. Reading what the chip has just written needs a cache flush in between.
enum class ResourceAccess : u32 { NONE = 0, READ = 1, WRITTEN = 2 };

// The memory layout of a resource of one of the surface kinds.
struct SurfaceLayout {
  u32 pitch = 0;  // bytes per row
  Tiling tiling = Tiling::LINEAR;
  u32 width = 0;
  u32 height = 1;
  u32 mipLevels = 1;
  u32 depth = 1;
  u32 textureFlag = 0;  // 0 or 1: which of the chip's two mip-level arrangements a two-dimensional texture has
  u32 sampleCount = 1;
  u32 sampleLayout = 0;
};

// Where stream output stands in a buffer of kind STREAM_OUTPUT_BUFFER.
struct StreamOutputPosition {
  u32 start = 0;              // the byte offset from which the counters count
  u32 stride = 0;             // of the vertices last written
  u32 capacity = 0;           // vertices that still fit
  bool startPending = false;  // the start was set and the counters are not yet cleared
};

// Describes GPU memory that somebody else owns and keeps alive. It is bound through a ResourceView.
class Resource : public RefObject {
 public:
  Resource(ResourceKind kind, u64 gpuAddress, u32 sizeBytes)
      : gpuAddress_(gpuAddress), kind_(kind), sizeBytes_(sizeBytes) {}
  Resource(ResourceKind kind, u64 gpuAddress, const SurfaceLayout& layout)
      : gpuAddress_(gpuAddress), kind_(kind), layout_(layout) {}

  ResourceKind kind() const { return kind_; }
  u64 gpuAddress() const { return gpuAddress_; }
  u32 sizeBytes() const { return sizeBytes_; }  // buffers only
  const SurfaceLayout& layout() const { return layout_; }
  bool isTiled() const { return layout_.tiling != Tiling::LINEAR; }

  // Null unless the device allocated the memory itself.
  virtual MappableBuffer* asMappable() { return nullptr; }

  // Kept by the rendering context. The role words hold BindingRole bits.
  ResourceAccess lastAccess = ResourceAccess::NONE;
  u32 pendingRoles = 0;  // bindings that must be emitted again because the resource changed
  u32 boundRoles = 0;
  StreamOutputPosition streamOutput;

 protected:
  u64 gpuAddress_;

 private:
  ResourceKind kind_;
  u32 sizeBytes_ = 0;
  SurfaceLayout layout_;
};

// For any of the buffer kinds.
Status createBufferResource(ResourceKind kind, u64 gpuAddress, u32 sizeBytes, RefPtr<Resource>& out);

// For any of the surface kinds. Fields of the layout that the kind does not have take their defaults.
Status createSurfaceResource(ResourceKind kind, u64 gpuAddress, SurfaceLayout layout, RefPtr<Resource>& out);

}  // namespace norl3d
