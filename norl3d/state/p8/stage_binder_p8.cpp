/*
 * Copies the state of a draw into ring allocations in two heaps and points the context's shadow at
 * the copies. A draw first uploads the fixed records, samplers and constants to the dynamic heap,
 * then the binding tables and surface states to the surface heap. Each step begins a new upload on
 * its ring, takes space, fills it and only then publishes the offset. The rings keep these uploads
 * until the next one of the same kind, which lets the batch mark them as used. When a heap is
 * full, rings give allocations back and the failure goes to the caller, who repeats the
 * validation.
 */
#include "norl3d/state/p8/stage_binder_p8.h"

#include <algorithm>
#include <cstring>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p8/unit_writer_p8.h"
#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/device/resource_view.h"
#include "norl3d/mlib/set_bits.h"
#include "norl3d/state/binder/constant_sections.h"
#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/state/p8/state_object_manager_p8.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

using enum P8UploadKind;

// This relies on the order of the enumeration: kinds 0 to 12 lie in the dynamic heap, and 13 to
// 15, from VS_SURFACES on, in the surface heap.
constexpr u32 heapOf(u32 kind) { return kind < valueOf(VS_SURFACES) ? DYNAMIC_HEAP : SURFACE_HEAP; }

// Together, a heap's rings keep to half of it.
constexpr u32 sharesOf(u32 heap) { return 2 * (heap == DYNAMIC_HEAP ? valueOf(VS_SURFACES) : SHADER_STAGE_COUNT); }

// Copies one record into the ring. The offset is written only on success, so a caller's initial
// value survives a failure.
template <typename Record>
Status place(AllocationRing& ring, const Record& record, u32& heapOffset) {
  UploadSpace space;
  RETURN_IF_FAILED(ring.allocate(sizeof record, space));
  std::memcpy(space.cpuAddress, &record, sizeof record);
  heapOffset = space.heapOffset;
  return STATUS_OK;
}

// The ring hands out space that earlier draws have written, so whatever the caller leaves unfilled
// must be cleared here.
Status allocateZeroed(AllocationRing& ring, u32 bytes, UploadSpace& out) {
  RETURN_IF_FAILED(ring.allocate(bytes, out));
  std::memset(out.cpuAddress, 0, bytes);
  return STATUS_OK;
}

// Each sampler's border colour follows the table. A unit without a sampler keeps an entry of zeros.
Status uploadSamplerArray(const RenderContext& context, ShaderStage stage, const RegisterUsageSet& slots,
                          AllocationRing& ring, u32& heapOffset) {
  // Entries are addressed by slot number, so the table spans the whole extent and unused slots
  // inside it stay zero.
  UploadSpace table;
  RETURN_IF_FAILED(allocateZeroed(ring, slots.getExtent() * sizeof(SamplerWords), table));
  for (u32 slot : slots) {
    const Handle handle = context.currentShadow().samplers[stage][slot];
    if (!isBound(handle)) continue;
    const SamplerDesc* sampler = context.findSampler(handle);
    if (!sampler) return STATUS_INVALID;
    const SamplerParams& params = sampler->params();
    // This may move the ring on to another allocation. The table remains writable, because it
    // belongs to the same upload, and the border is named by its offset in the heap, so the two
    // need not be adjacent.
    u32 border = 0;
    RETURN_IF_FAILED(
        place(ring, sampler->hwBorder ? *sampler->hwBorder : encodeWideBorderColor(params.borderColor), border));
    // The entry is a copy in either case, since the border pointer belongs to this upload and must
    // not reach the shared description.
    SamplerWords entry =
        sampler->hwSampler ? SamplerWords{*sampler->hwSampler} : p8::buildSamplerState(params, context.limits());
    entry.setSamplerBorderColorPointer(border);
    std::memcpy(table.cpuAddress + slot * sizeof entry, &entry, sizeof entry);
  }
  heapOffset = table.heapOffset;
  return STATUS_OK;
}

