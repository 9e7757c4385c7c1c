/*
 * Builds the hardware record of one fixed-function unit from its key, its kernel's facts and the
 * heap offsets of the states it uses. UnitState::init links those states and calls rebuild, which
 * lets a short-lived UnitProgrammer write the fields that follow from kernel and key. Rebuild then
 * adds the scratch and table pointers and copies the words out as the record. All of this goes
 * through writers obtained from the context, on top of fields already set there, so the copy has
 * to come after the last write.
 */
#include "norl3d/state/objects/unit_state.h"

#include <algorithm>

#include "norl3d/state/manager/state_caches.h"

namespace norl3d {
namespace {

// Indexed by HwUnit, so the entries must keep the order of that enumeration. Each is a pointer to
// a member, which the constructor of UnitState applies to the limits of the device at hand.
constexpr PerUnit<u32 DeviceLimits::*> RECORD_ALIGNMENTS{
    {&DeviceLimits::vsStateAlignment, &DeviceLimits::gsStateAlignment, &DeviceLimits::clipStateAlignment,
     &DeviceLimits::sfStateAlignment, &DeviceLimits::psStateAlignment, &DeviceLimits::colorCalcStateAlignment}};

// The values of the key's depthResolveMode. Its default of 0 is neither, so PS_RESOLVES_DEPTH
// without a mode makes programPs fail.
enum DepthResolveMode : u8 { RESOLVE_DEPTH = 1, RESOLVE_SUMMARY = 2 };

// Programs the fields of one unit that follow from its kernel and its key.
class UnitProgrammer {
 public:
  // The key is held by reference and must outlive the programmer. The kernel may be null, which
  // stands for a unit that runs none.
  UnitProgrammer(RenderContextP3467& context, const UnitKey& key, const UnitKernel* kernel, u32 kernelAddress)
      : context_(context),
        limits_(context.limits()),
        writer_(context.unitWriter(key.unit)),
        key_(key),
        kernel_(kernel),
        kernelAddress_(kernelAddress) {}

  Status program() {
    switch (key_.unit) {
      case HwUnit::VS: return programVs();
      case HwUnit::GS: return programGs();
      case HwUnit::CLIP: return programClip();
      case HwUnit::SF: return programSf();
      case HwUnit::PS: return programPs();
      case HwUnit::COLOR_CALC: break;
    }
    // Only the colour calculator gets here. It has no kernel, and statistics is its one field that
    // follows from the key's options.
    writer_.set(cc::STATISTICS, has(UnitOption::STATISTICS));
    return STATUS_OK;
  }

 private:
  bool has(UnitOption option) const { return key_.options.has(option); }
  // Needs a kernel: callers test kernel_ first, or work from default facts as programThreads does.
  const UnitFacts& facts() const { return kernel_->facts(); }

  // Without a kernel, the least that the unit accepts.
  void programThreads() {
    const UnitFacts none;
    const UnitFacts& facts = kernel_ ? kernel_->facts() : none;
    writer_.setBindingTableEntryCount(facts.bindingTableEntryCount);
    // The clamps also raise values that are too low: a thread count of 0 in the key becomes the
    // minimum of the unit's range.
    writer_.setMaxThreads(writer_.threadRange().clamp(key_.threadCount));
    writer_.setConstantUrbRead(limits_.urbReadOffset.clamp(key_.constReadOffset),
                               limits_.constReadLength.clamp(key_.constReadLength));
    writer_.setVertexUrbRead(limits_.urbReadOffset.clamp(facts.urbReadOffset),
                             writer_.vertexReadLengthRange().clamp(facts.urbReadLength));
    writer_.setDispatchStartRegister(facts.dispatchGrfStart);
  }

  // For units with a single entry point. The pixel unit calls programThreads itself, and sets its
  // several kernel pointers in programPsEntryPoints.
  void programKernel() {
    writer_.setKernelStart(kernelAddress_);
    writer_.setRegisterCount(kernel_ ? facts().grfRegisterCount : 1);
    programThreads();
  }

