#pragma once

#include "platform/types.h"

// The chip has no user clip planes of its own: a vertex program computes distances and the fragment program discards.
namespace dev {

struct DevContext;
struct GlContext;

// Who brings the distances.
enum class ClipRouting : u8 { NONE, VERTEX_PROGRAM, GLSL_VERTEX_STAGE };

// One bit for each plane that exists and is enabled.
u32 devActiveClipPlanes(const GlContext& gl);

// Whether an active plane rides behind the fog coordinate, where the chip's clipper never sees its distance and only
// the pixel kernel can cut by it.
bool devClipPlanesRideWithFog(const GlContext& gl);

// NONE while no plane is active, or while the OpenGL layer clips.
ClipRouting devChooseClipRouting(const DevContext& context);

// Notes in each active plane where its distance travels. False when there is no room for one.
[[nodiscard]] bool devRouteClipPlanes(GlContext& gl, ClipRouting routing);

}  // namespace dev
