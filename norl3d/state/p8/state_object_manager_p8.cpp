#include "norl3d/state/p8/state_object_manager_p8.h"

#include <algorithm>

#include "norl3d/device/context/p8/unit_writer_p8.h"
#include "norl3d/state/manager/least_pixel_kernel.h"

namespace norl3d {
namespace {

constexpr PerStage<TrackedKind> SHADER_KINDS{
    {TrackedKind::VERTEX_SHADER, TrackedKind::GEOMETRY_SHADER, TrackedKind::PIXEL_SHADER}};

}  // namespace

StateObjectManagerP8::StateObjectManagerP8(RenderContextP8& context)
    : StateObjectManager(context.device(),
                         {TrackedKind::VERTEX_SHADER, TrackedKind::GEOMETRY_SHADER, TrackedKind::PIXEL_SHADER}),
      context_(context) {}

// ---- Finding the kernels.

Status StateObjectManagerP8::validateStages() {
  const Status status = buildStages();
  return status.ok() ? status : relieveShortage(status);
}

Status StateObjectManagerP8::buildStages() {
  const HwStateShadowP8& shadow = context_.shadow();
  RETURN_IF_FAILED(validateStage(ShaderStage::VERTEX, vertexStates_, {shadow.vertexShader}));
  RETURN_IF_FAILED(validateStage(ShaderStage::GEOMETRY, geometryStates_, {shadow.geometryShader}));
  PixelStateKeyP8 key;
  if (const FragmentTokenProgram* program = context_.boundPixelShader())
    RETURN_IF_FAILED(buildPixelStageKey(context_, *program, key));
  return validateStage(ShaderStage::FRAGMENT, pixelStates_, key);
}

// Every cached state is linked to its program and has an age, even one that found no room in the heap or whose draw
// is never made: nothing else would ever remove it.
template <typename State>
Status StateObjectManagerP8::validateStage(ShaderStage stage, StateCache<State>& cache,
                                           const typename State::Key& key) {
  Stage& current = stages_[stage];
  current.state = nullptr;
  current.scratch = nullptr;
  if (!isBound(key.programId)) return STATUS_OK;

  u32 id = 0;
  const Status placed = cache.getOrCreate(*this, key, id);
  State* state = cache.getAt(id);
  if (!state) return placed;
  RETURN_IF_FAILED(trackState(stage, *state, key.programId));
  current.state = state;
  RETURN_IF_FAILED(placed);
  return validateScratch(stage);
}

Status StateObjectManagerP8::trackState(ShaderStage stage, KernelStateBase& state, u32 programId) {
  if (!state.referencesLinked) [[unlikely]] {
    if (const Status linked = linkState(state, SHADER_KINDS[stage], programId); linked.failed()) {
      evict(state);
      return linked;
    }
    state.referencesLinked = true;
  }
  stages_[stage].lru.touch(state);
  stages_[stage].lru.stamp(state);
  return STATUS_OK;
}

// A kept state is tracked as a draw's is, or nothing would ever remove it.
Status StateObjectManagerP8::buildLeastPixelKernel(u32 shader, ProgramExcess& excess) {
  u32 id = 0;
  RETURN_IF_FAILED(norl3d::buildLeastPixelKernel(*this, pixelStates_, shader, excess, id));
  if (PsKernelStateP8* state = pixelStates_.getAt(id))
    static_cast<void>(trackState(ShaderStage::FRAGMENT, *state, shader));
  return STATUS_OK;
}

// Stages run side by side, so each has a space of its own, and a unit runs no more threads than its space holds.
Status StateObjectManagerP8::validateScratch(ShaderStage stage) {
  const u32 bytesPerThread = currentFacts(stage).scratchSize;
  if (bytesPerThread == 0) return STATUS_OK;
  u32 id = 0;
  RETURN_IF_FAILED(scratchSpaces_.getOrCreate(
      *this, {UnitWriterP8(context_, stage).threadCount(bytesPerThread), bytesPerThread, valueOf(stage)}, id));
  stages_[stage].scratch = scratchSpaces_.getAt(id);
  return STATUS_OK;
}

void StateObjectManagerP8::markStatesInUse() {
  noteProgress();
  for (const Stage& stage : stages_) {
    if (stage.state) stage.state->markInUse();
    if (stage.scratch) stage.scratch->markInUse();
  }
}

const KernelP8Base* StateObjectManagerP8::currentKernel(ShaderStage stage) const {
  const KernelStateBase* state = stages_[stage].state;
  return state ? static_cast<const KernelP8Base*>(&state->kernelProgram()) : nullptr;
}

const KernelFactsP8& StateObjectManagerP8::currentFacts(ShaderStage stage) const {
  static constexpr KernelFactsP8 NO_KERNEL;
  return currentKernel(stage) ? currentKernel(stage)->facts() : NO_KERNEL;
}

u32 StateObjectManagerP8::cachedKernelCount(ShaderStage stage) const {
  return PerStage<u32>{{vertexStates_.count(), geometryStates_.count(), pixelStates_.count()}}[stage];
}

// ---- Making room.

bool StateObjectManagerP8::evictUnused() {
  bool evicted = false;
  for (Stage& stage : stages_) evicted |= evictByAge(stage.lru);
  return evicted;
}

// For when all states are young. Those of this very draw would only be built again.
bool StateObjectManagerP8::evictOldest() {
  for (Stage& stage : stages_) {
    if (stage.lru.isEmpty() || stage.lru.oldest() == stage.state) continue;
    evict(*stage.lru.oldest());
    return true;
  }
  return false;
}

// Scratch space is cheap to make again, and no kernel holds on to it.
Status StateObjectManagerP8::relieveShortage(Status failure) {
  if (!isShortage(failure)) return limitAttempts(failure);
  for (Stage& stage : stages_) stage.scratch = nullptr;
  scratchSpaces_.removeUnreferenced();
  if (evictUnused() || evictOldest()) noteProgress();
  return limitAttempts(failure);
}

void StateObjectManagerP8::onEvicting(const HeapStateObject& state) {
  for (Stage& stage : stages_) {
    if (stage.state == &state) stage.state = nullptr;
  }
}

// All else that points into a heap is written again by every validation.
void StateObjectManagerP8::markHeapPointersDirty(u32 heap) {
  if (heap == DYNAMIC_HEAP) context_.shadow().viewportsChanged = true;
}

// ---- Programming the units.

u32 StateObjectManagerP8::programUnit(ShaderStage stage) {
  const Stage& current = stages_[stage];
  UnitWriterP8 unit(context_, stage);
  unit.setBindingTableEntryCount(currentFacts(stage).bindingTableEntryCount);
  unit.setScratchSize(currentFacts(stage).scratchSize);
  unit.setScratchBase(current.scratch ? current.scratch->heapOffset() : 0);
  // No more threads than the scratch space holds. Without one, any number will do.
  if (current.scratch) unit.setMaxThreads(current.scratch->key().threadCount);
  return current.state ? current.state->heapOffset() : 0;
}

void StateObjectManagerP8::programVertexStage() {
  const KernelFactsP8& facts = currentFacts(ShaderStage::VERTEX);
  const DeviceLimits& limits = context_.limits();
  UnitWriterP8 unit(context_, ShaderStage::VERTEX);
  unit.setKernelStart(programUnit(ShaderStage::VERTEX));
  unit.setDispatchStartRegister(facts.dispatchGrfStart);
  unit.setUrbRead(limits.urbReadOffset.clamp(facts.urbReadOffset), limits.urbReadLength.clamp(facts.urbReadLength));
}

void StateObjectManagerP8::programPixelStage() {
  namespace ps = p8::ps;
  constexpr u8 UNIT_MODE_CODES[] = {0, 2, 3, 0};
  // The unit wants one width enabled even while it dispatches nothing.
  static constexpr PixelFactsP8 NO_KERNEL = [] {
    PixelFactsP8 facts;
    facts.simd16.enabled = true;
    return facts;
  }();

  const auto* kernel = static_cast<const PsKernelP8*>(currentKernel(ShaderStage::FRAGMENT));
  const PixelFactsP8& facts = kernel ? kernel->pixelFacts() : NO_KERNEL;
  context_.set(ps::DISPATCH_ENABLE, kernel != nullptr);
  context_.set(ps::COMPUTES_DEPTH, facts.writesDepth);
  context_.set(ps::USES_SOURCE_DEPTH, facts.usesSourceDepth);
  context_.set(ps::USES_SOURCE_W, facts.usesSourceW);
  context_.set(ps::BARYCENTRIC_MODES, facts.barycentricModes);
  context_.set(p8::clip::LINEAR_INTERPOLATION, context_.get(ps::LINEAR_BARYCENTRIC_MODES) != 0);
  for (u32 i = 0; i < ps::UNIT_MODES.size(); ++i)
    context_.set(ps::UNIT_MODES[i], UNIT_MODE_CODES[facts.unitModeWords[i]]);
  if (facts.extraAttribute && *facts.extraAttribute < context_.limits().p8.attributeEntries) {
    const p8::PacketField route = p8::sf::route(*facts.extraAttribute);
    context_.set(route, p8::sf::withConstant(context_.get(route), p8::sf::RouteConstant::PRIMITIVE_ID));
  }
  programPixelWidths(facts);
}

// A kernel of one width starts at the first pointer. Of several, each has its own: 8, 32 and 16, in this order.
void StateObjectManagerP8::programPixelWidths(const PixelFactsP8& facts) {
  context_.set(p8::ps::DISPATCH_8, facts.simd8.enabled);
  context_.set(p8::ps::DISPATCH_16, facts.simd16.enabled);
  context_.set(p8::ps::DISPATCH_32, facts.simd32.enabled);

  std::array widths{facts.simd8, facts.simd32, facts.simd16};
  if (std::ranges::count(widths, true, &PixelWidthFacts::enabled) == 1)
    std::swap(widths[0], *std::ranges::find(widths, true, &PixelWidthFacts::enabled));

  const u32 address = programUnit(ShaderStage::FRAGMENT);
  UnitWriterP8 unit(context_, ShaderStage::FRAGMENT);
  unit.setSingleProgramFlow(facts.singleBlock);
  for (u32 pointer = 0; pointer < widths.size(); ++pointer) {
    const PixelWidthFacts& width = widths[pointer];
    unit.setKernelStart(width.enabled ? address + width.codeOffset : 0, pointer);
    unit.setDispatchStartRegister(width.enabled ? width.grfStart : 0, pointer);
  }
}

}  // namespace norl3d