  // Shares the unit's part of the URB out into entries, the same number for each of `owners`.
  Status programUrbEntries(u32 entrySize, u32 owners = 1) {
    // An odd entry size takes the room of the next even one: size 3 is counted as 4 units. The
    // check below also keeps the division from meeting a zero.
    const u32 entryBytes = alignUp(entrySize, 2) * limits_.urbSizeUnit;
    if (entryBytes == 0 || owners == 0) return STATUS_INVALID;
    // Dividing by owners first rounds each share down to whole entries. With 4096 bytes, 3 owners
    // and entries of 512 bytes, each owner has 1365 bytes and so 2 entries, 6 in all, although 8
    // would fit.
    writer_.setUrbEntries(writer_.urbEntryCountRange().clamp(key_.urbBytes / owners / entryBytes * owners), entrySize);
    return STATUS_OK;
  }

  Status programIdleUrbEntries() {
    writer_.setUrbEntries(writer_.urbEntryCountRange().min, writer_.urbEntrySizeRange().min);
    return STATUS_OK;
  }

  Status programVs() {
    if (kernel_) {
      programKernel();
      writer_.setSurfaceFlag(facts().surfaceFlag);
    } else {
      writer_.setKernelStart(0);
      writer_.setBindingTableEntryCount(0);
    }
    writer_.setVsVertexCacheEnable(true);
    // Without a kernel the size comes from the key in bytes and is rounded up to whole URB units,
    // so that the vertex fits: if a unit were 64 bytes, 100 bytes would take 2.
    const u32 entrySize =
        kernel_ ? facts().urbEntrySize : divideRoundingUp(key_.noKernelEntryBytes, limits_.urbSizeUnit);
    return programUrbEntries(writer_.urbEntrySizeRange().clamp(entrySize));
  }

  Status programGs() {
    // Thread and URB fields are not touched here when there is no kernel.
    if (!kernel_) {
      writer_.setKernelStart(0);
      return STATUS_OK;
    }
    const GeometryFacts& geometry = static_cast<const GsKernel*>(kernel_)->geometryFacts();
    programKernel();
    writer_.set(gs::DISCARD_ADJACENCY, geometry.discardsAdjacency);
    writer_.set(gs::REORDER_ENABLE, geometry.reordersVertices);
    writer_.setGsStreamIndicesInPayload(geometry.readsStreamOutIndices);
    writer_.setGsMaxViewportIndex(MAX_VIEWPORTS - 1);
    writer_.setGsRenderingEnable(has(UnitOption::GS_RENDERS));
    writer_.setSurfaceFlag(false);
    // Each thread is an owner, so the count is a multiple of the thread count until the range
    // clamps it. A thread count of 0 gives STATUS_INVALID.
    return programUrbEntries(facts().urbEntrySize, key_.threadCount);
  }

  // Without a kernel the unit exists only to throw every primitive away.
  Status programClip() {
    // The missing kernel is tested first, because the last case reads the clip mode from it.
    // CLIP_EVERYTHING overrides the kernel's own mode.
    const ClipMode mode = !kernel_                           ? ClipMode::REJECT_ALL
                          : has(UnitOption::CLIP_EVERYTHING) ? ClipMode::CLIP_ALL
                                                             : static_cast<const ClipKernel*>(kernel_)->clipMode();
    programKernel();
    writer_.setClipMode(valueOf(mode));
    writer_.set(unit::STATISTICS, kernel_ && has(UnitOption::STATISTICS));
    writer_.set(clip::GS_OUTPUT_STATISTICS, kernel_ && has(UnitOption::CLIP_COUNTS_GS_OUTPUT));
    return kernel_ ? programUrbEntries(facts().urbEntrySize, key_.threadCount) : programIdleUrbEntries();
  }

