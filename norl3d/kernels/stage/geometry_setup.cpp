/*
 * Works out register counts, bindings and input places for geometry kernels. Inputs are numbered
 * vertex by vertex, each vertex taking as many numbers as the input set's extent, and the counts
 * and the placing must agree on that.
 */
#include "norl3d/kernels/stage/geometry_setup.h"

#include "norl3d/kernels/stage/payload_numbering.h"
#include "norl3d/tokens/stream_output_declaration.h"

namespace norl3d {

LayoutCounts geometryLayoutCountsOf(const GeometryTokenProgram& program) {
  LayoutCounts counts = layoutCountsOf(program);
  // With an extent of 5, a triangle needs 15 numbers.
  counts.inputs *= inputVertexCount(program.getInputPrimitive());
  return counts;
}

BindingTableLayout geometryBindings(const FeatureWords& features, const GeometryTokenProgram& program,
                                    const StreamOutputDeclaration* streamOutput, u32 base) {
  BindingTableLayout bindings = programBindings(program, base);
  if (streamOutput) {
    bindings.streamOutBufferCount = streamOutput->getTargetCount();
    bindings.streamOutEntryCount = streamOutput->getRegisterEntryCount();
  }
  // Stream output needs the statistics entry on any chip, other programs only where the feature
  // asks for it.
  bindings.hasStatistics = streamOutput || features.has(Feature::GS_COUNTS_PRIMITIVES);
  bindings.skipsEvery16th = features.has(Feature::SKIP_EVERY_16TH_BINDING);
  return bindings;
}

void placeVertexInputs(GeometryCompileLayout& layout, const GeometryTokenProgram& program, u32 vertex, u32 reg) {
  const InputUsageSet& inputs = program.getInputSet();
  // Numbers leave gaps for unused inputs, payload registers do not. With an extent of 5, input 1
  // of vertex 2 has number 11, wherever its register lies.
  for (const u32 input : inputs) layout.inputRegisters.set(vertex * inputs.getExtent() + input, reg++);
  // Called once for each vertex, so the rows add up to those of the whole primitive.
  if (inputs.hasRangeFlag() || program.usesIndirectInput()) layout.inputScratchRows += inputs.getExtent();
}

}  // namespace norl3d
