/*
 * Sets up and tears down texture objects and chooses which of them gives up its memory. The
 * textures of a share group hang in one doubly linked chain, which sentinel nodes divide into
 * buckets by priority. Setting up a texture links it and releasing it unlinks it, while eviction
 * walks the chain from its head and takes the first texture that passes every test.
 */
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

// Needs no null checks, as sentinels stand at both ends of the chain. The node's own pointers are
// left stale, so it must be linked again before it is next unlinked.
void unlink(ResidencyNode& node) {
  node.previous->next = node.next;
  node.next->previous = node.previous;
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

ResidencyChain::ResidencyChain() {
  for (u32 index = 0; index < sentinels_.size(); ++index) {
    sentinels_[index] = {.next = index + 1 < sentinels_.size() ? &sentinels_[index + 1] : nullptr,
                         .previous = index > 0 ? &sentinels_[index - 1] : nullptr,
                         .pinned = ~0u,
                         .isSentinel = true};
  }
}

ResidencyChain::~ResidencyChain() {
  for (ResidencyNode* node = sentinels_.front().next; node;) {
    // The walk steps on before the node is linked to itself, or it would never leave that node.
    ResidencyNode& left = *std::exchange(node, node->next);
    if (!left.isSentinel) left.next = left.previous = &left;
  }
}

void ResidencyChain::link(TextureObject& texture) {
  const float priority = texture.priority > 0.0f ? std::min(texture.priority, 1.0f) : 0.0f;
  // Priority 0.0 goes before sentinel 1, 0.55 before sentinel 6 and 1.0 before sentinel 11, the
  // last.
  ResidencyNode& end = sentinels_[1 + static_cast<u32>(priority * PRIORITY_STEPS)];
  ResidencyNode& node = texture.residency;
  node.next = &end;
  node.previous = end.previous;
  node.previous->next = end.previous = &node;
}

void devInitTextureObject(DevContext& context, TextureObject& texture) {
  // Built in place, without destroying what was there, so this is for an object whose chains are
  // not yet live.
  new (&texture.views) ContextValueChain(ContextValueChain::Kind::VIEW);
  new (&texture.samplers) ContextValueChain(ContextValueChain::Kind::PLAIN);
  texture.storage = nullptr;
  texture.initialized = true;
  texture.layoutFlag = true;
  texture.isRenderTarget = false;
  texture.deviceFlags = 0;
  const AddressMode mode = initialAddressMode(texture.target);
  texture.addressModes = {mode, mode, AddressMode::WRAP};
  context.dev.residencyChain->link(texture);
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

void devMoveToPriorityBucket(DevContext& context, TextureObject& texture) {
  unlink(texture.residency);
  context.dev.residencyChain->link(texture);
}

// A texture that a framebuffer object draws into stays: nothing would tell the object's view where the texels went.
bool devEvictOneTexture(DevContext& context, BoundTextures bound) {
  TextureObject* victim = context.dev.residencyChain->findStored([&](const TextureObject& texture) {
    const BufferStorage& storage = *texture.storage;
    const bool isSpared = storage.isDrawnThroughViews() ||
                          (bound == BoundTextures::SPARE && context.dev.bindingTable.holdsTexture(storage));
    // Memory that a batch may still use must not be given away, hence the test of the fences.
    return !texture.residency.pinned && !isSpared && !storage.sync().isInUse(context.fences());
  });
  return victim && devEvictTexture(context, *victim);
}

void devFinishAndReclaim(DevContext& context) {
  // The wait comes first so that textures used by the finished work can pass the fence test. Bound
  // textures are not spared.
  devFlushAndWait(context, FLUSH_FOR_CPU_ACCESS);
  while (devEvictOneTexture(context)) {
  }
}

// The first texture that fails ends the walk.
void devPreserveAllTextures(DevContext& context, bool save) {
  // Serves as a plain walk: true from the test stops it, so success is negated, and the texture
  // found is ignored.
  context.dev.residencyChain->findStored([&](TextureObject& texture) {
    return !texture.isBufferBacked && !devPreserveResidentLevels(context, texture, save);
  });
}

}  // namespace dev