  Status programSf() {
    programKernel();
    writer_.set(unit::STATISTICS, kernel_ && has(UnitOption::STATISTICS));
    // The fields above are written even for an idle unit; only the URB size depends on facts that
    // need a kernel.
    if (!kernel_) return programIdleUrbEntries();
    writer_.set(unit::SINGLE_PROGRAM_FLOW, has(UnitOption::SF_FIXED_POINTS));
    return programUrbEntries(facts().urbEntrySize);
  }

  Status programPs() {
    // The unit needs a dispatch width even when it dispatches nothing.
    constexpr PixelFacts IDLE{.simd16 = {.enabled = true}};
    const auto* kernel = static_cast<const PsKernel*>(kernel_);
    const PixelFacts& pixel = kernel ? kernel->pixelFacts() : IDLE;

    programThreads();
    programPsEntryPoints(pixel);
    writer_.set(ps::PAYLOAD_OFFSET, kernel ? kernel->getInputReadOffset() : 1);
    writer_.set(ps::DISPATCH_8, pixel.simd8.enabled);
    writer_.set(ps::DISPATCH_16, pixel.simd16.enabled);
    writer_.set(ps::DISPATCH_32, pixel.simd32.enabled);
    writer_.set(ps::USES_SOURCE_DEPTH, pixel.usesSourceDepth);
    // A kernel that writes depth has the field set only where the device does not have the feature
    // that rules it out.
    writer_.set(ps::COMPUTES_DEPTH, pixel.writesDepth && !context_.features().has(Feature::NO_PIXEL_KILL_OR_DEPTH));
    writer_.set(ps::KILLS_PIXELS, kernel && has(UnitOption::PS_KILLS_PIXELS));
    writer_.set(ps::DISPATCH_ENABLE, kernel && has(UnitOption::PS_DISPATCHES));
    writer_.set(ps::STATISTICS, has(UnitOption::STATISTICS));
    writer_.setSurfaceFlag(kernel && facts().surfaceFlag);

    const bool resolves = has(UnitOption::PS_RESOLVES_DEPTH);
    // A mode is checked only when a resolve is asked for. Exactly one of the two flags below is
    // then set, and otherwise neither.
    if (resolves && key_.depthResolveMode != RESOLVE_DEPTH && key_.depthResolveMode != RESOLVE_SUMMARY)
      return STATUS_INVALID;
    writer_.setPsDepthResolve(resolves && key_.depthResolveMode == RESOLVE_DEPTH,
                              resolves && key_.depthResolveMode == RESOLVE_SUMMARY);
    return STATUS_OK;
  }

  // A kernel with one entry point, or one width, goes into the first pointer; otherwise each width has its own.
  void programPsEntryPoints(const PixelFacts& pixel) {
    if (!kernel_) {
      for (u32 pointer = 0; pointer < limits_.psKernelPointerCount; ++pointer) writer_.setRegisterCount(1, pointer);
      return;
    }
    auto point = [&](u32 pointer, u32 codeOffset, u32 registerCount) {
      writer_.setKernelStart(kernelAddress_ + codeOffset, pointer);
      writer_.setRegisterCount(registerCount, pointer);
    };
    // A register count for the kernel as a whole means one entry point at its start. A count of 0
    // leads on to the figures of each width.
    if (facts().grfRegisterCount != 0) return point(0, 0, facts().grfRegisterCount);

    // The pointers do not follow the order of the widths: the second belongs to SIMD32 and the
    // third to SIMD16.
    const std::array<const PixelWidthFacts*, 3> byPointer{&pixel.simd8, &pixel.simd32, &pixel.simd16};
    // The flags add up as integers. SIMD8 with SIMD16 gives 2, and they go to pointers 0 and 2;
    // SIMD16 alone gives 1, and goes to pointer 0.
    const bool hasOneWidth = pixel.simd8.enabled + pixel.simd16.enabled + pixel.simd32.enabled == 1;
    for (u32 pointer = 0; pointer < byPointer.size(); ++pointer) {
      const PixelWidthFacts& width = *byPointer[pointer];
      if (width.enabled) point(hasOneWidth ? 0 : pointer, width.codeOffset, width.grfCount);
    }
  }

