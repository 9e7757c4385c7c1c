#pragma once

#include "testkit/threads/primitive_assembly.h"

namespace testkit {

// The triangles, quads or rectangles of a run of vertices. Each keeps the run's topology and the order of its vertices,
// but every second triangle of a strip is a reversed one, and a quad's corners go round it. Throws for points and
// lines.
std::vector<AssembledPrimitive> splitIntoObjects(const AssembledPrimitive& run);

}  // namespace testkit
