#pragma once

#include "norl3d/device/context/p8/render_context_p8.h"
#include "norl3d/state/binder/stage_binder.h"
#include "norl3d/state/p8/allocation_ring.h"

namespace norl3d {

struct KernelFactsP8;

// What has a ring of its own. The kinds that exist for each stage follow the order of the stages.
enum class P8UploadKind : u32 {
  VS_SAMPLERS,
  GS_SAMPLERS,
  PS_SAMPLERS,
  SCISSOR_RECTS,
  CLIP_VIEWPORTS,
  SF_VIEWPORTS,
  CC_VIEWPORTS,
  DEPTH_STENCIL_STATE,
  COLOR_CALC_STATE,
  VS_CONSTANTS,
  GS_CONSTANTS,
  PS_CONSTANTS,
  BLEND_STATES,
  // Binding tables and their surface states, which lie in the surface heap.
  VS_SURFACES,
  GS_SURFACES,
  PS_SURFACES,
};
constexpr u32 P8_UPLOAD_KIND_COUNT = 16;

// The binder of platform 8. It copies every record that the chip reads through a pointer into a heap, for the kernels
// that the manager's validation has just chosen, and points the shadow at the copies.
class StageBinderP8 final : public StageBinder, private RingOwner {
 public:
  // The context must have its state manager.
  explicit StageBinderP8(RenderContextP8& context);
  Status init();

  // After a failure other than STATUS_INVALID, the whole validation is to be repeated.
  Status uploadDrawState();

  void retainForBatch() override;
  bool releaseIdleSpace() override;

  u32 ringLength(P8UploadKind kind) const { return rings_[kind].length(); }

 private:
  StateHeapAllocator& heapAllocator() const override { return allocator_; }
  ResourceTracker& tracker() const override;
  void onReuse(u64 lastUse) override;

  AllocationRing& beginUpload(P8UploadKind kind);
  AllocationRing& beginUpload(P8UploadKind vertexKind, ShaderStage stage);
  template <typename Record>
  Status uploadRecord(P8UploadKind kind, const Record& record, const p8::StatePointer& pointer);
  Status uploadDynamicState();
  Status uploadSamplers(ShaderStage stage);
  Status uploadConstants(ShaderStage stage);
  Status bindPushBuffers(ShaderStage stage, const KernelFactsP8& facts);
  Status bindBindingTables();
  bool shrinkRings(u32 heap);
  Status relieveShortage(Status failure, u32 heap);

  RenderContextP8& context_;
  StateObjectManagerP8& manager_;
  StateHeapAllocator& allocator_;
  u64 lastInvalidationSequence_ = 0;  // when the state cache was last asked to forget
  EnumArray<P8UploadKind, AllocationRing, P8_UPLOAD_KIND_COUNT> rings_;
};

}  // namespace norl3d
