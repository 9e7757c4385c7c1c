/*
 * Supplies the steps in which platform 8 departs from the shared replay. headerRows() fixes both
 * the layout of a saved record and the rows of the URB write, so emitVertexHeader() has to fill
 * the very registers that it lists before the record is saved.
 */
#include "norl3d/compiler/translators/geometry/geometry_translator_p8.h"

namespace norl3d {

using enum NodeOpcode;

void GeometryTranslatorP8::loadPrimitiveId() {
  const VectorBuilder& b = builder();
  const VectorValue id = b.result(0);
  integer(GeometryOpcode::MOV, PAIR).to(id).from(b.header().y());
  b.split(id, PAIR);
  b.move({layout_.primitiveIdRegister}, id);
}

std::vector<VectorValue> GeometryTranslatorP8::headerRows() const {
  std::vector<VectorValue> rows = ReplayingGeometryTranslator::headerRows();
  for (u32 k = 0; k < layout_.clipDistanceRegisters.size(); ++k) rows.push_back({layout_.clipDistanceRegisters(k)});
  return rows;
}

// Unlike a vertex kernel, this leaves each distance in its channel.
void GeometryTranslatorP8::emitVertexHeader() {
  const VectorBuilder& b = builder();
  // Clearing all rows first leaves zero in the header channels for which the program has no
  // output.
  for (const VectorValue& row : headerRows()) b.alu(MOV_I, row, 0u);
  emitRenderTargetIndex();
  emitViewportIndex();
  for (u32 k = 0; const u32 output : clipOutputs()) {
    const VectorValue row{layout_.clipDistanceRegisters(k++)};
    b.alu(FMOV, row.only(distanceChannelsOf(program_.getOutputSet()[output])), loadOutput(output));
  }
  if (const std::optional<u32> position = findPosition()) b.move({layout_.headerRow1Register}, loadOutput(*position));
}

// A thread without vertices has nothing to wait for.
void GeometryTranslatorP8::synchronizeUrb() {
  const auto synchronize = [&] { ReplayingGeometryTranslator::synchronizeUrb(); };
  // The static count has no meaning when the kernel counts, so the test must then be made on the
  // state register.
  if (dynamicVertexCount_) {
    lowering().ifThen(testState(VERTEX_COUNT, CompareCondition::GREATER, 0), synchronize);
  } else if (verticesEmitted_ != 0) {
    synchronize();
  }
}

}  // namespace norl3d
