#include "norl3d/state/p8/kernel_states_p8.h"

#include "norl3d/device/sampler_desc.h"
#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {

Status compileKernel(const RenderContext& context, const VertexKeyP8& key, RefPtr<KernelP8Base>& out) {
  return createVsKernelP8(kernelTargetOf(context), context.findVertexShader(key.programId), out);
}

Status compileKernel(const RenderContext& context, const GeometryKeyP8& key, RefPtr<KernelP8Base>& out) {
  return createGsKernelP8(kernelTargetOf(context), {.geometry = context.findGeometryShader(key.programId)}, out);
}

Status compileKernel(const RenderContext& context, const PixelStateKeyP8& key, RefPtr<PsKernelP8>& out) {
  ProgramExcess excess;
  return compileKernel(context, key, out, excess);
}

Status compileKernel(const RenderContext& context, const PixelStateKeyP8& key, RefPtr<PsKernelP8>& out,
                     ProgramExcess& excess) {
  const FragmentTokenProgram* program = context.findPixelShader(key.programId);
  return program ? createPsKernelP8(kernelTargetOf(context), program, key, out, excess) : STATUS_INVALID;
}

Status compileKernel(const RenderContext& context, const AuxKernelKey&, RefPtr<KernelP8Base>& out) {
  return createWrittenKernelP8(kernelTargetOf(context), out);
}

namespace {

// A pixel's attributes are its inputs but the position, and then the value that fog reads, which also needs an input
// number. Setup routes only its first attributes: beyond them a pixel would read another attribute in its place.
bool needsUnroutedAttribute(const RenderContext& context, const FragmentTokenProgram& program, const FogKey& fog) {
  const InputUsageSet& inputs = program.getInputSet();
  u32 attributes = fog.readsInput();
  for (const u32 index : inputs) attributes += !inputs[index].has(DeclarationKind::POSITION);
  if (fog.readsInput() && inputs.getUsedCount() >= MAX_KEY_PIXEL_INPUTS) return true;
  return attributes > context.limits().p8.attributeEntries;
}

// STATUS_INVALID when the program uses a sampler that is missing or has no known chroma-key mode.
Status checkSamplers(const RenderContext& context, const FragmentTokenProgram& program) {
  for (u32 slot : program.getSamplerSet()) {
    const Handle handle = context.currentShadow().samplers[ShaderStage::FRAGMENT][slot];
    if (!isBound(handle)) continue;  // a unit without a texture samples with no sampler
    const SamplerDesc* sampler = context.findSampler(handle);
    if (!sampler) return STATUS_INVALID;
    const SamplerParams& params = sampler->params();
    if (params.chromaKeyEnable && params.chromaKeyMode > ChromaKeyMode::REPLACE_WITH_BLACK) return STATUS_INVALID;
  }
  return STATUS_OK;
}

// The least draw samples with no chroma key.
template <PixelDraw DRAW>
Status buildPixelKey(const RenderContext& context, const FragmentTokenProgram& program, PixelStateKeyP8& key) {
  if constexpr (DRAW == PixelDraw::CURRENT) RETURN_IF_FAILED(checkSamplers(context, program));
  buildPixelStateKey<DRAW>(context, program, key);
  return needsUnroutedAttribute(context, program, key.fog) ? STATUS_INVALID : STATUS_OK;
}

}  // namespace

Status buildPixelStageKey(const RenderContext& context, const FragmentTokenProgram& program, PixelStateKeyP8& key) {
  return buildPixelKey<PixelDraw::CURRENT>(context, program, key);
}

Status buildLeastPixelKey(const RenderContext& context, u32 shader, const FragmentTokenProgram& program,
                          PixelStateKeyP8& key, ProgramExcess& excess) {
  key.programId = shader;
  const Status status = buildPixelKey<PixelDraw::LEAST>(context, program, key);
  excess = status.failed() ? ProgramExcess::PIXEL_INPUTS : ProgramExcess::NONE;
  return status;
}

}  // namespace norl3d
