#pragma once

#include "norl3d/compiler/il/vertex_layout.h"
#include "norl3d/kernels/stage/stage_compiler.h"
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

// Platform 8's vertex kernel depends on nothing but its program: without one the unit is switched off instead.
class VsKernelP8 final : public KernelP8Base {
 public:
  VsKernelP8(const KernelTarget& target, const TokenProgram* program, const CompileSettings& settings = {})
      : KernelP8Base(target), program_(program), settings_(settings) {}

 private:
  Status build() override;
  void layoutPayload(VertexCompileLayout& layout);

  const TokenProgram* program_;  // only until the kernel is built
  CompileSettings settings_;
};

}  // namespace norl3d
