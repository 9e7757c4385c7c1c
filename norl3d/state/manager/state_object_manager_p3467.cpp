/*
 * Builds the hardware states of a draw from the bottom up: kernels, then unit states, then one
 * root keyed by the six unit ids, which the shadow is pointed at. The ids found on the way are
 * kept in `current_`, which later steps, eviction and the in-use marks all read. A failed
 * validation goes through relieveShortage, which evicts roots so that the caller can repeat the
 * whole validation. A successful one ends in markStatesInUse, which stamps the root for eviction
 * by age. When an object goes away, its roots are evicted first and the kernels whose keys name it
 * afterwards.
 */
#include "norl3d/state/manager/state_object_manager_p3467.h"

#include <algorithm>

#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"
#include "norl3d/state/binder/stage_binder_p3467.h"
#include "norl3d/state/manager/kernel_key_builders.h"
#include "norl3d/state/manager/least_pixel_kernel.h"
#include "norl3d/state/manager/state_caches.h"
#include "norl3d/tokens/stage_programs.h"
#include "norl3d/tokens/token_program.h"

namespace norl3d {

// VIEW is not among the linked kinds: no tree here is linked to a view, which is why
// dropStatesReferencing returns at once for that kind.
StateObjectManagerP3467::StateObjectManagerP3467(RenderContextP3467& context)
    : StateObjectManager(context.device(),
                         {TrackedKind::VERTEX_SHADER, TrackedKind::GEOMETRY_SHADER, TrackedKind::PIXEL_SHADER,
                          TrackedKind::SAMPLER, TrackedKind::STREAM_OUTPUT_DECLARATION}),
      context_(context) {}

// Defined here because the header only declares StateCaches, and the unique_ptr needs the full
// type to delete it.
StateObjectManagerP3467::~StateObjectManagerP3467() = default;

Status StateObjectManagerP3467::init() {
  caches_ = tryMakeUnique<StateCaches>();
  return caches_ ? createHeapAllocator() : STATUS_OUT_OF_MEMORY;
}

Status StateObjectManagerP3467::validateDrawState() {
  // Cleared before anything can fail, so that the root of an earlier draw is not taken for this
  // one's. relieveShortage and onEvicting both read 0 as "this validation has no root yet".
  current_.pipelinedPointers = 0;
  const Status status = buildDrawState();
  if (status.ok()) [[likely]]
    return status;
  // Must precede relieveShortage, which may already sweep the orphans that this attempt has left.
  mayHaveOrphans_ = true;
  return relieveShortage(status);
}

Status StateObjectManagerP3467::buildLeastPixelKernel(u32 shader, ProgramExcess& excess) {
  // The id is dropped and `current_` stays as it was, so currentPsKernel still answers for the
  // latest validation.
  u32 id = 0;
  return norl3d::buildLeastPixelKernel(*this, caches_->psKernels, shader, excess, id);
}

Status StateObjectManagerP3467::buildDrawState() {
  RETURN_IF_FAILED(emitKernelStates());
  layoutConstantSpace();
  // The test comes before the decrement, so with six units the body sees 5 down to 0 and the
  // unsigned counter does not wrap inside it.
  for (u32 unit = HW_UNIT_COUNT; unit-- > 0;) RETURN_IF_FAILED(emitUnit(static_cast<HwUnit>(unit)));

  u32 id = 0;
  RETURN_IF_FAILED(caches_->pipelinedPointers.getOrCreate(*this, current_.units, id));
  PipelinedPointersState& state = *caches_->pipelinedPointers.getAt(id);
  // Linking is done once for a root. The flag is set only after each link has succeeded, so a root
  // found again in the cache needs no second pass.
  if (!state.referencesLinked) [[unlikely]] {
    // Without its links, the state would outlive the objects that it was built from.
    if (const Status status = linkStateReferences(state); status.failed()) {
      evict(state);
      return status;
    }
    state.referencesLinked = true;
  }
  // This only moves the root to the front of the list. Its use counter is stamped in
  // markStatesInUse, so a validation that fails in a later step does not count as a draw.
  lru_.touch(state);
  current_.pipelinedPointers = id;
  context_.setPipelinedPointers(state.record());
  return STATUS_OK;
}

// Ties the root to the objects in the shadow, so that evictReferrers can find it by their handles.
// Stages with nothing registered under their handle are skipped by linkState. Samplers come from
// each bound program's own set: one that sits in a slot no program reads does not take the root
// with it when it is destroyed.
Status StateObjectManagerP3467::linkStateReferences(HeapStateObject& state) {
  const HwStateShadow& shadow = context_.shadow();
  RETURN_IF_FAILED(linkState(state, TrackedKind::VERTEX_SHADER, shadow.vertexShader));
  RETURN_IF_FAILED(linkState(state, TrackedKind::GEOMETRY_SHADER, shadow.geometryShader));
  RETURN_IF_FAILED(linkState(state, TrackedKind::PIXEL_SHADER, shadow.pixelShader));
  RETURN_IF_FAILED(linkState(state, TrackedKind::STREAM_OUTPUT_DECLARATION, shadow.streamOutputDeclaration));
  for (ShaderStage stage : SHADER_STAGES) {
    const TokenProgram* program = boundProgram(context_, stage);
    if (!program) continue;
    for (u32 slot : program->getSamplerSet())
      RETURN_IF_FAILED(linkState(state, TrackedKind::SAMPLER, shadow.samplers[stage][slot]));
  }
  return STATUS_OK;
}

// If validateDrawState has succeeded before this, `current_` already holds its root, and
// relieveShortage will not pick that root as the single oldest one to evict.
Status StateObjectManagerP3467::emitAuxKernelPointer() {
  const Status status = buildAuxKernelPointer();
  return status.ok() ? status : relieveShortage(status);
}

Status StateObjectManagerP3467::buildAuxKernelPointer() {
  // Without a request these stay 0, so that auxScratchView gives NO_HANDLE and markStatesInUse
  // marks no auxiliary pointer.
  current_.auxKernel = current_.auxKernelPointer = current_.auxScratch = 0;
  const auto& requests = context_.shadow().extraSurfaceFlags;
  if (std::find(requests.begin(), requests.end(), true) == requests.end()) return STATUS_OK;

  RETURN_IF_FAILED(caches_->auxKernels.getOrCreate(*this, {AuxKernelMode::MASK_REPAIR}, current_.auxKernel));
  RETURN_IF_FAILED(caches_->auxKernelPointers.getOrCreate(*this, current_.auxKernel, current_.auxKernelPointer));
  context_.setSystemInstructionPacket(caches_->auxKernelPointers.getAt(current_.auxKernelPointer)->record());

  // It stays current for as long as the kernel, whether or not a binding table is built.
  const u32 size = unitKernelOf(caches_->auxKernels.getAt(current_.auxKernel))->facts().scratchSize *
                   context_.limits().kernel.threadSlots();
  // The buffer has room for all threads at once: a scratchSize of 1024 with 50 thread slots asks
  // for 51200. Buffers are keyed by size alone, so kernels with equal needs share one.
  return size == 0 ? STATUS_OK : caches_->auxScratchBuffers.getOrCreate(*this, size, current_.auxScratch);
}

u32 StateObjectManagerP3467::auxScratchView() const {
  const ConstantBufferStateP8* scratch = caches_->auxScratchBuffers.getAt(current_.auxScratch);
  return scratch ? scratch->viewHandle() : NO_HANDLE;
}

void StateObjectManagerP3467::markStatesInUse() {
  noteProgress();
  if (HeapStateObject* root = caches_->pipelinedPointers.getAt(current_.pipelinedPointers)) {
    root->markInUse();
    lru_.stamp(*root);
  }
  if (HeapStateObject* pointer = caches_->auxKernelPointers.getAt(current_.auxKernelPointer)) pointer->markInUse();
  const ConstantBufferStateP8* scratch = caches_->auxScratchBuffers.getAt(current_.auxScratch);
  // Null is passed on as well, so that the scratch buffer of an earlier validation does not stay
  // set when this one needs none.
  device().getResourceTracker().setStateObjectResource(scratch ? scratch->buffer() : nullptr);
}

// A key that reads what has changed must be built again.
void StateObjectManagerP3467::forgetChangedPixelSides() {
  const HwStateShadow& shadow = context_.shadow();
  const bool vertexSide = shadow.bindingChanges.has(VERTEX_SIDE_OF_KEYS);
  if (vertexSide || shadow.apiChanges.has(SETUP_KERNEL_KEY)) setupKernels_.forget();
  if (vertexSide || shadow.apiChanges.has(CLIP_KERNEL_KEY)) clipKernels_.forget();
}

const UnitKernel* StateObjectManagerP3467::currentKernel(HwUnit unit) const {
  return unitKernelOf(caches_->kernels(unit).getAt(current_.kernels[unit]));
}

const PsKernel* StateObjectManagerP3467::currentPsKernel() const {
  return static_cast<const PsKernel*>(currentKernel(HwUnit::PS));
}

// Returns the failure even when room was made, since the caller has to repeat the validation
// either way. What changes is the count of fruitless attempts: evicting a root resets it, while
// removing orphans alone does not, so repeated shortages without an eviction still come to an end
// in limitAttempts.
Status StateObjectManagerP3467::relieveShortage(Status failure) {
  if (!isShortage(failure)) return limitAttempts(failure);
  if (failure.has(STATUS_HEAP_FULL)) static_cast<StageBinderP3467*>(context_.stageBinder())->releaseUploadSpace();

  bool evicted = evictUnused();
  if (!evicted) {
    // The states are all young. The one that this very validation has built would only be built again.
    HeapStateObject* oldest = lru_.oldest();
    // After a failed validateDrawState the current id is 0, so whichever root is oldest may go.
    // After a failure in a later step, the root just built is spared.
    evicted = oldest && oldest->id() != current_.pipelinedPointers;
    if (evicted) {
      evict(*oldest);
      // onEvicting does nothing for a root that is not the current one, so the groups are marked
      // here for the next attempt.
      markDrawStateDirty();
    }
    removeOrphans();
  }
  if (!evicted) return limitAttempts(failure);
  noteProgress();
  stampInUseHeapBlocks();
  return failure;
}

void StateObjectManagerP3467::removeOrphans() {
  // The exchange clears the flag before the sweep, so one failed validation costs at most one
  // sweep. A removed state may be one whose id `current_` still holds, hence the dirty mark.
  if (std::exchange(mayHaveOrphans_, false) && caches_->removeOrphans()) markDrawStateDirty();
}

// Ids and handles are reused, so no key may be left that names the object, or a kernel that goes with it.
void StateObjectManagerP3467::dropStatesReferencing(TrackedKind kind, u32 handle) {
  if (kind == TrackedKind::VIEW) return;
  // The handle may come back for another program.
  setupKernels_.forget();
  clipKernels_.forget();
  // Users go before what they use: the roots with their unit states, then the orphans that no root
  // leads to, and only then the kernel entries below.
  evictReferrers(kind, handle);
  removeOrphans();

  // Removes geometry kernels by one field of their key. With handle 7 and vertexProgramId, each
  // kernel whose key names vertex program 7 goes, whatever its other fields say.
  auto dropGsKernels = [&](u32 GsKernelKey::*field) {
    caches_->gsKernels.removeIf([&](const GsKernelKey& key) { return key.*field == handle; });
  };
  switch (kind) {
    case TrackedKind::VERTEX_SHADER:
      caches_->vsKernels.removeProgramEntries(handle);
      dropGsKernels(&GsKernelKey::vertexProgramId);
      break;
    case TrackedKind::PIXEL_SHADER:
      caches_->psKernels.removeProgramEntries(handle);
      dropGsKernels(&GsKernelKey::pixelProgramId);
      break;
    case TrackedKind::GEOMETRY_SHADER:
      caches_->gsKernels.removeProgramEntries(handle);
      // A setup kernel's key describes attributes but holds no handle, so those made for this
      // program cannot be picked out. Purging the unreferenced ones covers them.
      caches_->sfKernels.purgeUnreferenced();
      break;
    case TrackedKind::STREAM_OUTPUT_DECLARATION:
      dropGsKernels(&GsKernelKey::streamOutputId);
      caches_->gsKernels.purgeUnreferenced();
      caches_->sfKernels.purgeUnreferenced();
      break;
    default: break;
  }
}

// Clean groups reuse the current ids, which only the latest root keeps alive; after a failure, any root may be that
// one.
void StateObjectManagerP3467::onEvicting(const HeapStateObject& state) {
  if (current_.pipelinedPointers != 0 && current_.pipelinedPointers != state.id()) return;
  current_.pipelinedPointers = 0;
  markDrawStateDirty();
}

// Adds to the groups already marked, so marks set by others are kept.
void StateObjectManagerP3467::markDrawStateDirty() {
  context_.shadow().pointerGroups |= {PointerGroup::UNIT_STATES, PointerGroup::BINDING_TABLES};
}

void StateObjectManagerP3467::setHeapBase(u32 heap, MappableBuffer& buffer) {
  if (heap == GENERAL_HEAP) {
    context_.setGeneralStateBase(buffer);
  } else {
    context_.setSurfaceStateBase(buffer);
  }
}

void StateObjectManagerP3467::markHeapPointersDirty(u32 heap) {
  context_.shadow().pointerGroups |=
      heap == GENERAL_HEAP ? PointerGroup::IN_GENERAL_HEAP : PointerGroup::BINDING_TABLES;
}

void StateObjectManagerP3467::requestStateCacheInvalidate() { context_.requestStateCacheInvalidate(); }

void StateObjectManagerP3467::onHeapContentsLost() { context_.recoverStateHeap(); }

Status createStateObjectManagerP3467(RenderContextP3467& context, RefPtr<StateObjectManagerP3467>& out) {
  return createObject<StateObjectManagerP3467>(out, context);
}

}  // namespace norl3d
