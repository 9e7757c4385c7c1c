#pragma once

#include "norl3d/compiler/il/vertex_layout.h"
#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/tokens/stage_programs.h"

// What the geometry kernels of all platforms work out alike.
namespace norl3d {

// Whether the unit may get such a primitive with adjacent vertices that the program does not expect.
constexpr bool couldHaveNeighbours(InputPrimitive primitive) {
  using enum InputPrimitive;
  return primitive == LINE || primitive == TRIANGLE || primitive == QUAD || primitive == POLYGON;
}

// With the inputs of all vertices.
LayoutCounts geometryLayoutCountsOf(const GeometryTokenProgram& program);

BindingTableLayout geometryBindings(const FeatureWords& features, const GeometryTokenProgram& program,
                                    const StreamOutputDeclaration* streamOutput, u32 base);

// The inputs of one vertex lie in the payload from `reg` on. If any is indexed, all get scratch rows too.
void placeVertexInputs(GeometryCompileLayout& layout, const GeometryTokenProgram& program, u32 vertex, u32 reg);

}  // namespace norl3d
