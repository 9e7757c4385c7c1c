#pragma once

#include <optional>
#include <span>
#include <vector>

#include "testkit/gl_layer/gl_drawing.h"

namespace testkit {

// A run of vertices that is drawn on its own.
struct ClippedRun {
  dev::PrimitiveMode mode;
  std::vector<GlVertex> vertices;
};

// What the user's clip planes leave of one primitive, as OpenGL clips it: each of its triangles is cut along each
// plane, and the edges that the cut makes are boundary edges; a line is shortened; a point is kept whole or dropped.
// The vertices are in clip space with their distances to the planes, and `planes` has a bit for each plane that counts.
// Where no vertex lies outside, there is nothing: the primitive is drawn as it is. A flat-shaded piece takes the
// colours of its primitive's provoking vertex at every corner.
std::optional<std::vector<ClippedRun>> clipByUserPlanes(dev::PrimitiveMode mode, std::span<const GlVertex> vertices,
                                                        u32 planes, bool isFlat);

}  // namespace testkit
