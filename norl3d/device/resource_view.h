#pragma once

#include <array>
#include <optional>

#include "norl3d/core/surface_format.h"
#include "norl3d/device/resource.h"

namespace norl3d {

constexpr u32 ALL_CUBE_FACES = 0x3F;
constexpr u32 CONSTANT_VECTOR_BYTES = 16;

// The part of a surface that a view shows. The last mip level and slice are included.
struct SurfaceRange {
  u32 width = 0;
  u32 height = 1;
  u32 firstMip = 0;
  u32 lastMip = 0;
  u32 firstSlice = 0;
  u32 lastSlice = 0;
  u32 faceMask = ALL_CUBE_FACES;  // cube textures
  // Two-dimensional textures: show every other line, starting with the second; the origin inside a tile.
  u32 skipsLines = 0;
  u32 startsOnOddLine = 0;
  u32 xOffset = 0;
  u32 yOffset = 0;
};

// The part of a buffer that a view shows.
struct BufferRange {
  u32 offset = 0;  // in bytes
  u32 elementCount = 0;
  u32 elementStride = 0;  // typed buffers
};

// How a shader or a render target sees a resource: an element format and a range. It holds a reference on the resource.
class ResourceView : public RefObject {
 public:
  using SurfaceStateWords = std::array<u32, 6>;

  ResourceView(ResourceKind kind, SurfaceFormat format, const SurfaceRange& surface, const BufferRange& buffer,
               Resource* resource)
      : resource_(resource), kind_(kind), format_(format), surface_(surface), buffer_(buffer) {}

  Resource* resource() const { return resource_.get(); }
  ResourceKind kind() const { return kind_; }
  SurfaceFormat format() const { return format_; }
  u32 bitsPerElement() const { return norl3d::bitsPerElement(format_); }
  const SurfaceRange& surface() const { return surface_; }
  const BufferRange& buffer() const { return buffer_; }

  // Moves a buffer view to other data; its next bind emits it again.
  void retarget(Resource* resource, const BufferRange& range);

  // Kept by the rendering context.
  bool changed = false;
  bool bound = false;
  // Platform 8 builds the surface state once, at registration: as a shader sees it, and as a render target.
  std::optional<SurfaceStateWords> hwState;
  std::optional<SurfaceStateWords> hwStateAlt;

 private:
  RefPtr<Resource> resource_;
  ResourceKind kind_;
  SurfaceFormat format_;
  SurfaceRange surface_;
  BufferRange buffer_;
};

// A view of one of the surface kinds. Here and below the resource may be null, and an unknown format is STATUS_INVALID.
Status createSurfaceView(ResourceKind kind, SurfaceFormat format, SurfaceRange range, Resource* resource,
                         RefPtr<ResourceView>& out);
Status createBufferView(SurfaceFormat format, u32 offset, u32 elementCount, Resource* resource,
                        RefPtr<ResourceView>& out);
// Its elements are constant vectors.
Status createConstantBufferView(u32 offset, u32 elementCount, Resource* resource, RefPtr<ResourceView>& out);
Status createTypedBufferView(u32 elementStride, u32 offset, u32 elementCount, Resource* resource,
                             RefPtr<ResourceView>& out);

}  // namespace norl3d
