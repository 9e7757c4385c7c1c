#pragma once

#include "testkit/threads/primitive_assembly.h"

namespace testkit {

// The points, lines, triangles, quads or rectangles of a run of vertices. Each keeps the run's topology and the order
// of its vertices, but every second triangle of a strip is a reversed one, and a quad's corners go round it. Throws for
// a topology that the model does not draw, such as a loop or one with adjacency.
std::vector<AssembledPrimitive> splitIntoObjects(const AssembledPrimitive& run);

// Of each object of a run.
u32 vertexCountOf(TopologyCode topology);

}  // namespace testkit