  const RenderContextP3467& context_;
  const DeviceLimits& limits_;
  UnitWriter writer_;
  const UnitKey& key_;
  const UnitKernel* kernel_;
  u32 kernelAddress_;
};

// Only in the record: the shadow keeps what the application set.
void forceFixedPoints(UnitWords& record) {
  constexpr Field FAST_SCISSOR_DISABLE = bitField(6, 28);
  constexpr u32 POINT_SIZE = 2;
  for (Field field : {sf::VIEWPORT_TRANSFORM, sf::SCISSOR_ENABLE, FAST_SCISSOR_DISABLE}) field.set(record, false);
  sf::POINT_WIDTH_FROM_STATE.set(record, true);
  // The width is a fixed-point number, so the whole part is shifted past the fraction: with 3
  // fraction bits, 2 would be stored as 16.
  sf::POINT_WIDTH.set(record, POINT_SIZE << sf::POINT_WIDTH_FRACTION_BITS);
}

}  // namespace

UnitState::UnitState(StateObjectManagerP3467& manager, const Key& key)
    : KeyedState(manager.heapAllocator(), key, manager.context().limits().*RECORD_ALIGNMENTS[key.unit]),
      manager_(manager) {}

Status UnitState::init() {
  StateCaches& caches = manager_.caches();
  // The colour calculator leaves this use unlinked, and its branch in UnitProgrammer never looks
  // at the kernel.
  if (key().unit != HwUnit::COLOR_CALC)
    RETURN_IF_FAILED(uses_[KERNEL].link(caches.kernels(key().unit), key().kernelStateId));
  RETURN_IF_FAILED(uses_[SCRATCH].link(caches.scratchSpaces, key().scratchSpaceId));
  RETURN_IF_FAILED(uses_[TABLE].link(caches.tables(key().unit), key().tableId));
  setUses(uses_);
  // Records differ in length, so just the words that this unit has go to the heap.
  setHeapBytes(std::as_bytes(std::span(record_).first(UNIT_WORD_COUNTS[key().unit])));
  return rebuild();
}

Status UnitState::rebuild() {
  RenderContextP3467& context = manager_.context();
  const UnitKernel* kernel = unitKernelOf(uses_[KERNEL].get());
  RETURN_IF_FAILED(UnitProgrammer(context, key(), kernel, uses_[KERNEL].heapOffset()).program());

  UnitWriter writer = context.unitWriter(key().unit);
  if (key().unit != HwUnit::COLOR_CALC) {
    writer.setScratchBase(uses_[SCRATCH].heapOffset());
    // The size is nonzero only when both the kernel and its scratch space are there.
    writer.setScratchSize(kernel && uses_[SCRATCH].get() ? kernel->facts().scratchSize : 0);
  }
  // The unit decides what the table is: samplers for a unit with a shader stage, which makes the
  // cast valid, and viewports for the others.
  if (shaderStageOf(key().unit)) {
    const auto* samplers = static_cast<const SamplerStateArray*>(uses_[TABLE].get());
    writer.setSamplerStatePointer(uses_[TABLE].heapOffset());
    writer.setSamplerCount(samplers ? samplers->key().count : 0);
  } else {
    writer.setViewportPointer(uses_[TABLE].heapOffset());
  }

  std::copy(writer.words().begin(), writer.words().end(), record_.begin());
  // Has to follow the copy, which would otherwise overwrite the forced fields.
  if (key().options.has(UnitOption::SF_FIXED_POINTS)) forceFixedPoints(record_);
  return STATUS_OK;
}

}  // namespace norl3d
