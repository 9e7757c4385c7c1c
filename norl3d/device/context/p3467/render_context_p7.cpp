/*
 * Puts platform 7's additions to the shared context into packet images and shadow state: the box
 * filter extent, the depth clear value and some pixel unit controls. The setters mark the packet
 * or unit concerned and leave sending to later. The pixel unit setters mark only when a stored
 * value changes.
 */
#include <bit>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/device/resource_view.h"

namespace norl3d {
namespace {

// Normalized formats scale the depth by their largest code and truncate: 0.5 in 16 bits gives
// 32767.5, stored as 32767. The product is taken in double because a float cannot hold 2^32 - 1
// exactly. Formats not listed give 0.
u32 encodeDepth(float depth, SurfaceFormat format) {
  const auto normalized = [&](u32 bits) {
    return static_cast<u32>(truncateToInteger(static_cast<double>(depth) * static_cast<double>((u64{1} << bits) - 1)));
  };
  switch (format) {
    case SurfaceFormat::R32_FLOAT: return std::bit_cast<u32>(depth);
    case SurfaceFormat::DEPTH32_FLOAT_X32:
    case SurfaceFormat::X32_STENCIL8_X24: return normalized(32);
    case SurfaceFormat::DEPTH24_X8:
    case SurfaceFormat::X24_STENCIL8: return normalized(24);
    case SurfaceFormat::R16_UNORM: return normalized(16);
    default: return 0;
  }
}

}  // namespace

// This platform has the box filter's extent in a packet as well as in each sampler.
void RenderContextP7::setSamplerFilterParameters(u32 width, u32 height) {
  RenderContextP3467::setSamplerFilterParameters(width, height);
  // Read back instead of using the arguments: the base drops a size out of range, and the packet
  // must then keep the last accepted pair.
  const FilterParameters accepted = api().filterParameters;
  updatePacket(Packet::FILTER_PARAMETERS, packets().filterParameters, packet::FILTER_WIDTH, accepted.width);
  updatePacket(Packet::FILTER_PARAMETERS, packets().filterParameters, packet::FILTER_HEIGHT, accepted.height);
}

void RenderContextP7::setPixelUnitControl(bool clearsDepth) {
  const bool clears = clearsDepth && !features().has(Feature::NO_FORCED_PIXEL_STAGE);
  // An unchanged bit ends the call, so the vertex stream flag is touched only along with the pixel
  // unit.
  if (!updateField(shadow().units[HwUnit::PS], ps::DEPTH_CLEAR_P7, clears)) return;
  shadow().markUnit(HwUnit::PS);
  enableVertexStreamFlag(clears);
}

// The value is in the format of the depth buffer that is bound now.
void RenderContextP7::setDepthClearValue(float depth) {
  const ResourceView* view = findView(shadow().depthStencilView);
  updatePacket(Packet::DEPTH_CLEAR_VALUE, packets().depthClearValue, packet::DEPTH_CLEAR_VALID, true);
  updatePacket(Packet::DEPTH_CLEAR_VALUE, packets().depthClearValue, packet::DEPTH_CLEAR_VALUE,
               view ? encodeDepth(depth, view->format()) : 0);
}

void RenderContextP7::setPixelStageForced(bool resolvesDepth) {
  if (update(shadow().pixelStageForced, resolvesDepth)) shadow().markUnit(HwUnit::PS);
}

void RenderContextP7::setPixelUnitWord(u32 resolveMode) {
  if (update(shadow().depthResolveMode, resolveMode)) shadow().markUnit(HwUnit::PS);
}

}  // namespace norl3d
