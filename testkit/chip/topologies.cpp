/*
 * Cuts a run of vertices into single objects by walking a table that gives each topology its step
 * and corners. Both exported functions go through the same lookup, so a topology without a row
 * throws from either, and splitting throws even for an empty run.
 */
#include "testkit/chip/topologies.h"

#include <algorithm>

namespace testkit {
namespace {

using enum TopologyCode;

// Object k has the vertices k * step + corners[i], except that a fan's first corner stays where it is.
struct Pattern {
  TopologyCode topology;
  u32 step;
  std::vector<u32> corners;
  bool isFan = false;
};

// A quad strip swaps its last two corners to go round the quad: vertices 0 to 5 give 0, 1, 3, 2
// and then 2, 3, 5, 4.
const Pattern PATTERNS[] = {
    {POINT_LIST, 1, {0}},
    {POINT_LIST_BACK_FACING, 1, {0}},
    {LINE_LIST, 2, {0, 1}},
    {LINE_STRIP, 1, {0, 1}},
    {LINE_STRIP_CONTINUED, 1, {0, 1}},
    {LINE_STRIP_BACK_FACING, 1, {0, 1}},
    {LINE_STRIP_CONTINUED_BACK_FACING, 1, {0, 1}},
    {TRIANGLE_LIST, 3, {0, 1, 2}},
    {TRIANGLE_STRIP, 1, {0, 1, 2}},
    {TRIANGLE_STRIP_REVERSED, 1, {0, 1, 2}},
    {TRIANGLE_FAN, 1, {0, 1, 2}, true},
    {POLYGON, 1, {0, 1, 2}, true},
    {QUAD_LIST, 4, {0, 1, 2, 3}},
    {QUAD_STRIP, 2, {0, 1, 3, 2}},
    {RECTANGLE_LIST, 3, {0, 1, 2}},
};

TopologyCode topologyOfNext(TopologyCode topology) {
  return topology == TRIANGLE_STRIP            ? TRIANGLE_STRIP_REVERSED
         : topology == TRIANGLE_STRIP_REVERSED ? TRIANGLE_STRIP
                                               : topology;
}

const Pattern& patternOf(TopologyCode topology) {
  const auto pattern = std::ranges::find(PATTERNS, topology, &Pattern::topology);
  if (pattern == std::end(PATTERNS)) {
    throw std::runtime_error("the chip model does not draw topology " + std::to_string(norl3d::valueOf(topology)));
  }
  return *pattern;
}

}  // namespace

u32 vertexCountOf(TopologyCode topology) { return static_cast<u32>(patternOf(topology).corners.size()); }

std::vector<AssembledPrimitive> splitIntoObjects(const AssembledPrimitive& run) {
  const Pattern* pattern = &patternOf(run.topology);
  std::vector<AssembledPrimitive> objects;
  // Vertices left over at the end make no object: a triangle list of 7 stops at first = 6, as 6 +
  // 3 > 7, after two triangles.
  for (u32 first = 0; first + pattern->corners.size() <= run.vertices.size(); first += pattern->step) {
    // Only the topology tells a reversed triangle. A run that starts reversed has its second
    // triangle the other way.
    AssembledPrimitive object{objects.empty() ? run.topology : topologyOfNext(objects.back().topology)};
    for (u32 corner : pattern->corners) {
      // A fan of 5 vertices gives 0, 1, 2, then 0, 2, 3, then 0, 3, 4.
      object.vertices.push_back(run.vertices[pattern->isFan && corner == 0 ? 0 : first + corner]);
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace testkit