// The driver's own values, which a pixel kernel finds before the application's constants.
Status writePsConstantHeader(const RenderContextP8& context, u32 flags, u8*& cursor) {
  constexpr u32 SAMPLE_INDICES = KernelFactsP8::PUSH_STREAM_OUTPUT;  // what that bit means in this stage
  constexpr u32 MULTISAMPLE_COUNT = 4;
  // An unknown flag would mean a group that is not written here, and the kernel would then find
  // the later values in the wrong place.
  if ((flags & ~(SAMPLE_INDICES | KernelFactsP8::PUSH_STATE_CONSTANTS | KernelFactsP8::PUSH_Y_FLIP)) != 0)
    return STATUS_INVALID;

  // The groups follow one another in a fixed order through the shared cursor, and the
  // application's constants begin where it ends.
  if ((flags & SAMPLE_INDICES) && context.boundPixelShader()->getOutputSet().declares(DeclarationKind::SAMPLE_INDEX)) {
    const bool multisampled = context.shadow().renderTargetSampleCount == MULTISAMPLE_COUNT;
    writeWords(cursor, multisampled ? std::array{packPoint(0, 1), packPoint(2, 3)} : std::array{0u, 0u});
  }
  if (flags & KernelFactsP8::PUSH_STATE_CONSTANTS) writeWords(cursor, fogGroup(context.shadow().api));
  if (flags & KernelFactsP8::PUSH_Y_FLIP) writeWords(cursor, windowRowsGroup(context));
  return STATUS_OK;
}

// Writes one stage's binding table, and behind it the surface states that it points at. A slot without a view that has
// a surface state gets a null surface.
class SurfaceBinder {
 public:
  // Only references are kept, so the binder must not outlive the ring or the kernel facts.
  SurfaceBinder(const RenderContext& context, AllocationRing& ring, const KernelFacts& kernel)
      : context_(context), shadow_(context.currentShadow()), ring_(ring), kernel_(kernel) {}

  // The stage must have a program bound. The table is taken before any surface, because
  // bindSurface() writes into it.
  Status build(ShaderStage stage, u32& heapOffset) {
    const TokenProgram& program = *boundProgram(context_, stage);
    RETURN_IF_FAILED(allocateZeroed(ring_, kernel_.bindingTableEntryCount * sizeof(u32), table_));
    for (u32 slot : program.getResourceSet())
      RETURN_IF_FAILED(bindView(kernel_.bindings.bindingIndex(slot), shadow_.shaderViews[stage][slot]));
    for (u32 slot : program.getConstantBufferSet())
      RETURN_IF_FAILED(bindView(kernel_.bindings.constantBufferIndex(slot), shadow_.constantBuffers[stage][slot]));
    if (stage == ShaderStage::FRAGMENT) RETURN_IF_FAILED(bindRenderTargets(*context_.boundPixelShader()));
    heapOffset = table_.heapOffset;
    return STATUS_OK;
  }

 private:
  Status bindView(u32 index, Handle handle) {
    const ResourceView* view = context_.findView(handle);
    return bindSurface(index, view && view->hwState ? SurfaceState{*view->hwState} : p8::NULL_SURFACE);
  }

