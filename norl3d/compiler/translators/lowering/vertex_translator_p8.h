#pragma once

#include "norl3d/compiler/translators/lowering/vertex_translator.h"

namespace norl3d {

// Platform 8 clamps the point size, divides by w and clips by itself, so its vertex header holds plain copies: the
// point size in w of the first row, the position in the second, and the first eight distances in two more.
class VertexTranslatorP8 final : public VertexTranslator {
 public:
  VertexTranslatorP8(const FeatureWords& features, VertexCompileLayout& layout, const TokenProgram& program)
      : VertexTranslator(features, PlatformId::P8, layout, &program, {.writesVertexHeader = true}) {}

 private:
  void emitVertexHeader() override;
  void copyClipDistances() const;
};

}  // namespace norl3d
