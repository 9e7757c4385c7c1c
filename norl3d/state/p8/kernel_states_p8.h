#pragma once

#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/state/objects/kernel_state.h"

// The kernels of platform 8. Only a pixel kernel depends on more than its program.
namespace norl3d {

template <ShaderStage STAGE>
struct ProgramKeyP8 {
  u32 programId = 0;
};
using VertexKeyP8 = ProgramKeyP8<ShaderStage::VERTEX>;
using GeometryKeyP8 = ProgramKeyP8<ShaderStage::GEOMETRY>;

Status compileKernel(const RenderContext& context, const VertexKeyP8& key, RefPtr<KernelP8Base>& out);
Status compileKernel(const RenderContext& context, const GeometryKeyP8& key, RefPtr<KernelP8Base>& out);
Status compileKernel(const RenderContext& context, const PixelStateKeyP8& key, RefPtr<PsKernelP8>& out);
// `excess` says what the program asked beyond the chip, where that is known.
Status compileKernel(const RenderContext& context, const PixelStateKeyP8& key, RefPtr<PsKernelP8>& out,
                     ProgramExcess& excess);
Status compileKernel(const RenderContext& context, const AuxKernelKey& key, RefPtr<KernelP8Base>& out);

using VsKernelStateP8 = KernelState<VertexKeyP8, KernelP8Base>;
using GsKernelStateP8 = KernelState<GeometryKeyP8, KernelP8Base>;
using PsKernelStateP8 = KernelState<PixelStateKeyP8, PsKernelP8>;
using WrittenKernelStateP8 = KernelState<AuxKernelKey, KernelP8Base>;

// The current draw's. STATUS_INVALID when the program uses a sampler that is missing or has no known chroma-key mode,
// or leaves no input for the fog value, or setup cannot route its inputs.
Status buildPixelStageKey(const RenderContext& context, const FragmentTokenProgram& program, PixelStateKeyP8& key);
// The least draw's key, with PIXEL_INPUTS in `excess` where setup cannot route the program's inputs.
Status buildLeastPixelKey(const RenderContext& context, u32 shader, const FragmentTokenProgram& program,
                          PixelStateKeyP8& key, ProgramExcess& excess);

}  // namespace norl3d
