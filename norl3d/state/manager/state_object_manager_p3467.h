#pragma once

#include "norl3d/state/manager/pixel_side_memo.h"
#include "norl3d/state/manager/state_object_manager.h"
#include "norl3d/state/objects/unit_state.h"

namespace norl3d {

class PsKernel;
class RenderContextP3467;
class UnitKernel;
struct StateCaches;

// The manager of platforms 3, 4, 6 and 7. A draw's states form a tree: a pipelined-pointers state over six unit states,
// each over its kernel, its scratch space, and its samplers or viewports. Only roots are evicted, and take with them
// whatever no other tree uses.
class StateObjectManagerP3467 final : public StateObjectManager {
 public:
  // A unit's part of the constant buffer, in groups of 32 bytes.
  struct ConstantRange {
    u32 start = 0;
    u32 count = 0;
  };

  explicit StateObjectManagerP3467(RenderContextP3467& context);
  ~StateObjectManagerP3467() override;
  // The context must have its current shadow: the heap bases are written into it.
  Status init();

  RenderContextP3467& context() const { return context_; }
  StateCaches& caches() const { return *caches_; }

  // Finds or builds the tree of the shadow's state and points the shadow at it. After a failure other than
  // STATUS_INVALID, the whole validation is to be repeated.
  Status validateDrawState();
  Status emitAuxKernelPointer();
  // The view of the buffer that the auxiliary kernel needs; 0 without that kernel.
  u32 auxScratchView() const;
  // Once per validation, after stampInUseHeapBlocks.
  void markStatesInUse();
  // Once per validation, while the shadow's changes are still marked.
  void forgetChangedPixelSides();

  // Of the latest validation. Null for a stage that is not active.
  const UnitKernel* currentKernel(HwUnit unit) const;
  const PsKernel* currentPsKernel() const;
  ConstantRange constantRange(HwUnit unit) const { return constantRanges_[unit]; }

  // As RenderContext::buildLeastPixelKernel.
  Status buildLeastPixelKernel(u32 shader, ProgramExcess& excess);

  // As limitAttempts, but first makes room for the next attempt by evicting states.
  Status relieveShortage(Status failure);

  bool evictUnused() override { return evictByAge(lru_); }
  void dropStatesReferencing(TrackedKind kind, u32 handle) override;

 private:
  // The ids of the latest validation's states; 0 for none.
  struct Current {
    PerKernelUnit<u32> kernels{};
    PerUnit<u32> tables{};
    PerUnit<u32> units{};
    u32 pipelinedPointers = 0;
    u32 auxKernel = 0;
    u32 auxKernelPointer = 0;
    u32 auxScratch = 0;
    // What the kernels and units were before they last changed: a draw often goes back to it.
    PerKernelUnit<u32> earlierKernels{};
    PerUnit<u32> earlierUnits{};
  };

  Status buildDrawState();
  Status linkStateReferences(HeapStateObject& state);
  Status buildAuxKernelPointer();
  void removeOrphans();
  void markDrawStateDirty();

  // In state_emitters.cpp.
  Status emitKernelStates();
  template <typename Cache, typename FillKey>
  Status emitKernel(HwUnit unit, Cache& cache, FillKey fillKey, PixelSideMemo<typename Cache::Key>* memo = nullptr,
                    const PixelSide& side = {});
  void layoutConstantSpace();
  u32 threadCount(HwUnit unit, u32 scratchSize) const;
  Status emitUnit(HwUnit unit);
  Status emitKernelResources(const UnitKernel& kernel, UnitKey& key);
  void adoptUnit(const UnitState& state);
  Status emitTable(HwUnit unit);
  Status emitSamplerArray(ShaderStage stage, u32& id);
  template <typename Entries>
  Status emitViewportArray(const Entries& entries, u32& id);

  void setHeapBase(u32 heap, MappableBuffer& buffer) override;
  void markHeapPointersDirty(u32 heap) override;
  void requestStateCacheInvalidate() override;
  void onHeapContentsLost() override;
  void onEvicting(const HeapStateObject& state) override;

  RenderContextP3467& context_;
  StateLru lru_;  // of pipelined-pointers states
  std::unique_ptr<StateCaches> caches_;
  Current current_;
  PerKernelUnit<ConstantRange> constantRanges_{};
  PixelSideMemo<SfKernelKey> setupKernels_;
  PixelSideMemo<ClipKernelKey> clipKernels_;
  // A validation has failed, and may have left states that no root leads to.
  bool mayHaveOrphans_ = false;
};

Status createStateObjectManagerP3467(RenderContextP3467& context, RefPtr<StateObjectManagerP3467>& out);

}  // namespace norl3d
