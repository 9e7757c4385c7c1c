#pragma once

#include "norl3d/state/manager/state_object_manager.h"

namespace norl3d {

class PsKernel;
class RenderContextP3467;
class UnitKernel;
struct StateCaches;

// The manager of platforms 3, 4, 6 and 7.
class StateObjectManagerP3467 final : public StateObjectManager {
 public:
  explicit StateObjectManagerP3467(RenderContextP3467& context);
  ~StateObjectManagerP3467() override;
  // The context must have its current shadow: the heap bases are written into it.
  Status init();

  Status validateDrawState();
  Status emitAuxKernelPointer();
  // Once per validation, after stampInUseHeapBlocks.
  void markStatesInUse();

  // Null without one.
  const PsKernel* currentPsKernel() const;

  bool evictUnused() override;
  void dropStatesReferencing(TrackedKind kind, u32 handle) override;

 private:
  void setHeapBase(u32 heap, MappableBuffer& buffer) override;
  void markHeapPointersDirty(u32 heap) override;
  void requestStateCacheInvalidate() override;
  void onHeapContentsLost() override;
  void onEvicting(const HeapStateObject& state) override;
};

Status createStateObjectManagerP3467(RenderContextP3467& context, RefPtr<StateObjectManagerP3467>& out);

}  // namespace norl3d
