/*
 * Builds border colour blocks for the heap and the four-word sampler entries that point at them.
 */
#include "norl3d/state/objects/sampler_state.h"

#include "norl3d/state/manager/state_caches.h"

namespace norl3d {

SamplerBorderColor::SamplerBorderColor(StateObjectManagerP3467& manager, const Key& key)
    : KeyedState(manager.heapAllocator(), key, manager.context().limits().borderColorPointerGranularity) {
  const std::span<u8> block = std::span(block_).first(manager.context().getBorderColorSize());
  // The key holds float bits, so 0.0 and -0.0 are different keys with a block each.
  manager.context().buildBorderColor(std::bit_cast<Float4>(key), block);
  setHeapBytes(std::as_bytes(block));
}

SamplerState::SamplerState(StateObjectManagerP3467& manager, const Key& key)
    : KeyedState(manager.heapAllocator(), key), manager_(manager) {}

Status SamplerState::init() {
  RETURN_IF_FAILED(borderColor_.link(manager_.caches().borderColors, key().borderColorId));
  setUses({&borderColor_, 1});
  return rebuild();
}

Status SamplerState::rebuild() {
  const RenderContextP3467& context = manager_.context();
  // The handle is looked up again at every rebuild, and one that finds no description fails
  // instead of keeping the old words.
  const SamplerDesc* description = context.findSampler(key().sampler);
  if (!description) return STATUS_INVALID;
  SamplerWords entry = context.buildSamplerState(description, key().samplesCube != 0, key().filter);
  // Without a linked border colour the entry keeps the pointer field that buildSamplerState gave
  // it.
  if (borderColor_.get()) entry.setSamplerBorderColorPointer(borderColor_.heapOffset());
  record_ = entry.words;
  return STATUS_OK;
}

}  // namespace norl3d
