/*
 * Turns requests for heap addresses, flushes and URB space into words of the shadow's packet
 * images, and builds surface, sampler and border-colour records for the state-object code. A
 * packet setter changes an image and marks its packet dirty; no command is written here, so the
 * change waits for a later emit. The build functions leave the context alone and return words by
 * value, starting from the record of an empty slot and adding to it. Buffers that the chip writes
 * are made zeroed and known by view handles, which the context stores and copies into its shadows.
 */
#include "norl3d/device/context/p3467/render_context_p3467.h"

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/state/binder/stage_binder_p3467.h"
#include "norl3d/state/manager/state_object_manager_p3467.h"

namespace norl3d {

// Both values are fixed for the context's life: whether state carries graphics addresses, and
// which packets this platform has.
RenderContextP3467::RenderContextP3467(HalDevice& device)
    : FamilyRenderContext(device), addressed_(device.writesAddresses()), platformPackets_(packetsOf(platformId())) {}

RenderContextP3467::~RenderContextP3467() = default;

// The buffer holds a single RGBA32 element, 16 bytes. The shadow in use already exists by now, so
// it is given the handle directly; initStateShadow hands it to others.
Status RenderContextP3467::init() {
  constexpr u32 CONTEXT_BUFFER_BYTES = 16;
  RETURN_IF_FAILED(RenderContext::init());
  RETURN_IF_FAILED(createOutputBuffer(SurfaceFormat::RGBA32_UINT, CONTEXT_BUFFER_BYTES, contextBuffers_.primitiveIds));
  shadow().contextBufferView = contextBuffers_.primitiveIds;
  return STATUS_OK;
}

// The handles are copied as they stand at the time of the call. The statistics handle stays
// NO_HANDLE on platform 7, as only RenderContextP346::init creates that buffer.
void RenderContextP3467::initStateShadow(HwStateShadow& shadow) const {
  initShadowHardwareImage(shadow, platformId(), features(), addressed_);
  shadow.contextBufferView = contextBuffers_.primitiveIds;
  shadow.streamOutputStatisticsView = contextBuffers_.streamOutputStatistics;
}

Status RenderContextP3467::createComponents() {
  RefPtr<StateObjectManagerP3467> manager;
  RETURN_IF_FAILED(createStateObjectManagerP3467(*this, manager));
  // The members are assigned after each creation succeeds, and the manager is in place before the
  // binder is made with this context.
  stateManager_ = manager;
  RefPtr<StageBinderP3467> binder;
  RETURN_IF_FAILED(createStageBinder(*this, binder));
  stageBinder_ = binder;
  return STATUS_OK;
}

void RenderContextP3467::invalidateAllState() {
  HwStateShadow& s = shadow();
  s.emitGroups = EmitGroup::ALL;
  s.pointerGroups = PointerGroup::ALL;
  // Restricted to the platform's own packets, unlike the groups, units and streams, which are
  // marked in full.
  s.dirtyPackets = platformPackets_;
  s.dirtyVertexBuffers = ALL_VERTEX_STREAMS;
  s.dirtyUnits = HwStateShadow::ALL_UNITS;
  s.scissorChangeBits = s.viewportChangeBits = HwStateShadow::ALL_VIEWPORTS;
  RenderContext::invalidateAllState();
}

void RenderContextP3467::requestCacheFlush() {
  // The bit says that the cache is kept, so asking for a flush means clearing it.
  packet::FLUSH_KEEPS_RENDER_CACHE.set(packets().flush, false);
  shadow().dirtyPackets |= Packet::FLUSH;
}

void RenderContextP3467::requestStateCacheInvalidate() {
  packet::FLUSH_STATE_CACHE.set(packets().flush, true);
  shadow().dirtyPackets |= Packet::FLUSH;
}

// ---- Buffers that the chip writes.

Status RenderContextP3467::createOutputBuffer(SurfaceFormat format, u32 bytes, Handle& out) {
  // The view covers the whole buffer: 96 bytes of R32_FLOAT give 24 elements. The local references
  // drop the buffer and the view on an early return, and `out` is not touched until everything
  // before the last step has succeeded.
  RefPtr<MappableBuffer> buffer;
  RETURN_IF_FAILED(createMappableBuffer(device(), BufferUsage::CHIP_OUTPUT, bytes, buffer));
  if (!buffer->zeroFill()) return STATUS_OUT_OF_MEMORY;
  RefPtr<ResourceView> view;
  RETURN_IF_FAILED(createBufferView(format, 0, bytes / bytesPerElement(format), buffer.get(), view));
  markBound(*buffer, BindingRole::STREAM_OUTPUT);
  out = createView(view.get());
  return okIfAllocated(out != NO_HANDLE);
}

MappableBuffer* RenderContextP3467::findOutputBuffer(Handle handle) const {
  const ResourceView* view = findView(handle);
  return view && view->resource() ? view->resource()->asMappable() : nullptr;
}

// Each thread has a counter of its own.
Status RenderContextP3467::createCounterBuffer(const Resource& target) {
  // The map is keyed by the target's address, so a second call for the same target keeps the
  // existing counters and their contents. With 24 threads, a new buffer has 24 * 4 = 96 bytes.
  if (counterBuffers_.find(&target)) return STATUS_OK;
  Handle counters = NO_HANDLE;
  RETURN_IF_FAILED(createOutputBuffer(SurfaceFormat::R32_FLOAT, limits().sfThreads.max * sizeof(u32), counters));
  if (counterBuffers_.insert(&target, counters)) return STATUS_OK;
  // Nothing else would hold the handle once the insertion has failed, so the view is destroyed
  // here.
  destroyView(counters);
  return STATUS_OUT_OF_MEMORY;
}

Handle RenderContextP3467::findCounterBuffer(const Resource* target) const {
  const Handle* counters = counterBuffers_.find(target);
  return counters ? *counters : NO_HANDLE;
}

void RenderContextP3467::releaseCounterBuffer(const Resource& target) {
  // The handle is read before the entry goes, as it cannot be looked up afterwards. A target
  // without counters ends at the next line.
  const Handle counters = findCounterBuffer(&target);
  if (!counterBuffers_.remove(&target)) return;
  // The buffer is found through its view, so this must come before destroyView.
  device().getResourceTracker().deferRelease(findOutputBuffer(counters));
  destroyView(counters);
}

void RenderContextP3467::trackCounterBuffers() {
  for (u32 target = 0; target < MAX_STREAM_OUTPUT_TARGETS; ++target) {
    // Unused slots are passed on too, with null where the handle finds no buffer, so that a slot
    // does not keep the counters of an earlier target.
    device().getResourceTracker().bindContextResource(target, findOutputBuffer(shadow().streamOutputCounters[target]));
  }
}

// ---- Pointers into the heaps.

void RenderContextP3467::setStatePointer(HwUnit unit, u32 offset) {
  PipelinedPointers& pointers = packets().pipelinedPointers;
  // The units' pointer fields lie at a distance given by the unit's value; the colour calculator
  // has a field of its own.
  const Field field =
      unit == HwUnit::COLOR_CALC ? packet::COLOR_CALC_POINTER : packet::UNIT_POINTER.shiftedBy(valueOf(unit));
  if (!setAlignedAddress(pointers, field, offset)) return;
  // These two units have an enable bit beside the pointer, which must change along with it. The
  // other units have no such bit set here, so a zero offset does not disable them.
  if (unit == HwUnit::GS || unit == HwUnit::CLIP)
    packet::UNIT_ENABLE.shiftedBy(valueOf(unit)).set(pointers, offset != 0);
  shadow().dirtyPackets |= Packet::PIPELINED_POINTERS;
}

// Replaces the pointers and enable bits of all units at once, and marks the packet without
// comparing.
void RenderContextP3467::setPipelinedPointers(const PipelinedPointers& pointers) {
  packets().pipelinedPointers = pointers;
  shadow().dirtyPackets |= Packet::PIPELINED_POINTERS;
}

void RenderContextP3467::setBindingTablePointer(HwUnit unit, u32 offset) {
  if (!setAlignedAddress(packets().bindingTablePointers, packet::BINDING_TABLE_POINTER.shiftedBy(valueOf(unit)),
                         offset))
    return;
  shadow().dirtyPackets |= Packet::BINDING_TABLE_POINTERS;
}

void RenderContextP3467::setAuxKernelPointer(u32 offset) {
  if (!setAlignedAddress(packets().systemInstruction, packet::AUX_KERNEL_POINTER, offset)) return;
  shadow().dirtyPackets |= Packet::SYSTEM_INSTRUCTION;
}

void RenderContextP3467::setSystemInstructionPacket(const PacketWords<2>& words) {
  packets().systemInstruction = words;
  shadow().dirtyPackets |= Packet::SYSTEM_INSTRUCTION;
}

void RenderContextP3467::setConstantBufferValid(bool valid) {
  packet::CONSTANT_BUFFER_VALID.set(packets().constantBuffer, valid);
  shadow().dirtyPackets |= Packet::CONSTANT_BUFFER;
}

void RenderContextP3467::setConstantBufferAddress(u32 offset, u32 bytes) {
  // The field holds the row count less one: with 64-byte rows, 100 bytes take two rows and give 1.
  // For zero bytes the subtraction wraps to the largest u32, which the range check below refuses.
  const u32 lastRow = divideRoundingUp(bytes, limits().urbRowBytes) - 1;
  if (lastRow > packet::CONSTANT_BUFFER_ROWS.maxValue()) return;
  // Both checks come before the length is written, so a refused call leaves the old address and
  // length together.
  if (!setAlignedAddress(packets().constantBuffer, packet::CONSTANT_BUFFER_ADDRESS, offset)) return;
  packet::CONSTANT_BUFFER_ROWS.set(packets().constantBuffer, lastRow);
  shadow().dirtyPackets |= Packet::CONSTANT_BUFFER;
}

void RenderContextP3467::setConstantUrbState(u32 entryCount, u32 entrySize) {
  if (!limits().constantUrbEntries.contains(entryCount) || !limits().constantUrbEntrySize.contains(entrySize)) return;
  // The size arrives in allocation units and is stored in rows, less one. With 16-byte units and
  // 64-byte rows, a size of 5 is 80 bytes, two rows, stored as 1.
  const u32 rows = divideRoundingUp(entrySize * limits().urbSizeUnit, limits().urbRowBytes);
  packet::CONSTANT_URB_ENTRY_COUNT.set(packets().constantUrb, entryCount);
  packet::CONSTANT_URB_ENTRY_SIZE.set(packets().constantUrb, rows - 1);
  shadow().dirtyPackets |= Packet::CONSTANT_URB;
}

void RenderContextP3467::setGeneralStateBase(const Resource& heap) {
  auto& words = packets().stateBase;
  const u64 base = heap.gpuAddress() / limits().stateBaseGranularity;
  // The bound is an end address, not a size. At a granularity of 4096, a heap of 0x8000 bytes at
  // 0x10000 gives base 0x10 and bound 0x18.
  const u64 bound = (heap.gpuAddress() + heap.sizeBytes()) / limits().stateBaseGranularity;
  if (!isP7()) {
    packet::GENERAL_STATE_BASE.set(words, base);
    packet::GENERAL_STATE_BOUND.set(words, bound);
  } else if (addressed_) {
    // Platform 7 has a separate base for instructions, which is pointed at the same heap.
    for (Field field : {packet::GENERAL_STATE_BASE, packet::INSTRUCTION_BASE_P7}) field.set(words, base);
    for (Field field : {packet::GENERAL_STATE_BOUND_P7, packet::INSTRUCTION_BOUND_P7}) field.set(words, bound);
  }
  shadow().dirtyPackets |= Packet::STATE_BASE;
}

void RenderContextP3467::setSurfaceStateBase(const Resource& heap) {
  packet::SURFACE_STATE_BASE.set(packets().stateBase, heap.gpuAddress() / limits().stateBaseGranularity);
  shadow().dirtyPackets |= Packet::STATE_BASE;
}

UnitWords RenderContextP3467::getUnitKeyWords(HwUnit unit) const {
  // Masks worked out at compile time. A dword that is not listed is zero in every key, so a field
  // that comes to matter must have its dword listed here, or records that differ in it would share
  // a key.
  static constexpr PerUnit<UnitWords> KEY_BITS = [] {
    PerUnit<UnitWords> bits{};
    const auto keep = [&](HwUnit owner, std::initializer_list<u32> dwords, std::initializer_list<Field> except) {
      // The whole dword is kept first and the exceptions are then cut out of it; the other order
      // would bring them back.
      for (u32 dword : dwords) bits[owner][dword] = ~0u;
      for (Field field : except) field.set(bits[owner], 0);
    };
    keep(HwUnit::VS, {4}, {unit::URB_ENTRY_COUNT, unit::URB_ENTRY_SIZE, vs::MAX_THREADS});
    keep(HwUnit::GS, {4}, {unit::URB_ENTRY_COUNT, unit::URB_ENTRY_SIZE, unit::THREADS_P7, gs::RENDERING_ENABLE_P7});
    keep(HwUnit::CLIP, {5, 7, 8, 9, 10}, {clip::MODE});
    keep(HwUnit::SF, {5, 6, 7}, {sf::VIEWPORT_POINTER});
    keep(HwUnit::PS, {5, 6, 7},
         {ps::MAX_THREADS, ps::KILLS_PIXELS, ps::COMPUTES_DEPTH, ps::USES_SOURCE_DEPTH, ps::DISPATCH_ENABLE,
          ps::SUMMARY_RESOLVE_P7, ps::DEPTH_RESOLVE_P7, ps::DISPATCH_32, ps::DISPATCH_16, ps::DISPATCH_8});
    keep(HwUnit::COLOR_CALC, {0, 1, 2, 3, 5, 6, 7}, {cc::STATISTICS});
    return bits;
  }();
  UnitWords words;
  for (u32 i = 0; i < words.size(); ++i) words[i] = shadow().units[unit][i] & KEY_BITS[unit][i];
  return words;
}

// ---- Surfaces and samplers.

SurfaceState RenderContextP3467::buildSurfaceState(const ResourceView* view, bool renderTarget) const {
  SurfaceState state;
  // An empty slot is given the type NONE explicitly when the device writes addresses; otherwise
  // the default words stand.
  if (addressed_) state.setSurfaceType(SurfaceType::NONE);
  if (!view || !view->resource()) return state;

  state.describeView(*view, renderTarget);
  if (addressed_) state.describeMemory(*view);

  const SurfaceRange& range = view->surface();
  // Applies to a view of a single slice, and has to follow describeView to replace the type set
  // there.
  if (view->kind() == ResourceKind::SURFACE && range.firstSlice == range.lastSlice &&
      features().has(Feature::SAMPLE_1D_AS_2D)) {
    state.setSurfaceType(SurfaceType::PLANAR_2D);
  }
  if (platformId() == PlatformId::P3) {
    // The corner mode must suit the format that the chip renders in, which renderTargetFormat may
    // make different from the view's.
    const SurfaceFormat format = renderTarget ? renderTargetFormat(view->format()) : view->format();
    surface::CORNER_MODE.set(state.words, formatCaps(format).has(FormatCap::SURFACE_CORNER_MODE));
    for (Field offset : {surface::X_OFFSET, surface::Y_OFFSET}) offset.set(state.words, 0);
  }
  if (isP7() && !features().has(Feature::NO_CUBE_CORNER_AVERAGE)) {
    // Reads back the faces that describeView entered: averaging across corners is on only if the
    // view has the full set of faces.
    surface::AVERAGES_CUBE_CORNERS.set(state.words, surface::CUBE_FACES.get(state.words) == ALL_CUBE_FACES);
  }
  return state;
}

SurfaceState RenderContextP3467::buildBufferSurfaceState(const ResourceView* view, SurfaceFormat format, u32 offset,
                                                         u32 stride) const {
  SurfaceState state = buildSurfaceState(nullptr, false);
  // A zero stride counts as an empty slot. It would otherwise wrap in the pitch, which is stored
  // less one, and divide by zero in the element count.
  if (!view || !view->resource() || stride == 0) return state;

  state.setSurfaceType(SurfaceType::BUFFER);
  surface::FORMAT.set(state.words, hardwareFormatCode(format));
  if (platformId() == PlatformId::P3) {
    surface::CORNER_MODE.set(state.words, formatCaps(format).has(FormatCap::SURFACE_CORNER_MODE));
  }
  if (addressed_) surface::ADDRESS.set(state.words, view->resource()->gpuAddress() + view->buffer().offset + offset);
  surface::PITCH.set(state.words, stride - 1);
  state.setElementCount(view->resource()->sizeBytes() / stride);
  return state;
}

SamplerWords RenderContextP3467::buildSamplerState(const SamplerDesc* sampler, bool cube,
                                                   FilterParameters filter) const {
  constexpr u32 DISABLED_WITH_LINEAR_FILTERS = 0x90024000;
  constexpr float SMALLEST_MAX_LOD = 0.5f;
  SamplerWords state{{DISABLED_WITH_LINEAR_FILTERS}};
  if (!isP7()) {
    for (Field extent : {sampler::FILTER_WIDTH, sampler::FILTER_HEIGHT}) extent.set(state.words, 1);
  }
  if (!sampler) return state;

  // A copy, so the adjustments below do not reach the sampler's own description.
  SamplerParams params = sampler->params();
  // A limit of 0.4 becomes 0 and one of 0.5 is kept.
  if (features().has(Feature::ZERO_SMALL_MAX_LOD) && params.mipFilter == MipFilter::NEAREST &&
      params.maxLod < SMALLEST_MAX_LOD) {
    params.maxLod = 0.0f;
  }
  if (features().has(Feature::NO_PIXEL_KILL_OR_DEPTH)) params.chromaKeyEnable = false;
  state.describe(params, limits());
  // The words began as those of a disabled sampler, so a described one must be switched on.
  sampler::DISABLE.set(state.words, false);

  if (params.usesBoxFilter()) {
    // A size outside the chip's limits is skipped, and the field keeps the value it already has.
    if (limits().filterWidth.contains(filter.width)) sampler::FILTER_WIDTH.set(state.words, filter.width);
    if (limits().filterHeight.contains(filter.height)) sampler::FILTER_HEIGHT.set(state.words, filter.height);
  }
  if (features().has(Feature::CUBE_MODE_PER_SAMPLER)) {
    // The override bit is off because the address modes themselves say whether this is a cube.
    // They are written after describe, which would otherwise replace them.
    sampler::CUBE_OVERRIDES_ADDRESS_MODES.set(state.words, false);
    for (Field mode : {sampler::ADDRESS_U, sampler::ADDRESS_V, sampler::ADDRESS_W}) {
      if (cube) mode.set(state.words, sampler::ADDRESS_MODE_CUBE);
    }
  }
  return state;
}

u32 RenderContextP3467::getBorderColorSize() const { return isP7() ? sizeof(WideBorderColor) : sizeof(Float4); }

u32 RenderContextP3467::buildBorderColor(const Float4& color, std::span<u8> block) const {
  const u32 size = getBorderColorSize();
  // The size is returned whether or not anything was written, so a caller can pass an empty block
  // to ask for it.
  if (block.size() != size) return size;
  if (isP7()) {
    std::memcpy(block.data(), encodeWideBorderColor(color).data(), size);
  } else {
    std::memcpy(block.data(), color.data(), size);
  }
  return size;
}

// ---- Platforms 3, 4 and 6.

Status RenderContextP346::init() {
  constexpr u32 STATISTICS_BYTES_PER_THREAD = 32;
  RETURN_IF_FAILED(RenderContextP3467::init());
  // Each thread has 32 bytes, two RGBA32 elements: 24 threads need 768 bytes, seen as 48 elements.
  RETURN_IF_FAILED(createOutputBuffer(SurfaceFormat::RGBA32_UINT, limits().sfThreads.max * STATISTICS_BYTES_PER_THREAD,
                                      contextBuffers_.streamOutputStatistics));
  shadow().streamOutputStatisticsView = contextBuffers_.streamOutputStatistics;
  return STATUS_OK;
}

// Platform 6 takes the request through a bit of each vertex-buffer entry.
void RenderContextP346::enableVertexStreamFlag(bool enable) {
  RenderContext::enableVertexStreamFlag(enable);
  if (!enable || platformId() != PlatformId::P6) return;
  // Every stream is marked as changed, since the bit sits in each entry, and the emit group is
  // what makes validation rebuild them.
  shadow().vertexBufferChangeBits = ALL_VERTEX_STREAMS;
  shadow().emitGroups |= EmitGroup::VERTEX_BUFFERS;
}

}  // namespace norl3d
