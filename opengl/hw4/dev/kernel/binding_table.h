#pragma once

#include <array>

#include "opengl/hw4/dev/abi/gl_context.h"
#include "opengl/hw4/dev/kernel/kernel_allocation.h"

namespace dev {

enum class BindingKind : u32 { TEXTURE = 0, VERTEX_BUFFER = 1, CONSTANT_BUFFER = 2 };

// The allocations that the rendering context has bound. State outlives a batch, so each new batch must list them again.
class BindingTable {
 public:
  // The slot of the depth buffer among the render targets, which are otherwise by draw buffer.
  static constexpr u32 DEPTH_TARGET = MAX_DRAW_BUFFERS;

  // The index is a texture unit, a vertex buffer, or for constants the shader stage. False for one that does not exist.
  bool bind(BindingKind kind, u32 index, KernelAllocation* allocation);
  // A texture's storage that a framebuffer object draws into, by draw buffer or DEPTH_TARGET; listed for writing.
  void bindRenderTarget(u32 target, KernelAllocation* allocation) {
    renderTargets_[target] = allocation;
    renderTargetMask_ = allocation ? renderTargetMask_ | 1u << target : renderTargetMask_ & ~(1u << target);
  }

  // Forgets the allocation wherever it is bound, and has the rendering context bind nothing there. A texture's storage
  // that goes is forgotten as a render target too, whose view is the drawable's.
  void unbind(DevContext& context, BindingKind kind, const KernelAllocation& allocation);

  bool holdsTexture(const KernelAllocation& allocation) const;
  const KernelAllocation* textureAt(u32 unit) const { return textures_[unit]; }
  // Once the context draws into no texture's image: the batches after the one being built list none.
  void unbindRenderTargets() {
    renderTargets_ = {};
    renderTargetMask_ = 0;
  }
  // False when one of them finds no room in the list.
  [[nodiscard]] bool listBound(AllocationList& list) const;

 private:
  std::array<KernelAllocation*, TEXTURE_IMAGE_UNITS> textures_{};
  KernelAllocation* vertexBuffer_ = nullptr;
  KernelAllocation* vertexConstants_ = nullptr;
  KernelAllocation* pixelConstants_ = nullptr;
  std::array<KernelAllocation*, MAX_DRAW_BUFFERS + 1> renderTargets_{};
  u32 renderTargetMask_ = 0;  // the render targets bound
};

// Unbinds the allocation, if there is one, in every context of the share group.
void devUnbindFromAllContexts(DevContext& context, BindingKind kind, const KernelAllocation* allocation);

}  // namespace dev
