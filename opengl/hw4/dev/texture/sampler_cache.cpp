/*
 * Turns a sampler key into a device handle, creating the sampler on the first request for a key
 * and handing back the stored handle while the key stays cached. The cache owns its handles:
 * evicting an entry destroys the sampler, and clearing evicts until nothing is left.
 */
#include "opengl/hw4/dev/texture/sampler_cache.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using namespace norl3d;

namespace {

Handle createSampler(RenderContext& renderContext, const SamplerKey& key) {
  const SamplerParams params{.addressU = key.addressModes[0],
                             .addressV = key.addressModes[1],
                             .addressW = key.addressModes[2],
                             .magFilter = key.magFilter,
                             .minFilter = key.minFilter,
                             .mipFilter = key.mipFilter,
                             .minLod = key.minLod,
                             .maxLod = key.maxLod,
                             .baseLevel = key.baseLevel,
                             .lodBias = key.lodBias,
                             .maxAnisotropy = key.maxAnisotropy,
                             .borderColor = key.borderColor,
                             .compareFunction = static_cast<CompareFunction>(key.compareFunction)};
  RefPtr<SamplerDesc> sampler;
  return createSamplerDesc(params, sampler).ok() ? renderContext.createSampler(sampler.get()) : NO_HANDLE;
}

}  // namespace

Handle SamplerCache::get(DevContext& context, const SamplerKey& key) {
  if (const Handle* cached = samplers_.find(key)) return *cached;

  const Handle handle = createSampler(context.renderContext(), key);
  if (handle == NO_HANDLE) return NO_HANDLE;
  // A handle that could not be stored has no owner that would destroy it later, so it is destroyed
  // here.
  if (!samplers_.insert(key, handle)) {
    context.renderContext().destroySampler(handle);
    return NO_HANDLE;
  }
  // The new entry goes in before the check, so the count may touch 1025 for a moment, and one
  // eviction brings it back to 1024.
  if (samplers_.count() > CAPACITY) evictOldest(context);
  return handle;
}

void SamplerCache::clear(DevContext& context) {
  while (!samplers_.isEmpty()) evictOldest(context);
}

void SamplerCache::evictOldest(DevContext& context) { context.renderContext().destroySampler(samplers_.takeOldest()); }

}  // namespace dev
