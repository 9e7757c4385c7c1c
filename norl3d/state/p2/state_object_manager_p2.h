#pragma once

#include <optional>

#include "norl3d/device/context/p2/render_context_p2.h"
#include "norl3d/state/heap/linear_upload_buffer.h"
#include "norl3d/state/manager/state_object_manager.h"
#include "norl3d/state/p2/state_objects_p2.h"

namespace norl3d {

class RegisterUsageSet;

// The manager of platform 2. The chip is pointed at three cached blocks, which are independent of each other: each kind
// has its own order of use, and makes room by giving up its oldest.
class StateObjectManagerP2 final : public StateObjectManager {
 public:
  explicit StateObjectManagerP2(RenderContextP2& context);
  // The context must have its current shadow: the heap base is written into it.
  Status init();

  // Each finds or builds the block of the current bindings and points the shadow at it. After a failure other than
  // STATUS_INVALID, the whole validation is to be repeated.
  Status validateSamplerStates();
  Status validateTextureStates();
  Status validateFragmentKernel();

  // Points the static state or the constants at fresh space, which the caller fills.
  Status upload(p2::Packet pointer, u32 bytes, u8*& out);

  bool evictUnused() override;

 private:
  static constexpr u32 ENTRY_CAPACITY = 4096;
  static constexpr u32 BLOCK_CAPACITY = 1024;

  // An entry stays cached for as long as a packet uses it.
  template <typename EntryKey>
  struct UnitCaches {
    StateCache<UnitEntryP2<EntryKey>> entries{ENTRY_CAPACITY};
    StateCache<UnitPacketP2<EntryKey>> packets{BLOCK_CAPACITY};
    StateLru lru;
  };

  template <typename EntryKey>
  Status validateUnits(UnitCaches<EntryKey>& caches, const RegisterUsageSet& units, std::span<const Handle> bound,
                       TrackedKind kind, p2::Packet pointer);
  template <typename Link>
  Status adopt(HeapStateObject* block, Status built, StateLru& lru, p2::Packet pointer, Link link);
  bool evictOldest(StateLru& lru);

  void setHeapBase(u32 heap, MappableBuffer& buffer) override;
  void markHeapPointersDirty(u32 heap) override;
  void requestStateCacheInvalidate() override {}  // this chip caches no state
  void onHeapContentsLost() override { context_.recoverStateHeap(); }
  void onEvicting(const HeapStateObject& state) override;

  RenderContextP2& context_;
  UnitCaches<SamplerStateKeyP2> samplers_;
  UnitCaches<TextureStateKeyP2> textures_;
  StateCache<FragmentKernelStateP2> kernels_{BLOCK_CAPACITY};
  StateLru kernelLru_;
  // One each, so that neither gives up the space that the other's pointer still names.
  std::optional<LinearUploadBuffer> constantUploads_;
  std::optional<LinearUploadBuffer> staticUploads_;
};

}  // namespace norl3d
