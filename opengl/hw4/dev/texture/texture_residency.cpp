#include "opengl/hw4/dev/texture/texture_residency.h"

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"
#include "opengl/hw4/dev/texture/level_data.h"
#include "opengl/hw4/dev/texture/palette.h"
#include "opengl/hw4/dev/texture/texture_storage.h"

namespace dev {

using norl3d::AddressMode;

namespace {

constexpr u32 PRIORITY_STEPS = 10;

// The first heads the chain, and each of the others ends the bucket of one priority, from 0.0 to 1.0.
std::array<ResidencyNode, PRIORITY_STEPS + 2> sentinels;

void unlink(ResidencyNode& node) {
  node.previous->next = node.next;
  node.next->previous = node.previous;
}

void linkIntoBucket(TextureObject& texture) {
  const float priority = texture.priority > 0.0f ? std::min(texture.priority, 1.0f) : 0.0f;
  ResidencyNode& end = sentinels[1 + static_cast<u32>(priority * PRIORITY_STEPS)];
  ResidencyNode& node = texture.residency;
  node.next = &end;
  node.previous = end.previous;
  node.previous->next = end.previous = &node;
}

// The first texture with storage of which the test holds, in the order of eviction.
template <class Test>
TextureObject* findStoredTexture(Test test) {
  for (ResidencyNode* node = sentinels.data(); node; node = node->next) {
    if (node->isSentinel) continue;
    auto* texture = reinterpret_cast<TextureObject*>(node);
    if (texture->storage && test(*texture)) return texture;
  }
  return nullptr;
}

// Of the axes whose wrap mode the application cannot set, or has not yet.
AddressMode initialAddressMode(TextureTarget target) {
  switch (target) {
    case TextureTarget::CUBE: return AddressMode::CLAMP_TO_BORDER;
    case TextureTarget::RECTANGLE: return AddressMode::CLAMP_TO_EDGE;
    default: return AddressMode::WRAP;
  }
}

}  // namespace

void devCreateResidencyChain() {
  for (u32 index = 0; index < sentinels.size(); ++index) {
    sentinels[index] = {.next = index + 1 < sentinels.size() ? &sentinels[index + 1] : nullptr,
                        .previous = index > 0 ? &sentinels[index - 1] : nullptr,
                        .pinned = ~0u,
                        .isSentinel = true};
  }
}

void devInitTextureObject(DevContext&, TextureObject& texture) {
  new (&texture.views) ContextValueChain(ContextValueChain::Kind::VIEW);
  new (&texture.samplers) ContextValueChain(ContextValueChain::Kind::PLAIN);
  texture.storage = nullptr;
  texture.initialized = true;
  texture.layoutFlag = true;
  texture.isRenderTarget = false;
  texture.deviceFlags = 0;
  const AddressMode mode = initialAddressMode(texture.target);
  texture.addressModes = {mode, mode, AddressMode::WRAP};
  linkIntoBucket(texture);
}

void devReleaseTextureObject(DevContext& context, TextureObject& texture) {
  for (const TextureFace& face : texture.usedFaces()) {
    for (TextureLevel* level : std::span(face.levels, MAX_TEXTURE_LEVELS)) {
      devFreeSystemCopy(*level);
      devFreeUploadScratch(*level);
      freeSliceOffsets(level->storage);
    }
  }
  devFreePalette(context, texture);
  devDropTextureStorage(context, texture);
  texture.samplers.removeAll();
  for (void*& block : texture.layerBlocks) norl3d::freeRaw(std::exchange(block, nullptr));
  unlink(texture.residency);
}

void devMoveToPriorityBucket(TextureObject& texture) {
  unlink(texture.residency);
  linkIntoBucket(texture);
}

bool devEvictOneTexture(DevContext& context, BoundTextures bound) {
  TextureObject* victim = findStoredTexture([&](const TextureObject& texture) {
    const bool isSpared = bound == BoundTextures::SPARE && context.dev.bindingTable.holdsTexture(*texture.storage);
    return !texture.residency.pinned && !isSpared;
  });
  return victim && !victim->storage->sync().isInUse(context.fences()) && devEvictTexture(context, *victim);
}

void devFinishAndReclaim(DevContext& context) {
  devFlushAndWait(context, FLUSH_FOR_CPU_ACCESS);
  while (devEvictOneTexture(context)) {
  }
}

// The first texture that fails ends the walk.
void devPreserveAllTextures(DevContext& context, bool save) {
  findStoredTexture([&](TextureObject& texture) {
    return !texture.isBufferBacked && !devPreserveResidentLevels(context, texture, save);
  });
}

}  // namespace dev