  // The kernel numbers its colours in the order of its outputs, whichever targets they go to. A kernel without a colour
  // still writes to its first target, which delivers the depth and ends the thread: a null one, so that no colour
  // buffer takes what its message leaves in the colour's place.
  Status bindRenderTargets(const FragmentTokenProgram& program) {
    // Counts the colours bound so far, not the targets: if the outputs go to targets 0 and 2, they
    // take the kernel's colours 0 and 1.
    u32 colorIndex = 0;
    for (u32 output : program.getOutputSet()) {
      if (!program.isColorOutput(output)) continue;
      const u32 target = program.getOutputTarget(output);
      // An output to a target that is out of range or unbound still uses up its number with a null
      // surface, so the colours after it do not shift.
      const ResourceView* view =
          target < MAX_RENDER_TARGETS ? context_.findView(shadow_.renderTargets[target]) : nullptr;
      if (view && !view->hwStateAlt) return STATUS_INVALID;
      SurfaceState surface = view ? SurfaceState{*view->hwStateAlt} : p8::NULL_SURFACE;
      // With colour writes off the entry stays but its surface has no type. Only the local copy
      // changes, not the view's own state.
      if (!shadow_.api.colorWriteEnable) surface.setSurfaceType(SurfaceType::NONE);
      RETURN_IF_FAILED(bindSurface(kernel_.bindings.renderTargetIndex(colorIndex++), surface));
    }
    if (colorIndex == 0) return bindSurface(kernel_.bindings.renderTargetIndex(0), p8::NULL_SURFACE);
    return STATUS_OK;
  }

  // A surface for which the kernel has no entry is one that it never addresses.
  Status bindSurface(u32 index, const SurfaceState& surface) {
    if (index >= kernel_.bindingTableEntryCount) return STATUS_OK;
    u32 entry = 0;
    RETURN_IF_FAILED(place(ring_, surface, entry));
    // An entry is the surface state's heap offset in four bytes, so index 3 lies at byte 12 of the
    // table.
    std::memcpy(table_.cpuAddress + index * sizeof entry, &entry, sizeof entry);
    return STATUS_OK;
  }

  const RenderContext& context_;
  const StateShadow& shadow_;
  AllocationRing& ring_;
  const KernelFacts& kernel_;
  UploadSpace table_;
};

}  // namespace

// The allocator comes from the manager, so manager_ must stay declared before allocator_.
StageBinderP8::StageBinderP8(RenderContextP8& context)
    : context_(context), manager_(context.getStateManager()), allocator_(manager_.heapAllocator()) {}

// The rings have no owner and no allocations until this succeeds, so it must come before the first
// upload.
Status StageBinderP8::init() {
  for (u32 kind = 0; kind < rings_.size(); ++kind)
    RETURN_IF_FAILED(rings_[kind].init(*this, heapOf(kind), sharesOf(heapOf(kind))));
  return STATUS_OK;
}

// ---- The rings.

ResourceTracker& StageBinderP8::tracker() const { return context_.device().getResourceTracker(); }

// The chip's state cache may still hold whatever it has read since it was last invalidated.
void StageBinderP8::onReuse(u64 lastUse) {
  // Only a use since the last request matters. If that was at 10 and it is now 15, space last read
  // at 12 asks for an invalidation and moves the mark to 15, while space last read at 8 or 10 asks
  // for nothing.
  const u64 now = tracker().sequence();
  if (lastUse == lastInvalidationSequence_ || !inWindow<u64>(lastUse, lastInvalidationSequence_, now)) return;
  context_.requestStateCacheInvalidate();
  lastInvalidationSequence_ = now;
}

// Gives up the ring's previous upload, whose space may then be reused once the chip is done with
// it. It must come before the first allocation of an upload, and not between two of the same one.
AllocationRing& StageBinderP8::beginUpload(P8UploadKind kind) {
  rings_[kind].beginUpload();
  return rings_[kind];
}

// The stage is added to the vertex kind, so VS_SAMPLERS with the fragment stage gives PS_SAMPLERS.
AllocationRing& StageBinderP8::beginUpload(P8UploadKind vertexKind, ShaderStage stage) {
  return beginUpload(static_cast<P8UploadKind>(valueOf(vertexKind) + valueOf(stage)));
}

// This includes uploads that an earlier draw made and this one still reads, such as unchanged
// viewports.
void StageBinderP8::retainForBatch() {
  for (AllocationRing& ring : rings_) ring.markUsed();
}

