#pragma once

#include <functional>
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

// Whether a polygon, by its corners in clip space, is drawn as its outline or its corners rather than filled.
using DrawsUnfilled = std::function<bool(std::span<const GlVertex>)>;

// What the user's clip planes and the six sides of the view volume leave of one primitive, as OpenGL clips it: each of
// its polygons is cut along each plane, and the edges that the cut makes are boundary edges; a line is shortened; a
// point is kept whole or dropped. A filled quad or polygon is cut as its triangles, and an unfilled one whole, so that
// the edges and corners of its triangles inside it stay out of its outline. The vertices are in clip space with their
// distances to the planes, and `userPlanes` has a bit for each of the user's planes that counts. Where no vertex lies
// outside, there is nothing: the primitive is drawn as it is. A flat-shaded piece takes the colours of its primitive's
// provoking vertex at every corner.
std::optional<std::vector<ClippedRun>> clipPrimitive(dev::PrimitiveMode mode, std::span<const GlVertex> vertices,
                                                     u32 userPlanes, bool isFlat, const DrawsUnfilled& drawsUnfilled);

}  // namespace testkit
