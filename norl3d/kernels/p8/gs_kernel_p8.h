#pragma once

#include "norl3d/compiler/il/vertex_layout.h"
#include "norl3d/kernels/stage/stage_compiler.h"
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

// Platform 8's geometry kernel always has a program, and always passes its vertices on. Its register numbers count
// halves of the chip's registers.
class GsKernelP8 final : public KernelP8Base {
 public:
  GsKernelP8(const KernelTarget& target, const GeometryPrograms& programs, const CompileSettings& settings = {})
      : KernelP8Base(target), program_(programs.geometry), streamOutput_(programs.streamOutput), settings_(settings) {}

  const GeometryFacts& geometryFacts() const { return geometryFacts_; }

 private:
  Status build() override;
  void layoutPayload(GeometryCompileLayout& layout);
  void layoutVertexOutput(GeometryCompileLayout& layout);

  const GeometryTokenProgram* program_;  // both only until the kernel is built
  const StreamOutputDeclaration* streamOutput_;
  CompileSettings settings_;
  GeometryFacts geometryFacts_;
};

}  // namespace norl3d
