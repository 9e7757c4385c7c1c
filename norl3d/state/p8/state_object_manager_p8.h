#pragma once

#include "norl3d/device/context/p8/render_context_p8.h"
#include "norl3d/state/cache/state_cache.h"
#include "norl3d/state/manager/state_object_manager.h"
#include "norl3d/state/objects/scratch_states.h"
#include "norl3d/state/p8/kernel_states_p8.h"

namespace norl3d {

// The manager of platform 8. It caches only what is dear to make, the kernels and their scratch space; a kernel goes
// with its program, or when it is among its stage's oldest and room is short.
class StateObjectManagerP8 final : public StateObjectManager {
 public:
  static constexpr u32 KERNEL_CAPACITY = 1024;  // for each stage
  static constexpr u32 SCRATCH_CAPACITY = 128;

  explicit StateObjectManagerP8(RenderContextP8& context);
  // The context must have its current shadow: the heap bases are written into it.
  Status init() { return createHeapAllocator(); }

  RenderContextP8& context() const { return context_; }

  // Finds or builds the kernel and the scratch space of each stage that has a program. After a failure other than
  // STATUS_INVALID, the whole validation is to be repeated.
  Status validateStages();
  // As RenderContext::buildLeastPixelKernel.
  Status buildLeastPixelKernel(u32 shader, ProgramExcess& excess);
  // Once per validation, after stampInUseHeapBlocks.
  void markStatesInUse();
  // Write what the stage's unit must know of its kernel, or switch the unit off.
  void programVertexStage();
  void programPixelStage();

  // Of the latest validation. Null for a stage without a program.
  const KernelP8Base* currentKernel(ShaderStage stage) const;
  // All zero for a stage without a program.
  const KernelFactsP8& currentFacts(ShaderStage stage) const;
  u32 cachedKernelCount(ShaderStage stage) const;

  bool evictUnused() override;

 private:
  struct Stage {
    StateLru lru;
    KernelStateBase* state = nullptr;  // these two of the latest validation
    ScratchSpace* scratch = nullptr;
  };

  template <typename State>
  Status validateStage(ShaderStage stage, StateCache<State>& cache, const typename State::Key& key);
  Status validateScratch(ShaderStage stage);
  // Links the state to its program, once, and records a use.
  Status trackState(ShaderStage stage, KernelStateBase& state, u32 programId);
  Status buildStages();
  Status relieveShortage(Status failure);
  bool evictOldest();
  // What the units have in common. Returns the kernel's address.
  u32 programUnit(ShaderStage stage);
  void programPixelWidths(const PixelFactsP8& facts);

  void setHeapBase(u32 heap, MappableBuffer& buffer) override { context_.setStateBase(heap, buffer); }
  void markHeapPointersDirty(u32 heap) override;
  void requestStateCacheInvalidate() override { context_.requestStateCacheInvalidate(); }
  void onHeapContentsLost() override { context_.recoverStateHeap(); }
  void onEvicting(const HeapStateObject& state) override;

  RenderContextP8& context_;
  PerStage<Stage> stages_;
  StateCache<VsKernelStateP8> vertexStates_{KERNEL_CAPACITY};
  StateCache<GsKernelStateP8> geometryStates_{KERNEL_CAPACITY};
  StateCache<PsKernelStateP8> pixelStates_{KERNEL_CAPACITY};
  StateCache<ScratchSpace> scratchSpaces_{SCRATCH_CAPACITY};
};

}  // namespace norl3d
