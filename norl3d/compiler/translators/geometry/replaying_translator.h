#pragma once

#include "norl3d/compiler/translators/geometry/geometry_translator.h"

namespace norl3d {

// From platform 7 on a thread must tell the unit how many primitives it has before it gets a URB handle. So emitted
// vertices are saved in scratch memory, and replayed when the program ends or has reached its vertex limit.
class ReplayingGeometryTranslator : public GeometryTranslator {
 public:
  using GeometryTranslator::GeometryTranslator;

 protected:
  void emitPrologue() override;
  void emitVertex() override;
  void endPrimitive() override;
  void endThread() override;
  bool marksEveryChunkUsed() const override { return true; }

  virtual void synchronizeUrb();

 private:
  // A record holds the header rows and then the outputs.
  std::vector<VectorValue> recordRows() const;
  // Of the record with this number, in the units of scratch messages.
  VectorValue recordOffset(const VectorValue& number) const;
  void saveVertex();
  void loadSavedVertex(u32 firstRow, const std::optional<VectorValue>& offset);

  void replayStatically();
  void replayAtRunTime();
  void passVertexOn(bool endsStrip);
  void announcePrimitives();
  void takeFirstHandle(const VectorValue& reply);

  VectorValue cutSet() const { return {layout_.cutSetRegisters(0)}; }
  VectorValue byteMasks() const { return {layout_.byteMaskRegister}; }
  VectorValue completePrimitives() const { return {layout_.completePrimitivesRegister}; }

  // When the vertices are counted during the translation.
  std::vector<bool> endsStrip_;
  u32 completePrimitiveCount_ = 0;
  bool endedThread_ = false;  // at the vertex limit
};

// Platform 7's unit keeps the stream-output statistics itself, and hands out the indices.
class GeometryTranslatorP7 final : public ReplayingGeometryTranslator {
 public:
  using ReplayingGeometryTranslator::ReplayingGeometryTranslator;

 private:
  void loadStreamOutIndices() override;
  bool keepsStatistics() const override { return false; }
  void countWrittenPrimitive() override;
  StreamOutControl streamOutControl(bool firstVertex) const override;
};

}  // namespace norl3d
