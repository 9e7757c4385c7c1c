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
  const FragmentTokenProgram* program = context.findPixelShader(key.programId);
  return program ? createPsKernelP8(kernelTargetOf(context), program, key, out) : STATUS_INVALID;
}

Status compileKernel(const RenderContext& context, const AuxKernelKey&, RefPtr<KernelP8Base>& out) {
  return createWrittenKernelP8(kernelTargetOf(context), out);
}

namespace {

// The value that fog reads takes the attribute behind all of the inputs but the position, and setup routes only its
// first attributes: beyond them a pixel would read another attribute in its place. It also needs an input number.
bool fogFindsNoAttribute(const RenderContext& context, const FragmentTokenProgram& program) {
  const InputUsageSet& inputs = program.getInputSet();
  u32 attributes = 0;
  for (const u32 index : inputs) attributes += !inputs[index].has(DeclarationKind::POSITION);
  return attributes >= context.limits().p8.attributeEntries || inputs.getUsedCount() >= MAX_KEY_PIXEL_INPUTS;
}

}  // namespace

Status buildPixelStageKey(const RenderContext& context, const FragmentTokenProgram& program, PixelStateKeyP8& key) {
  for (u32 slot : program.getSamplerSet()) {
    const SamplerDesc* sampler = context.findSampler(context.currentShadow().samplers[ShaderStage::FRAGMENT][slot]);
    if (!sampler) return STATUS_INVALID;
    const SamplerParams& params = sampler->params();
    if (params.chromaKeyEnable && params.chromaKeyMode > ChromaKeyMode::REPLACE_WITH_BLACK) return STATUS_INVALID;
  }
  buildPixelStateKey(context, program, key);
  return key.fog.readsInput() && fogFindsNoAttribute(context, program) ? STATUS_INVALID : STATUS_OK;
}

}  // namespace norl3d
