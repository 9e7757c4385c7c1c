/*
 * Turns the fragment stage's current bindings into cache keys, and those keys into the words of a
 * texture unit. A key is taken from the shadow first, and building looks its handles up again, so
 * a handle that no longer resolves fails there and not earlier. The fragment program takes a
 * shorter path: it is compiled from its token program and its bytes are handed to the heap.
 */
#include "norl3d/state/p2/state_objects_p2.h"

#include <bit>

#include "norl3d/state/objects/kernel_state.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {

SamplerStateKeyP2 SamplerStateKeyP2::ofUnit(const RenderContext& context, u32 unit) {
  const StateShadow& shadow = context.currentShadow();
  SamplerStateKeyP2 key{.sampler = shadow.samplers[ShaderStage::FRAGMENT][unit]};
  // The shift binds before the mask: with depthCompare 0b100, unit 2 gives 1 and unit 1 gives 0.
  key.use.compares = (context.boundPixelShader()->getSamplerUse().depthCompare >> unit & 1) != 0;

  const ResourceView* view = context.findView(shadow.shaderViews[ShaderStage::FRAGMENT][unit]);
  // The remaining fields keep their defaults, so units without a texture do not differ by them.
  if (!view || !isTextureKind(view->kind())) return key;
  const SurfaceRange& range = view->surface();
  key.use.baseLevel = range.firstMip;
  key.use.cube = view->kind() == ResourceKind::CUBE_TEXTURE;
  // A power of two has a single bit set: 256 passes, while 384 is 256 + 128 and fails.
  key.use.cubeIsPowerOfTwo = key.use.cube && std::popcount(range.width) <= 1 && std::popcount(range.height) <= 1;
  return key;
}

Status SamplerStateKeyP2::build(const RenderContext& context, p2::UnitWords& words) const {
  const SamplerDesc* description = context.findSampler(sampler);
  if (!description) return STATUS_INVALID;
  words = p2::buildSamplerStateWords(description->params(), use, context.limits());
  return STATUS_OK;
}

TextureStateKeyP2 TextureStateKeyP2::ofUnit(const RenderContext& context, u32 unit) {
  const StateShadow& shadow = context.currentShadow();
  const SamplerDesc* sampler = context.findSampler(shadow.samplers[ShaderStage::FRAGMENT][unit]);
  const ResourceView* target = context.findView(shadow.renderTargets[0]);
  // Without a sampler the bits are 0, which build() turns back into a limit of 0.0.
  return {.view = shadow.shaderViews[ShaderStage::FRAGMENT][unit],
          .lodLimitBits = sampler ? std::bit_cast<u32>(sampler->params().maxLod) : 0,
          .rendersPlanePair = target && target->format() == SurfaceFormat::VIDEO_PLANE_PAIR};
}

Status TextureStateKeyP2::build(const RenderContext& context, p2::UnitWords& words) const {
  const ResourceView* texture = context.findView(view);
  if (!texture) return STATUS_INVALID;
  words = p2::buildTextureStateWords(*texture, std::bit_cast<float>(lodLimitBits), rendersPlanePair, context.limits());
  return STATUS_OK;
}

Status FragmentKernelStateP2::init() {
  RETURN_IF_FAILED(createFragmentProgramKernel(kernelTargetOf(context_), context_.limits(),
                                               context_.findPixelShader(key()), kernel_));
  setHeapBytes(std::as_bytes(kernel_->getKernelBuffer().bytes()));
  return STATUS_OK;
}

}  // namespace norl3d
