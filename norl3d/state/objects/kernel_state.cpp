/*
 * Compiles the kernel for a cache key, with one overload for each key type, so that
 * KernelState::init picks the right one by its key alone. Keys hold program ids, not programs;
 * these are looked up in the context at compile time, so an id must still name the program it was
 * keyed for.
 */
#include "norl3d/state/objects/kernel_state.h"

#include "norl3d/tokens/stage_programs.h"

namespace norl3d {

Status compileKernel(const RenderContext& context, const VertexKey& key, RefPtr<VsKernel>& out) {
  return createVsKernel(kernelTargetOf(context), context.findVertexShader(key.programId), key, out);
}

Status compileKernel(const RenderContext& context, const GsKernelKey& key, RefPtr<GsKernel>& out) {
  const GeometryPrograms programs{.vertex = context.findVertexShader(key.vertexProgramId),
                                  .geometry = context.findGeometryShader(key.programId),
                                  .streamOutput = context.findStreamOutputDeclaration(key.streamOutputId),
                                  .fragment = context.findPixelShader(key.pixelProgramId)};
  return createGsKernel(kernelTargetOf(context), programs, key, false, out);
}

// The key describes the attributes and modes in full, so no program is looked up, and different
// programs with equal keys share the kernel.
Status compileKernel(const RenderContext& context, const ClipKernelKey& key, RefPtr<ClipKernel>& out) {
  return createClipKernel(kernelTargetOf(context), key, out);
}

Status compileKernel(const RenderContext& context, const SfKernelKey& key, RefPtr<UnitKernel>& out) {
  return createSfKernel(kernelTargetOf(context), key, out);
}

// The form that KernelState::init calls; the details of the excess are dropped and only the status
// is passed on.
Status compileKernel(const RenderContext& context, const PsKernelKey& key, RefPtr<PsKernel>& out) {
  ProgramExcess excess;
  return compileKernel(context, key, out, excess);
}

Status compileKernel(const RenderContext& context, const PsKernelKey& key, RefPtr<PsKernel>& out,
                     ProgramExcess& excess) {
  return createPsKernel(kernelTargetOf(context), context.findPixelShader(key.programId), key, out, excess);
}

Status compileKernel(const RenderContext& context, const AuxKernelKey& key, RefPtr<UnitKernel>& out) {
  return createAuxKernel(kernelTargetOf(context), key.mode, out);
}

}  // namespace norl3d
