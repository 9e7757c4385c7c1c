#pragma once

#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

// The vertex kernel of platforms 3, 4 and 6, translated straight from the tokens without the intermediate language.
// Without a program it only rewrites the header of the vertex that the fetcher has built.
class VsDirectKernel final : public VsKernel {
 public:
  // The program is only read by build().
  VsDirectKernel(const KernelTarget& target, const TokenProgram* program, const VertexKey& key)
      : VsKernel(target), program_(program), key_(key) {}

 private:
  Status build() override;

  const TokenProgram* program_;
  VertexKey key_;
};

// They differ in how they close their loops, and in nothing else.
using VsDirectKernelP3 = VsDirectKernel;
using VsDirectKernelP46 = VsDirectKernel;

}  // namespace norl3d
