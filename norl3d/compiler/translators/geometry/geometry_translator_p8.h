#pragma once

#include "norl3d/compiler/translators/geometry/replaying_translator.h"

namespace norl3d {

// Platform 8 replays its vertices as platform 7 does. Their headers hold plain copies of the position and of up to two
// outputs with distances, and the thread's own header brings the primitive id.
class GeometryTranslatorP8 final : public ReplayingGeometryTranslator {
 public:
  using ReplayingGeometryTranslator::ReplayingGeometryTranslator;

 private:
  void loadPrimitiveId() override;
  void emitVertexHeader() override;
  std::vector<VectorValue> headerRows() const override;
  void synchronizeUrb() override;
};

}  // namespace norl3d
