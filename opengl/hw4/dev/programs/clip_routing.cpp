#include "opengl/hw4/dev/programs/clip_routing.h"

#include "norl3d/core/swizzle.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/abi/arb_stream.h"
#include "opengl/hw4/dev/context/queries.h"

namespace dev {

using namespace norl3d;

namespace {

// The first four planes have a register of their own. Two more ride behind the fog coordinate.
bool routeFromVertexProgram(UserClipPlane& plane, u32 number) {
  const bool ridesWithFog = number >= CHANNEL_COUNT;
  const u32 component = ridesWithFog ? number - CHANNEL_COUNT + CHANNEL_Z : number;
  if (component >= CHANNEL_COUNT) return false;
  plane.vertexOutput = ridesWithFog ? arb::vertex::OUT_FOG : arb::vertex::OUT_CLIP_DISTANCES;
  plane.fragmentAttribute = ridesWithFog ? arb::fragment::IN_FOG : arb::fragment::IN_CLIP_DISTANCES;
  plane.component = component;
  return true;
}

// The vertex brings the distances of the active planes without gaps.
void routeFromGlsl(UserClipPlane& plane, u32 place) {
  plane.fragmentAttribute = arb::fragment::IN_GLSL_CLIP_DISTANCES + place / CHANNEL_COUNT;
  plane.component = place % CHANNEL_COUNT;
}

}  // namespace

ClipRouting devChooseClipRouting(const DevContext& context) {
  if (devActiveClipPlanes(context.gl) == 0) return ClipRouting::NONE;
  const u32 reasons = context.countingFallbackReasons();
  const bool mayUseProgram = setting(Setting::CLIP_PLANES_IN_PROGRAMS);
  if (mayUseProgram && reasons == 0) return ClipRouting::VERTEX_PROGRAM;
  if (devProgramHasVertexStage(context)) return ClipRouting::GLSL_VERTEX_STAGE;
  // The program outlasts a primitive that is left to the layer, and the next one needs the planes again.
  return mayUseProgram && (reasons & ~FALLBACK_FOR_ONE_PRIMITIVE) == 0 ? ClipRouting::VERTEX_PROGRAM
                                                                       : ClipRouting::NONE;
}

bool devRouteClipPlanes(GlContext& gl, ClipRouting routing) {
  u32 place = 0;
  for (u32 number : SetBits(devActiveClipPlanes(gl))) {
    UserClipPlane& plane = gl.userClipPlanes[number];
    if (routing == ClipRouting::GLSL_VERTEX_STAGE) routeFromGlsl(plane, place++);
    if (routing == ClipRouting::VERTEX_PROGRAM && !routeFromVertexProgram(plane, number)) return false;
  }
  return true;
}

}  // namespace dev
