#pragma once

#include <algorithm>

#include "norl3d/core/swizzle.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/abi/gl_context.h"

// The chip has no user clip planes of its own: a vertex program computes distances and the fragment program discards.
namespace dev {

struct DevContext;

// Who brings the distances.
enum class ClipRouting : u8 { NONE, VERTEX_PROGRAM, GLSL_VERTEX_STAGE };

// One bit for each plane that exists and is enabled.
inline u32 devActiveClipPlanes(const GlContext& gl) {
  return gl.enabledClipPlanes & norl3d::lowBits(std::min(gl.clipPlaneCount, MAX_CLIP_PLANES));
}

// Whether an active plane rides behind the fog coordinate, where the chip's clipper never sees its distance and only
// the pixel kernel can cut by it. Every draw asks.
inline bool devClipPlanesRideWithFog(const GlContext& gl) {
  return (devActiveClipPlanes(gl) >> norl3d::CHANNEL_COUNT) != 0;
}

// NONE while no plane is active, or while the OpenGL layer clips.
ClipRouting devChooseClipRouting(const DevContext& context);

// Notes in each active plane where its distance travels. False when there is no room for one.
[[nodiscard]] bool devRouteClipPlanes(GlContext& gl, ClipRouting routing);

}  // namespace dev
