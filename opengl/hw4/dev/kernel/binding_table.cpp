/*
 * Remembers which kernel allocation sits in each binding slot of a context, so that a batch can
 * list the memory its commands refer to. Binding only overwrites a pointer, while unbinding also
 * has the rendering context drop its view, and so needs the context that owns the table. Listing
 * walks the same slots and tells textures and buffers, which are referenced, from render targets,
 * which are written.
 */
#include "opengl/hw4/dev/kernel/binding_table.h"

#include <algorithm>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"

namespace dev {

using norl3d::NO_HANDLE;
using norl3d::ShaderStage;

bool BindingTable::bind(BindingKind kind, u32 index, KernelAllocation* allocation) {
  KernelAllocation** slot = nullptr;
  if (kind == BindingKind::TEXTURE && index < textures_.size()) slot = &textures_[index];
  if (kind == BindingKind::VERTEX_BUFFER && index == 0) slot = &vertexBuffer_;
  if (kind == BindingKind::CONSTANT_BUFFER && index == valueOf(ShaderStage::VERTEX)) slot = &vertexConstants_;
  if (kind == BindingKind::CONSTANT_BUFFER && index == valueOf(ShaderStage::FRAGMENT)) slot = &pixelConstants_;
  // A null allocation empties the slot; an index that matched no slot leaves the table unchanged.
  if (slot) *slot = allocation;
  return slot != nullptr;
}

void BindingTable::unbind(DevContext& context, BindingKind kind, const KernelAllocation& allocation) {
  constexpr u32 VERTEX_CONSTANTS_SLOT = 0;
  constexpr u32 PIXEL_CONSTANTS_SLOT = 1;
  // Clears the slot only if it holds this allocation and tells whether it did, so the rendering
  // context is called just for slots that change.
  const auto take = [&](KernelAllocation*& slot) { return slot == &allocation && std::exchange(slot, nullptr); };
  switch (kind) {
    case BindingKind::TEXTURE:
      // There is no early exit, since one texture may be bound to several units and be a render
      // target as well.
      for (u32 unit = 0; unit < textures_.size(); ++unit) {
        if (take(textures_[unit])) context.renderContext().bindShaderView(NO_HANDLE, ShaderStage::FRAGMENT, unit);
      }
      for (u32 target = 0; target < renderTargets_.size(); ++target) {
        // Bit n stands for target n, so dropping target 2 from mask 0b101 leaves 0b001.
        if (take(renderTargets_[target])) renderTargetMask_ &= ~(1u << target);
      }
      break;
    case BindingKind::VERTEX_BUFFER:
      if (take(vertexBuffer_)) context.renderContext().bindVertexBufferView(NO_HANDLE, 0);
      break;
    case BindingKind::CONSTANT_BUFFER:
      if (take(vertexConstants_))
        context.renderContext().bindConstantBuffer(NO_HANDLE, ShaderStage::VERTEX, VERTEX_CONSTANTS_SLOT);
      if (take(pixelConstants_))
        context.renderContext().bindConstantBuffer(NO_HANDLE, ShaderStage::FRAGMENT, PIXEL_CONSTANTS_SLOT);
      break;
  }
}

bool BindingTable::holdsTexture(const KernelAllocation& allocation) const {
  return std::ranges::find(textures_, &allocation) != textures_.end();
}

bool BindingTable::listBound(AllocationList& list) const {
  // An empty slot counts as listed, so only a refusal by the list gives false.
  const auto listed = [&](KernelAllocation* allocation) { return !allocation || list.reference(*allocation); };
  const auto written = [&](KernelAllocation* allocation) {
    return !allocation || list.referenceForWriting(*allocation);
  };
  // The checks stop at the first refusal, so after false the list may already hold some of the
  // bindings.
  return std::ranges::all_of(textures_, listed) &&
         std::ranges::all_of(std::array{vertexBuffer_, vertexConstants_, pixelConstants_}, listed) &&
         (renderTargetMask_ == 0 || std::ranges::all_of(renderTargets_, written));
}

void devUnbindFromAllContexts(DevContext& context, BindingKind kind, const KernelAllocation* allocation) {
  if (!allocation) return;
  // A context that is being destroyed may have left its group already.
  context.dev.bindingTable.unbind(context, kind, *allocation);
  // If the group still includes this context, the second visit finds its slots empty and does
  // nothing.
  forEachInShareGroup(context, [&](DevContext& member) { member.dev.bindingTable.unbind(member, kind, *allocation); });
}

}  // namespace dev