bool StageBinderP8::shrinkRings(u32 heap) {
  bool shrank = false;
  // Each ring of the heap gives back at most one allocation per call, and the loop goes on after
  // the first success.
  for (u32 kind = 0; kind < rings_.size(); ++kind) shrank |= heapOf(kind) == heap && rings_[kind].shrink();
  return shrank;
}

bool StageBinderP8::releaseIdleSpace() {
  // Kept in a variable so that the surface heap is also shrunk when the dynamic heap has already
  // given something back.
  const bool shrank = shrinkRings(DYNAMIC_HEAP);
  return shrinkRings(SURFACE_HEAP) || shrank;
}

// Shrinking ends by itself, so only the attempts that it cannot help need a limit.
Status StageBinderP8::relieveShortage(Status failure, u32 heap) {
  // When a ring could shrink, the failure is returned uncounted, since the repeated validation has
  // more room. Rings stop at their minimum length, and from then on the manager counts the
  // attempts.
  return failure.has(STATUS_HEAP_FULL) && shrinkRings(heap) ? failure : manager_.limitAttempts(failure);
}

// ---- The uploads.

Status StageBinderP8::uploadDrawState() {
  // Each half names its own heap, because shrinking the rings of the other would not free the
  // space that ran out.
  if (const Status status = uploadDynamicState(); status.failed()) return relieveShortage(status, DYNAMIC_HEAP);
  if (const Status status = bindBindingTables(); status.failed()) return relieveShortage(status, SURFACE_HEAP);
  return STATUS_OK;
}

template <typename Record>
Status StageBinderP8::uploadRecord(P8UploadKind kind, const Record& record, const p8::StatePointer& pointer) {
  u32 offset = 0;
  // The pointer is set only after the copy has succeeded, so a failure leaves the shadow on the
  // earlier record.
  RETURN_IF_FAILED(place(beginUpload(kind), record, offset));
  context_.setStatePointer(pointer, offset);
  return STATUS_OK;
}

Status StageBinderP8::uploadDynamicState() {
  const HwStateShadowP8::Indirect& records = context_.shadow().indirect;
  RETURN_IF_FAILED(uploadRecord(BLEND_STATES, records.blend, p8::pointer::BLEND));
  RETURN_IF_FAILED(uploadRecord(DEPTH_STENCIL_STATE, records.depthStencil, p8::pointer::DEPTH_STENCIL));
  RETURN_IF_FAILED(uploadRecord(COLOR_CALC_STATE, records.colorCalc, p8::pointer::COLOR_CALC));
  RETURN_IF_FAILED(uploadRecord(SCISSOR_RECTS, records.scissor, p8::pointer::SCISSOR));
  // If the viewports are unchanged, their rings do not begin a new upload, so the old copies stay
  // held and the old pointers stay right.
  if (context_.shadow().viewportsChanged) {
    RETURN_IF_FAILED(uploadRecord(CLIP_VIEWPORTS, records.clipViewport, p8::pointer::CLIP_VIEWPORT));
    RETURN_IF_FAILED(uploadRecord(SF_VIEWPORTS, records.sfViewport, p8::pointer::SF_VIEWPORT));
  }
  RETURN_IF_FAILED(uploadRecord(CC_VIEWPORTS, records.depthRange, p8::pointer::COLOR_CALC_VIEWPORT));
  for (ShaderStage stage : SHADER_STAGES) {
    RETURN_IF_FAILED(uploadSamplers(stage));
    RETURN_IF_FAILED(uploadConstants(stage));
  }
  return STATUS_OK;
}

Status StageBinderP8::uploadSamplers(ShaderStage stage) {
  AllocationRing& ring = beginUpload(VS_SAMPLERS, stage);
  const TokenProgram* program = boundProgram(context_, stage);
  // Without a program or samplers no space is taken and the table pointer becomes 0.
  const u32 count = program ? program->getSamplerSet().getExtent() : 0;
  u32 offset = 0;
  if (count != 0) RETURN_IF_FAILED(uploadSamplerArray(context_, stage, program->getSamplerSet(), ring, offset));
  if (stage == ShaderStage::FRAGMENT) UnitWriterP8(context_, stage).setSamplerCount(count);
  context_.setStatePointer(p8::pointer::SAMPLERS[stage], offset);
  return STATUS_OK;
}

