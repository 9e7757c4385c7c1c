#pragma once

#include "norl3d/compiler/translators/geometry/geometry_translator.h"

namespace norl3d {

// Platforms 3, 4 and 6 write a vertex to the URB as it is emitted. The write that completes its entry must say whether
// it ends a primitive; where that is not known yet, the entry is left open for the next emission to complete.
class DirectGeometryTranslator : public GeometryTranslator {
 public:
  using GeometryTranslator::GeometryTranslator;

 private:
  void emitVertex() override;
  void endPrimitive() override;
  void endThread() override;
  std::vector<VectorValue> headerRows() const override;

  void writeVertex();
  void writeVertexRows(const UrbWriteMessage& control);
  void closeOpenEntry(bool endsPrimitive);
  VectorFlag isAtVertexLimit() const;
  void writeBack();
  void writePrimitiveId() const;

  // The emission at which no entry can be open, as the one before it knew that it would follow.
  struct Place {
    const ProgramFunction* function = nullptr;
    u32 index = 0;
    bool operator==(const Place&) const = default;
  };
  Place foreseen_;
  bool vertexEndedThread_ = false;
};

using GeometryTranslatorP3 = DirectGeometryTranslator;

// These two can have the stream-output indices in the payload.
class GeometryTranslatorP46 final : public DirectGeometryTranslator {
 public:
  using DirectGeometryTranslator::DirectGeometryTranslator;

 private:
  void loadStreamOutIndices() override;
};

}  // namespace norl3d
