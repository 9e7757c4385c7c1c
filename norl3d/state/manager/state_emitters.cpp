// How the manager of platforms 3, 4, 6 and 7 gets the states below a draw's root. Kernels and tables are looked up only
// when the context has marked their group. A unit's key is cheap and depends on the other units, so it is always made.

#include <algorithm>
#include <cassert>

#include "norl3d/device/sampler_desc.h"
#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/state/manager/state_caches.h"
#include "norl3d/tokens/stage_programs.h"

namespace norl3d {
namespace {

// Ties each unit to the dirty groups and context fields that the emit functions below read by
// unit. A null active or urbBytes marks a unit without that property: emitUnit tests urbBytes
// before use, but emitKernel dereferences active untested, so it must not be called for
// COLOR_CALC.
struct UnitTraits {
  PointerGroup unitGroup;
  PointerGroup kernelGroup;
  PointerGroup tableGroup;
  bool StageActivity::*active;
  u32 UrbRegionSizes::*urbBytes;
  u32 urbFields;  // the bits of the record's URB dword on which the context's URB fence depends
};

// The masks here, and the setup unit's extra field in the table below, are applied to this one
// dword, so a field added to them must lie in it too.
constexpr u32 URB_DWORD = unit::URB_ENTRY_COUNT.dword;
constexpr u32 URB_ENTRIES = unit::URB_ENTRY_COUNT.mask() | unit::URB_ENTRY_SIZE.mask();
constexpr u32 URB_ENTRIES_AND_THREADS = URB_ENTRIES | unit::THREADS_P7.mask();

// The rows are filled by position and read by unit, so their order has to stay that of HwUnit.
constexpr PerUnit<UnitTraits> UNIT_TRAITS = [] {
  using enum PointerGroup;
  return PerUnit<UnitTraits>{{{
      {VS_UNIT, VS_KERNEL, VS_SAMPLERS, &StageActivity::vertex, &UrbRegionSizes::vertex, URB_ENTRIES},
      {GS_UNIT, GS_KERNEL, GS_SAMPLERS, &StageActivity::geometry, &UrbRegionSizes::geometry, URB_ENTRIES_AND_THREADS},
      {CLIP_UNIT, CLIP_KERNEL, CLIP_VIEWPORT, &StageActivity::clip, &UrbRegionSizes::clip, URB_ENTRIES_AND_THREADS},
      {SF_UNIT, SF_KERNEL, SF_VIEWPORT, &StageActivity::pixelPipeline, &UrbRegionSizes::setup,
       URB_ENTRIES | sf::URB_ENTRY_COUNT.mask()},
      {PS_UNIT, PS_KERNEL, PS_SAMPLERS, &StageActivity::pixelKernel, nullptr, 0},
      {COLOR_CALC_UNIT, {}, COLOR_CALC_VIEWPORT, nullptr, nullptr, 0},
  }}};
}();

// A geometry program may send a primitive to any viewport.
u32 viewportCount(const RenderContext& context) { return context.boundGeometryShader() ? MAX_VIEWPORTS : 1; }

// A pixel kernel that has no effect is not dispatched, unless the depth counter counts, which counts only the pixels
// that the unit dispatches.
Flags<UnitOption> pixelKernelOptions(const RenderContextP3467& context, const FragmentTokenProgram& program,
                                     bool countsPixels) {
  const HwStateShadow& shadow = context.shadow();
  const ApiState& api = shadow.api;
  // The alpha test needs the colour output even when nothing is written. With both the test and
  // colour writes off, a program with two outputs counts as having none, and its outputs no longer
  // give a reason to dispatch.
  const u32 colorOutputs = api.alphaTestEnable || api.colorWriteEnable ? program.getColorOutputCount() : 0;
  PixelConditions conditions = pixelConditions(context, program);
  // These two kills come from API state and not from the program. They have to be added before
  // PixelMode is built from the conditions below, because the mode is judged on the full set.
  conditions.kills |= context.testsAlphaInKernel() || shadow.chromaKeyKills;
  const bool writesLate = (api.depthWriteEnable || api.stencilWriteEnable) && !PixelMode(conditions).isPromoted();

  Flags<UnitOption> options;
  options.set(UnitOption::PS_KILLS_PIXELS, conditions.kills);
  options.set(UnitOption::PS_DISPATCHES, !context.features().has(Feature::NO_EARLY_DEPTH) &&
                                             (conditions.kills || colorOutputs > 0 || writesLate || countsPixels));
  return options;
}

// Collects the option bits of a unit's key. They are part of the key, so a bit that differs
// between two draws gives them different unit states.
Flags<UnitOption> unitOptions(const RenderContextP3467& context, HwUnit unit) {
  const HwStateShadow& shadow = context.shadow();
  const bool renders = shadow.stageActive.pixelPipeline;
  auto counts = [&](StatisticsUnits units) {
    // All three must hold: an active pixel pipeline, statistics switched on, and every requested
    // unit in the mask.
    return renders && shadow.api.statisticsEnable && shadow.api.statisticsUnitMask.hasAll(units);
  };

  Flags<UnitOption> options;
  switch (unit) {
    case HwUnit::VS: break;
    case HwUnit::GS:
      options.set(UnitOption::GS_RENDERS, renders || context.features().has(Feature::GS_ALWAYS_ALLOCATES_URB));
      break;
    case HwUnit::CLIP:
      options.set(UnitOption::CLIP_COUNTS_GS_OUTPUT, counts(StatisticsUnit::GEOMETRY_SHADER));
      // The clipper shares the statistics bit and its condition with the setup unit; it just has
      // the geometry count in addition.
      [[fallthrough]];
    case HwUnit::SF: options.set(UnitOption::STATISTICS, counts(StatisticsUnit::CLIP_AND_SETUP)); break;
    case HwUnit::PS: {
      const bool countsPixels = counts(StatisticsUnit::PIXEL_SHADER);
      // The assignment replaces the whole set, so the two options below have to be set after it.
      // Without a program they are the only ones that can be set.
      if (const FragmentTokenProgram* program = context.boundPixelShader())
        options = pixelKernelOptions(context, *program, countsPixels);
      options.set(UnitOption::STATISTICS, countsPixels);
      options.set(UnitOption::PS_RESOLVES_DEPTH, shadow.pixelStageForced);
      break;
    }
    case HwUnit::COLOR_CALC: options.set(UnitOption::STATISTICS, counts(StatisticsUnit::COLOR_CALC)); break;
  }
  return options;
}

}  // namespace

template <typename Cache, typename FillKey>
Status StateObjectManagerP3467::emitKernel(HwUnit unit, Cache& cache, FillKey fillKey,
                                           PixelSideMemo<typename Cache::Key>* memo, const PixelSide& side) {
  // There are four ways through: an inactive stage drops its kernel, an unmarked kernel still in
  // the cache is kept, the memo may know the kernel for this pixel side, and otherwise the full
  // key is built and looked up. Afterwards current_.kernels holds the id, with 0 for none.
  HwStateShadow& shadow = context_.shadow();
  u32& id = current_.kernels[unit];
  if (!(shadow.stageActive.*UNIT_TRAITS[unit].active)) {
    // The binding table is marked just once, when the kernel goes away; later draws with the stage
    // still inactive find 0 here and mark nothing.
    if (std::exchange(id, 0) != 0) shadow.pointerGroups |= bindingTableGroup(unit);
    return STATUS_OK;
  }
  // An unmarked group is not enough to keep the kernel: its state may have left the cache since,
  // and then getAt gives null and the lookup runs again.
  if (HeapStateObject* state = cache.getAt(id); state && !shadow.pointerGroups.has(UNIT_TRAITS[unit].kernelGroup))
    return state->refreshState();

  // Cleared before the lookup, so that a key that cannot be built leaves no kernel behind instead
  // of a stale one.
  const u32 previous = std::exchange(id, 0);
  u32& earlier = current_.earlierKernels[unit];
  Status status;
  // The memo has just found this state in the cache and compared its key, so the getAt below needs
  // no null test.
  if (const u32 known = memo ? memo->find(cache, side) : 0) {
    id = known;
    status = cache.getAt(id)->refreshState();
#ifndef NDEBUG
    // Debug builds make the key after all and check that the memo's shortcut leads to the same
    // kernel. If this fires, the key reads something that neither PixelSide nor the changes that
    // forget the memo cover.
    typename Cache::Key key;
    assert(fillKey(context_, key).ok() && StateKeyTraits<typename Cache::Key>::equal(key, cache.getAt(id)->key()));
#endif
  } else {
    typename Cache::Key key;
    RETURN_IF_FAILED(fillKey(context_, key));
    // The last two ids go along as candidates. When draws alternate between A and B, the change to
    // B leaves earlier = A, so the change back to A passes {B, A} and the wanted kernel is among
    // them.
    status = cache.getOrCreate(*this, key, id, {previous, earlier});
    // An id of 0 marks an empty memo entry, so a lookup that gave no state is not remembered.
    if (memo && id != 0) memo->remember(side, key, id);
  }
  if (id != previous) {
    earlier = previous;
    // A binding table is laid out for one kernel.
    shadow.pointerGroups |= bindingTableGroup(unit);
  }
  return status;
}

// The setup kernel serves the pixel kernel, which therefore comes first.
Status StateObjectManagerP3467::emitKernelStates() {
  RETURN_IF_FAILED(emitKernel(HwUnit::PS, caches_->psKernels, buildPsKernelKey));
  // Null when the pixel kernel stage is inactive. The setup side then keeps its defaults, and the
  // setup key is built from a null pixel key.
  const PsKernelState* pixel = caches_->psKernels.getAt(current_.kernels[HwUnit::PS]);
  const PixelSide clipSide{.pixelShader = context_.shadow().pixelShader, .topology = context_.effectiveTopology()};
  PixelSide setupSide = clipSide;
  if (pixel) {
    setupSide.fogInputEnable = pixel->key().fog.enabled;
    setupSide.fogInputIndex = pixel->key().fog.inputIndex;
    setupSide.barycentricSetup = pixel->key().barycentricSetup;
  }
  RETURN_IF_FAILED(emitKernel(
      HwUnit::SF, caches_->sfKernels,
      [pixel](const RenderContextP3467& context, SfKernelKey& key) {
        return buildSfKernelKey(context, pixel ? &pixel->key() : nullptr, key);
      },
      &setupKernels_, setupSide));
  RETURN_IF_FAILED(emitKernel(HwUnit::CLIP, caches_->clipKernels, buildClipKernelKey, &clipKernels_, clipSide));
  RETURN_IF_FAILED(emitKernel(HwUnit::GS, caches_->gsKernels, buildGsKernelKey));
  return emitKernel(HwUnit::VS, caches_->vsKernels, buildVsKernelKey);
}

// A kernel that comes, goes or changes its share moves the constants of those behind it.
void StateObjectManagerP3467::layoutConstantSpace() {
  // Packs the ranges without gaps in the order of KERNEL_UNITS. Shares of 2, 0 and 1 groups become
  // {0, 2}, {2, 0} and {2, 1}; if the second share grows to 3, the third range moves to {5, 1}. It
  // reads the current kernels, and emitKernelResources reads the ranges, so it belongs between the
  // kernels and the units.
  u32 start = 0;
  for (HwUnit unit : KERNEL_UNITS) {
    const UnitKernel* kernel = currentKernel(unit);
    if (update(constantRanges_[unit], {start, kernel ? kernel->facts().constantGroupCount : 0}))
      context_.shadow().pointerGroups |= PointerGroup::CONSTANTS;
    start += constantRanges_[unit].count;
  }
}

// As many as the unit, its part of the URB and its budget of scratch space allow.
u32 StateObjectManagerP3467::threadCount(HwUnit unit, u32 scratchSize) const {
  const DeviceLimits& limits = context_.limits();
  auto within = [&](u32 budget, Range<u32> range) { return threadsWithinScratchBudget(range, budget, scratchSize); };
  switch (unit) {
    case HwUnit::VS: return within(limits.vsScratchBudget, limits.vsThreads);
    // The upper bound is what the URB division granted and not the device's own maximum, so the
    // count can change without a change of kernel.
    case HwUnit::GS: return within(limits.gsScratchBudget, {limits.gsThreads.min, context_.shadow().gsUrbThreads});
    // Clip and setup counts ignore the scratch size; no budget is applied to them.
    case HwUnit::CLIP: return context_.shadow().clipUrbThreads;
    case HwUnit::PS: return within(limits.psScratchBudget, limits.psThreads);
    default: return limits.sfThreads.max;
  }
}

// Works from the bottom up, because the key holds the ids of the kernel, the scratch space and the
// table. Those must be settled first; a change in any of them makes the key differ and so selects
// another unit state.
Status StateObjectManagerP3467::emitUnit(HwUnit unit) {
  const HwStateShadow& shadow = context_.shadow();
  const UnitTraits& traits = UNIT_TRAITS[unit];
  u32& id = current_.units[unit];

  // Without a pixel pipeline, a clip unit with no kernel stops the primitives.
  if ((unit == HwUnit::GS && !shadow.stageActive.geometry) ||
      (unit == HwUnit::CLIP && !shadow.stageActive.clip && shadow.stageActive.pixelPipeline)) {
    id = current_.tables[unit] = 0;
    return STATUS_OK;
  }

  UnitKey key{.options = unitOptions(context_, unit), .unit = unit, .otherBits = context_.getUnitKeyWords(unit)};
  const UnitKernel* kernel = unit == HwUnit::COLOR_CALC ? nullptr : currentKernel(unit);
  if (kernel) RETURN_IF_FAILED(emitKernelResources(*kernel, key));
  // The vertex unit takes its URB share even without a kernel; the other units with a share take
  // it just when they have one.
  if (traits.urbBytes && (kernel || unit == HwUnit::VS)) key.urbBytes = shadow.urbRegionSizes.*traits.urbBytes;
  // With no vertex kernel, the size of the vertex input goes into the key in place of what a
  // kernel would say.
  if (unit == HwUnit::VS && !kernel) key.noKernelEntryBytes = shadow.vertexInput.inputBytes;
  // The mode enters the key only when depth is resolved, so that it does not split the states of
  // ordinary draws. It is clamped to fit a byte: 0x1FF becomes 0xFF and does not wrap.
  if (key.options.has(UnitOption::PS_RESOLVES_DEPTH))
    key.depthResolveMode = static_cast<u8>(std::min(shadow.depthResolveMode, 0xFFu));

  // Setup and colour calculation need their viewport table even without a kernel. For the others
  // the table goes with the kernel.
  if (kernel || unit == HwUnit::SF || unit == HwUnit::COLOR_CALC) {
    RETURN_IF_FAILED(emitTable(unit));
  } else {
    current_.tables[unit] = 0;
  }
  key.tableId = current_.tables[unit];

  auto& cache = caches_->units[unit];
  UnitState* previous = cache.getAt(id);
  // An equal key means the same record, but if the unit's group is marked the record must still be
  // adopted again below.
  if (previous && StateKeyTraits<UnitKey>::equal(previous->key(), key)) {
    RETURN_IF_FAILED(previous->refreshState());
    if (!shadow.pointerGroups.has(traits.unitGroup)) return STATUS_OK;
  } else {
    // The current state has just failed the comparison, so the one before it is the candidate.
    // With B current and A earlier, this passes A and stores B for the next change.
    const u32 earlier = std::exchange(current_.earlierUnits[unit], id);
    RETURN_IF_FAILED(cache.getOrCreate(*this, key, id, {earlier}));
  }
  adoptUnit(*cache.getAt(id));
  return STATUS_OK;
}

Status StateObjectManagerP3467::emitKernelResources(const UnitKernel& kernel, UnitKey& key) {
  const u32 scratchSize = kernel.facts().scratchSize;
  const ConstantRange constants = constantRanges_[key.unit];
  key.kernelStateId = current_.kernels[key.unit];
  // Fixed before the scratch space is looked up, since the space is keyed by thread count as well
  // as by size per thread.
  key.threadCount = threadCount(key.unit, scratchSize);
  // Without constants the start is forced to 0. Otherwise a kernel that reads none would get a new
  // unit state whenever the shares before it changed.
  key.constReadOffset = constants.count != 0 ? constants.start : 0;
  key.constReadLength = constants.count;
  if (scratchSize == 0) return STATUS_OK;
  return caches_->scratchSpaces.getOrCreate(*this, {key.threadCount, scratchSize, valueOf(key.unit)},
                                            key.scratchSpaceId);
}

// A record that comes from the cache has not passed through the shadow, so what others read there is put back.
void StateObjectManagerP3467::adoptUnit(const UnitState& state) {
  HwStateShadow& shadow = context_.shadow();
  const HwUnit unit = state.key().unit;
  const u32 fields = UNIT_TRAITS[unit].urbFields;
  u32& urbWord = shadow.units[unit][URB_DWORD];
  // Replaces just the masked bits. With fields 0xFF00, a word of 0x12345678 and a record of
  // 0xAABBCCDD give 0x1234CC78. For the pixel and colour calculation units the mask is 0 and the
  // word stays.
  urbWord = (urbWord & ~fields) | (state.record()[URB_DWORD] & fields);
  shadow.markUnit(unit);

  if (unit == HwUnit::VS || unit == HwUnit::PS) {
    const UnitKernel* kernel = currentKernel(unit);
    // Written even when there is no kernel, so that the flag of an earlier one is cleared.
    shadow.extraSurfaceFlags[*shaderStageOf(unit)] = kernel && kernel->facts().surfaceFlag;
  }
}

Status StateObjectManagerP3467::emitTable(HwUnit unit) {
  const HwStateShadow& shadow = context_.shadow();
  const std::optional<ShaderStage> stage = shaderStageOf(unit);
  u32& id = current_.tables[unit];

  // Both sampler and viewport arrays are keyed by StateArrayKey, which is what lets one pointer
  // type serve every kind of table here.
  auto* table = static_cast<KeyedState<StateArrayKey>*>(caches_->tables(unit).getAt(id));
  // The viewport count follows the bound geometry shader, so a viewport table is also checked for
  // its count; a matching mark is not required to replace it. Sampler tables rely on the mark
  // alone.
  if (table && !shadow.pointerGroups.has(UNIT_TRAITS[unit].tableGroup) &&
      (stage || table->key().count == viewportCount(context_))) {
    return table->refreshState();
  }

  if (stage) return emitSamplerArray(*stage, id);
  if (unit == HwUnit::CLIP) return emitViewportArray(shadow.clipViewportEntries, id);
  if (unit == HwUnit::SF) return emitViewportArray(shadow.sfViewportEntries, id);
  return emitViewportArray(shadow.colorCalcViewportEntries, id);
}

// A change that marks the table often leaves it as it was, so the states that it holds are tried first.
Status StateObjectManagerP3467::emitSamplerArray(ShaderStage stage, u32& id) {
  // Cleared first, so a program without samplers ends with table id 0 and success, and a failure
  // further down leaves no old table in place.
  const u32 current = std::exchange(id, 0);
  const TokenProgram* program = boundProgram(context_, stage);
  if (!program || program->getSamplerSet().getUsedCount() == 0) return STATUS_OK;
  const HwStateShadow& shadow = context_.shadow();
  const u32 cubeSlots = context_.features().has(Feature::CUBE_MODE_PER_SAMPLER) ? program->getSamplerUse().cube : 0;

  const auto* before = caches_->samplers.arrays.getAt(current);
  StateArrayKey array{.count = program->getSamplerSet().getExtent()};
  for (u32 slot : program->getSamplerSet()) {
    // The shift binds tighter than the mask: with cubeSlots 0b100, slot 2 gives 1 and slot 1 gives
    // 0. Without the feature cubeSlots is 0, and cube use does not split sampler states.
    SamplerStateKey key{.sampler = shadow.samplers[stage][slot], .samplesCube = cubeSlots >> slot & 1};
    // An unbound slot is skipped and keeps its initial id in the array, while a bound handle
    // without a description fails the whole table.
    if (!isBound(key.sampler)) continue;
    const SamplerDesc* description = context_.findSampler(key.sampler);
    if (!description) return STATUS_INVALID;

    const SamplerParams& params = description->params();
    // Put in the key just for box filters, so that other samplers are found again when the filter
    // parameters change.
    if (params.usesBoxFilter()) key.filter = shadow.api.filterParameters;
    const u32 earlier = before ? before->key().ids[slot] : 0;
    const SamplerState* earlierState = caches_->samplers.elements.getAt(earlier);
    const u32 earlierBorder = earlierState ? earlierState->key().borderColorId : 0;
    // The border colour comes before its sampler because its id is part of the sampler's key. The
    // colour used by this slot's previous sampler is the candidate.
    RETURN_IF_FAILED(caches_->borderColors.getOrCreate(
        *this, std::bit_cast<SamplerBorderColor::Key>(params.borderColor), key.borderColorId, {earlierBorder}));
    RETURN_IF_FAILED(caches_->samplers.elements.getOrCreate(*this, key, array.ids[slot], {earlier}));
  }
  return caches_->samplers.arrays.getOrCreate(*this, array, id, {current});
}

template <typename Entries>
Status StateObjectManagerP3467::emitViewportArray(const Entries& entries, u32& id) {
  using Viewport = ViewportState<typename Entries::value_type>;
  using Record = typename Viewport::Record;
  auto& caches = caches_->of<Viewport>();
  StateArrayKey array{.count = viewportCount(context_)};

  // Most of the changes that mark the table leave its viewports as they were, and then the lookups would find it again.
  auto holdsEntries = [&](const StateArrayKey& current) {
    if (current.count != array.count) return false;
    for (u32 i = 0; i < array.count; ++i) {
      // An element may have left the cache, and then the table cannot be confirmed and is put
      // together again. Records are compared in their packed form, as they are keyed below.
      const Viewport* element = caches.elements.getAt(current.ids[i]);
      if (!element || element->record() != std::bit_cast<Record>(entries[i])) return false;
    }
    return true;
  };
  if (auto* table = caches.arrays.getAt(id); table && holdsEntries(table->key())) return table->refreshState();

  // From here the old table is known not to fit, so a failed lookup must not leave its id behind.
  id = 0;
  for (u32 i = 0; i < array.count; ++i) {
    RETURN_IF_FAILED(caches.elements.getOrCreate(*this, std::bit_cast<Record>(entries[i]), array.ids[i]));
  }
  return caches.arrays.getOrCreate(*this, array, id);
}

}  // namespace norl3d