// The first of a stage's constant buffers lies in the heap, and holds the pairs of constants that the kernel reads.
Status StageBinderP8::uploadConstants(ShaderStage stage) {
  AllocationRing& ring = beginUpload(VS_CONSTANTS, stage);
  const KernelFactsP8& facts = manager_.currentFacts(stage);
  // This must cover both the driver's values and the pairs: 1 push register and 3 pairs take 4
  // groups.
  const u32 groups = facts.pushRegisterCount + facts.constantPairCount;
  UploadSpace space;
  if (groups != 0) {
    RETURN_IF_FAILED(allocateZeroed(ring, groups * CONSTANT_GROUP_BYTES, space));
    u8* cursor = space.cpuAddress;
    if (stage == ShaderStage::FRAGMENT)
      RETURN_IF_FAILED(writePsConstantHeader(context_, facts.pushRegisterFlags, cursor));
    const auto& constants = context_.shadow().api.constants[stage];
    // Pair 5 is constants 10 and 11. The chosen pairs are packed without gaps, so pairs 0 and 5
    // fill neighbouring groups. The mask is cut to the pairs that a bank has, which keeps the read
    // inside the constants.
    for (u32 pair : SetBits(facts.constantPairMask & lowBits(CONSTANTS_PER_BANK / 2))) {
      std::memcpy(cursor, constants.data() + 2 * pair, CONSTANT_GROUP_BYTES);
      cursor += CONSTANT_GROUP_BYTES;
    }
  }
  UnitWriterP8(context_, stage).setConstantBuffer(0, space.heapOffset, groups);
  return bindPushBuffers(stage, facts);
}

// The others are ranges of the application's buffers, named by their graphics addresses.
Status StageBinderP8::bindPushBuffers(ShaderStage stage, const KernelFactsP8& facts) {
  const auto& handles = context_.shadow().constantBuffers[stage];
  // Buffer 0 is the one in the heap that uploadConstants() has just set.
  u32 buffer = 1;
  for (const KernelFactsP8::PushBuffer& range : facts.pushBuffers) {
    u64 address = 0;
    // An empty range needs no view, but it is still written with address 0 and takes a number, so
    // the later ranges keep theirs.
    if (range.length != 0) {
      const ResourceView* view = range.index < handles.size() ? context_.findView(handles[range.index]) : nullptr;
      if (!view || view->kind() != ResourceKind::CONSTANT_BUFFER || !view->resource()) return STATUS_INVALID;
      // The offsets add up: a resource at 0x10000, a view 256 bytes in and a range 64 bytes
      // further give 0x10140.
      address = view->resource()->gpuAddress() + view->buffer().offset + range.offset;
    }
    UnitWriterP8(context_, stage).setConstantBuffer(buffer++, address, range.length);
  }
  return STATUS_OK;
}

// A device that writes no addresses has no surface heap.
Status StageBinderP8::bindBindingTables() {
  for (ShaderStage stage : SHADER_STAGES) {
    // Begun even when the stage needs no table, so that its last one is no longer held or marked
    // for the coming draws.
    AllocationRing& ring = beginUpload(VS_SURFACES, stage);
    const KernelFactsP8& facts = manager_.currentFacts(stage);
    u32 offset = 0;
    if (facts.bindingTableEntryCount != 0 && context_.device().writesAddresses())
      RETURN_IF_FAILED(SurfaceBinder(context_, ring, facts).build(stage, offset));
    // A stage without a table gets offset 0, which replaces the pointer of an earlier draw.
    context_.setStatePointer(p8::pointer::BINDING_TABLE[stage], offset);
  }
  return STATUS_OK;
}

}  // namespace norl3d
