#pragma once

#include "norl3d/compiler/il/vertex_layout.h"
#include "norl3d/kernels/stage/stage_compiler.h"
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

// A vertex kernel that goes through the IL compiler. Without a program it passes the vertex elements through.
class VsIlKernel final : public VsKernel {
 public:
  VsIlKernel(const KernelTarget& target, const TokenProgram* program, const VertexKey& key,
             const CompileSettings& settings = {})
      : VsKernel(target), program_(program), key_(key), settings_(settings) {}

 private:
  Status build() override;
  u32 passThroughInputCount() const;
  void layoutPayload(VertexCompileLayout& layout);
  void layoutPassThrough(VertexCompileLayout& layout);
  void layoutProgram(VertexCompileLayout& layout);

  const TokenProgram* program_;  // only until the kernel is built
  VertexKey key_;
  CompileSettings settings_;
};

using VsIlKernelP7 = VsIlKernel;

}  // namespace norl3d
