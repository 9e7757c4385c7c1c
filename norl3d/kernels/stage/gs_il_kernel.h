#pragma once

#include "norl3d/compiler/il/vertex_layout.h"
#include "norl3d/kernels/stage/stage_compiler.h"
#include "norl3d/kernels/stage_kernels.h"

namespace norl3d {

struct GeometryOptions;

// The geometry kernel of platforms 3 to 7, of the bound program or of one that it generates. Its register numbers count
// halves of the chip's registers.
class GsIlKernel final : public GsKernel {
 public:
  GsIlKernel(const KernelTarget& target, const GeometryPrograms& programs, const GsKernelKey& key, bool countPrimitives,
             const CompileSettings& settings = {})
      : GsKernel(target), programs_(programs), key_(key), countPrimitives_(countPrimitives), settings_(settings) {}

 private:
  Status build() override;
  Status compile(const GeometryTokenProgram& program);

  bool isPlatform7() const { return target().platform == PlatformId::P7; }
  bool passesThrough() const { return key_.writesPayloadAsPoint && !countPrimitives_; }
  GeometryOptions options() const;
  u64 flatStripInputs() const;
  void computeUnitFlags(InputPrimitive primitive);

  void layoutPayload(GeometryCompileLayout& layout, const GeometryTokenProgram& program);
  void layoutConstants(GeometryCompileLayout& layout, const GeometryTokenProgram& program);
  void layoutVertices(GeometryCompileLayout& layout, const GeometryTokenProgram& program);

  GeometryPrograms programs_;  // only until the kernel is built
  GsKernelKey key_;
  bool countPrimitives_;
  CompileSettings settings_;
};

}  // namespace norl3d
