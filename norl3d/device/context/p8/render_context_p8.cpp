/*
 * Prepares the words that platform 8 hands to the chip: the first contents of the shadow, the
 * words kept with samplers and views, and the heap addresses inside the packets. The address
 * setters edit the shadow's packets in place and mark one dirty only when a field changes, whereas
 * flush requests and invalidation mark without comparing. Emission later writes out what is
 * marked. createComponents has to succeed before getStateManager or getStageBinder is called,
 * since both dereference what it creates.
 */
#include "norl3d/device/context/p8/render_context_p8.h"

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/state/p8/stage_binder_p8.h"
#include "norl3d/state/p8/state_object_manager_p8.h"

namespace norl3d {

void RenderContextP8::initStateShadow(HwStateShadowP8& shadow) const {
  for (u32 stream = 0; stream < MAX_VERTEX_STREAMS; ++stream)
    vertex_buffer::STREAM_P8.set(shadow.vertexBuffers[stream], stream);
}

Status RenderContextP8::createComponents() {
  RETURN_IF_FAILED(createObject<StateObjectManagerP8>(stateManager_, *this));
  return createObject<StageBinderP8>(stageBinder_, *this);
}

StateObjectManagerP8& RenderContextP8::getStateManager() const {
  return static_cast<StateObjectManagerP8&>(*stateManager_);
}

StageBinderP8& RenderContextP8::getStageBinder() const { return static_cast<StageBinderP8&>(*stageBinder_); }

void RenderContextP8::invalidateAllState() {
  HwStateShadowP8& s = shadow();
  s.dirtyPackets = PacketP8::ALL;
  s.dirtyVertexBuffers = ALL_VERTEX_STREAMS;
  s.viewportsChanged = true;
  RenderContext::invalidateAllState();
}

// Switching flags off marks the flush packet too, so either kind of call causes a flush. Requests
// add up until write() takes the flags and puts DEFAULT_FLUSH_FLAGS back.
void RenderContextP8::setFlushFlags(u32 flags, bool on) {
  HwStateShadowP8& s = shadow();
  s.flushFlags = on ? s.flushFlags | flags : s.flushFlags & ~flags;
  s.dirtyPackets |= PacketP8::FLUSH;
}

// ---- The words that are kept with an object, so that a draw only copies them.

void RenderContextP8::prepareSampler(SamplerDesc& sampler) const {
  if (sampler.variant() != 0) return;
  sampler.hwSampler = p8::buildSamplerState(sampler.params(), limits()).words;
  sampler.hwBorder = encodeWideBorderColor(sampler.params().borderColor);
}

// Only the vertex fetcher reads raw and typed buffers.
void RenderContextP8::prepareView(ResourceView& view) const {
  if (view.kind() == ResourceKind::RAW_BUFFER || view.kind() == ResourceKind::TYPED_BUFFER) return;
  view.hwState = p8::buildSurfaceState(view, false, limits()).words;
  // The second set of words is built only for formats that can be rendered to; otherwise
  // hwStateAlt is left as it was.
  if (formatCaps(renderTargetFormat(view.format())).has(FormatCap::RENDER_TARGET))
    view.hwStateAlt = p8::buildSurfaceState(view, true, limits()).words;
}

// ---- Pointers into the heaps.

bool RenderContextP8::setAddress(p8::PacketField field, u64 address) {
  const u32 before = get(field);
  const std::span<u32> words = image(field.packet);
  if (!setAlignedAddress(words, field.field, address)) return false;
  markIf(get(field) != before, field.packet);
  return true;
}

void RenderContextP8::setStatePointer(const p8::StatePointer& pointer, u32 offset) {
  if (!setAddress(pointer.address, offset) || !pointer.enable) return;
  // A header's bit stays on, so that the chip also takes a pointer that has become null.
  const bool inHeader = pointer.enable->dword == 0;
  // Offset 0 therefore clears an enable bit outside dword 0 but leaves one inside it as it was,
  // and any other offset sets the bit.
  if (offset != 0 || !inHeader) set({pointer.address.packet, *pointer.enable}, offset != 0);
}

void RenderContextP8::setStateBase(u32 heap, const Resource& buffer) {
  namespace base = p8::state_base;
  // Addresses are stored in units of the granularity: if that were 4096, 0x12345000 would go in as
  // 0x12345.
  const auto setPage = [&](Field field, u64 address) {
    set({PacketP8::STATE_BASE, field}, address / limits().stateBaseGranularity);
  };
  const u64 start = buffer.gpuAddress();
  const u64 end = start + buffer.sizeBytes();
  if (heap == GENERAL_HEAP) {
    for (Field field : {base::GENERAL, base::INSTRUCTION}) setPage(field, start);
    for (Field field : {base::GENERAL_BOUND, base::INSTRUCTION_BOUND}) setPage(field, end);
  } else if (heap == SURFACE_HEAP) {
    setPage(base::SURFACE, start);
  } else {
    setPage(base::DYNAMIC, start);
    setPage(base::DYNAMIC_BOUND, end);
  }
}

}  // namespace norl3d
