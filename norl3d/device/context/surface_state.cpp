/*
 * Packs a resource view into the six words of a surface entry, one bit field at a time.
 * describeView writes type, format and extent from the view alone, and describeMemory adds
 * address, tiling and pitch from the resource behind it; the two write separate fields. Several
 * fields are written only for some kinds of view, so words that are used again keep old bits there
 * unless they are cleared first. Buffers, arrays, volumes and cubes share the same extent fields
 * but encode them differently.
 */
#include "norl3d/device/context/surface_state.h"

#include "norl3d/core/format_caps.h"
#include "norl3d/device/resource_view.h"

namespace norl3d {
namespace {

using Words = std::array<u32, 6>;

// Arrays of one- and two-dimensional textures have fewer slices than a volume.
constexpr Field FIRST_ARRAY_SLICE{4, 25, 17};

// Face 0 moves from the lowest bit to the highest of six: a mask of 0b000011, faces 0 and 1, comes
// out as 0b110000.
u32 reversedFaces(u32 faceMask) {
  u32 reversed = 0;
  for (u32 face = 0; face < surface::CUBE_FACES.width(); ++face) reversed = reversed << 1 | (faceMask >> face & 1);
  return reversed;
}

// Both sizes must be at least 1, since 0 less one wraps around to 0xFFFFFFFF.
void setExtent(Words& words, u32 width, u32 height) {
  surface::WIDTH.set(words, width - 1);
  surface::HEIGHT.set(words, height - 1);
}

void setSampledLevels(Words& words, const SurfaceRange& range) {
  // The difference is already the count less one: levels 2 to 5 are four levels and store 3.
  surface::MIP_COUNT.set(words, range.lastMip - range.firstMip);
  surface::FIRST_MIP.set(words, range.firstMip);
}

void describeSlices(Words& words, ResourceKind kind, const SurfaceRange& range, bool renderTarget) {
  const bool volume = kind == ResourceKind::VOLUME_TEXTURE;
  // A volume stores its last slice counted from zero, an array the number of slices in the view
  // less one. Slices 4 to 6 therefore give 6 for a volume and 2 for an array.
  const u32 depth = volume ? range.lastSlice : range.lastSlice - range.firstSlice;
  setExtent(words, range.width, kind == ResourceKind::SURFACE ? 1 : range.height);
  (volume ? surface::FIRST_SLICE : FIRST_ARRAY_SLICE).set(words, range.firstSlice);
  surface::DEPTH.set(words, depth);
  if (kind == ResourceKind::TEXTURE) {
    surface::SKIPS_LINES.set(words, range.skipsLines);
    surface::STARTS_ON_ODD_LINE.set(words, range.startsOnOddLine);
  }
  if (renderTarget) {
    // The level goes in as it is, not less one: drawing to level 3 stores 3. FIRST_MIP is left
    // alone for a target.
    surface::MIP_COUNT.set(words, range.firstMip);
    surface::TARGET_SLICES.set(words, depth);
  } else {
    setSampledLevels(words, range);
  }
}

u32 pitchField(const ResourceView& view) {
  switch (view.kind()) {
    case ResourceKind::CONSTANT_BUFFER:
    // An element of 16 bytes is stored as 15.
    case ResourceKind::BUFFER: return bytesPerElement(view.format()) - 1;
    case ResourceKind::RAW_BUFFER: return bytesPerElement(view.format());
    case ResourceKind::TYPED_BUFFER: return view.buffer().elementStride;
    default: return view.resource()->layout().pitch - 1;
  }
}

// A stream-output view only names its buffer; the geometry stage writes through surfaces made for the purpose.
bool hasExtent(ResourceKind kind) {
  return (isSurfaceKind(kind) || isBufferKind(kind)) && kind != ResourceKind::STREAM_OUTPUT_BUFFER;
}

}  // namespace

SurfaceFormat renderTargetFormat(SurfaceFormat format) {
  using enum SurfaceFormat;
  switch (format) {
    case BGRX8_UNORM: return BGRA8_UNORM;
    case BGRX8_SRGB: return BGRA8_SRGB;
    case RGBX8_UNORM: return RGBA8_UNORM;
    case RGBX8_SRGB: return RGBA8_SRGB;
    default: return format;
  }
}

void SurfaceState::setSurfaceWriteMask(ColorWriteMask mask) {
  // The chip's bits forbid writing, hence the negations; zeroed words let all four channels
  // through.
  surface::NO_RED_WRITE.set(words, !mask.red);
  surface::NO_GREEN_WRITE.set(words, !mask.green);
  surface::NO_BLUE_WRITE.set(words, !mask.blue);
  surface::NO_ALPHA_WRITE.set(words, !mask.alpha);
}

void SurfaceState::setSurfaceSize(u32 width, u32 height, u32 levelCount, u32 firstSlice) {
  setExtent(words, width, height);
  surface::MIP_COUNT.set(words, levelCount - 1);
  surface::FIRST_SLICE.set(words, firstSlice);
}

// The last element's number is spread over the three extents.
void SurfaceState::setElementCount(u32 count) {
  constexpr Field IN_WIDTH{0, 6, 0}, IN_HEIGHT{0, 19, 7}, IN_DEPTH{0, 26, 20};
  // For 1000 elements the last number is 999, or 7 * 128 + 103: the width gets 103, the height 7
  // and the depth 0. A count of 0 would wrap, and bits above the 27 that the three fields hold are
  // dropped.
  surface::WIDTH.set(words, IN_WIDTH.decode(count - 1));
  surface::HEIGHT.set(words, IN_HEIGHT.decode(count - 1));
  surface::DEPTH.set(words, IN_DEPTH.decode(count - 1));
}

void SurfaceState::describeView(const ResourceView& view, bool renderTarget) {
  const ResourceKind kind = view.kind();
  const SurfaceRange& range = view.surface();
  setSurfaceType(surfaceTypeOf(kind));
  surface::FORMAT.set(words, hardwareFormatCode(renderTarget ? renderTargetFormat(view.format()) : view.format()));
  // Stream-output views and kinds that are neither surface nor buffer end here, with only a type
  // and a format.
  if (!hasExtent(kind)) return;

  if (isBufferKind(kind)) {
    setElementCount(view.buffer().elementCount);
  } else if (kind != ResourceKind::CUBE_TEXTURE) {
    describeSlices(words, kind, range, renderTarget);
  } else if (!renderTarget) {
    setExtent(words, range.width, range.height);
    setSampledLevels(words, range);
    // Only a sampled cube carries a face mask; a cube that is drawn to names its face through
    // FIRST_SLICE instead.
    surface::CUBE_FACES.set(words, reversedFaces(range.faceMask));
  } else {
    // A face of a cube is drawn into as the slice that the view starts at, at the view's first level.
    setExtent(words, range.width, range.height);
    surface::MIP_COUNT.set(words, range.firstMip);
    surface::FIRST_SLICE.set(words, range.firstSlice);
  }
}

void SurfaceState::describeMemory(const ResourceView& view) {
  const Resource& resource = *view.resource();
  // Only these buffer views add their offset to the address. Textures start at the resource's base
  // and select level and slice through fields.
  const bool startsInside = isBufferKind(view.kind()) && hasExtent(view.kind());
  surface::ADDRESS.set(words, resource.gpuAddress() + (startsInside ? view.buffer().offset : 0));
  surface::TILED.set(words, resource.isTiled());
  if (resource.isTiled()) surface::TILE_WALK_Y.set(words, resource.layout().tiling == Tiling::TILED_Y);
  if (hasExtent(view.kind())) surface::PITCH.set(words, pitchField(view));
  if (view.kind() != ResourceKind::TEXTURE) return;

  surface::MIP_LAYOUT.set(words, resource.layout().textureFlag);
  // The offsets within a tile apply to tiled textures alone; for linear ones the fields stay as
  // they were.
  if (resource.isTiled()) {
    surface::X_OFFSET.set(words, view.surface().xOffset);
    surface::Y_OFFSET.set(words, view.surface().yOffset);
  }
}

}  // namespace norl3d
