#pragma once

#include <array>

#include "norl3d/core/ref_object.h"
#include "opengl/hw4/dev/abi/texture_object.h"

// The life of texture objects, and the chains of them that decide who gives up kernel memory first.
namespace dev {

// The textures of one share group, from the first to give up its kernel memory to the last: by priority from 0.0 to
// 1.0, and within a priority the least recently made resident first. Only the group's contexts reach it, and the
// OpenGL layer lets one of those into the library at a time, so it takes no lock (nor its count an atomic); a context
// of another group, on another thread, has a chain of its own and never sees these textures.
class ResidencyChain final : public norl3d::RefObject {
 public:
  ResidencyChain();
  // A texture that outlives every context of the group is left linked to itself, so that unlinking it does no harm.
  ~ResidencyChain() override;

  // At the end of the bucket of its priority.
  void link(TextureObject& texture);

  // The first texture with storage of which the test holds, in the order of eviction.
  template <class Test>
  TextureObject* findStored(Test test) {
    for (ResidencyNode* node = sentinels_.data(); node; node = node->next) {
      if (node->isSentinel) continue;
      auto* texture = reinterpret_cast<TextureObject*>(node);
      if (texture->storage && test(*texture)) return texture;
    }
    return nullptr;
  }

 private:
  static constexpr u32 PRIORITY_STEPS = 10;

  // The first heads the chain, and each of the others ends the bucket of one priority.
  std::array<ResidencyNode, PRIORITY_STEPS + 2> sentinels_;
};

void devInitTextureObject(DevContext& context, TextureObject& texture);
void devReleaseTextureObject(DevContext& context, TextureObject& texture);

// Makes the texture the last of those with its priority to be evicted.
void devMoveToPriorityBucket(DevContext& context, TextureObject& texture);

// What becomes of the textures that the context has bound.
enum class BoundTextures { EVICT, SPARE };

// Evicts the first texture of the share group whose storage no batch uses, neither one being built in any of the
// group's contexts nor one that the chip may still be running, and that no framebuffer object draws into. False when
// there is none.
bool devEvictOneTexture(DevContext& context, BoundTextures bound = BoundTextures::EVICT);
void devFinishAndReclaim(DevContext& context);

// Saves the share group's textures' texels before a change of display mode, or puts them back after it.
void devPreserveAllTextures(DevContext& context, bool save);

}  // namespace dev
