#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/kernels/written/clip_writer.h"

namespace norl3d {
namespace {

// An unfilled polygon needs the kernel even when it lies wholly inside.
ClipMode clipModeFor(const FeatureWords& features, Topology topology, const ClipPlan& plan) {
  if (features.has(Feature::FORCE_CLIP_MODE)) {
    return topology == Topology::POINT_LIST ? ClipMode::ACCEPT_ALL : ClipMode::CLIP_ALL;
  }
  return plan.isUnfilled() ? ClipMode::CLIP_ALL : ClipMode::NORMAL;
}

class WrittenClipKernel final : public ClipKernel {
 public:
  WrittenClipKernel(const KernelTarget& target, const ClipKernelKey& key) : ClipKernel(target), key_(key) {}

 private:
  Status build() override {
    const ClipPlan plan(key_);
    // Platform 8 has neither the math message nor the flow instructions that the kernel is written with.
    if (!plan.isValid() || target().platform == PlatformId::P8) return STATUS_INVALID;

    NativeCodeBuilder code(target().features, target().platform, true, &getKernelBuffer(), target().limits);
    ClipKernelWriter writer(code, key_, plan);
    writer.write();

    clipMode_ = clipModeFor(target().features, key_.topology, plan);
    facts_.bindingTableEntryCount = facts_.bindings.base;
    facts_.dispatchGrfStart = writer.registers().viewportTable.number;
    facts_.constantGroupCount = writer.registers().inputs.number - facts_.dispatchGrfStart;
    facts_.urbReadLength = facts_.urbEntrySize = plan.vertexRows;
    facts_.grfRegisterCount = code.getRegisterCounter().getNext();

    RETURN_IF_FAILED(code.status());
    RETURN_IF_FAILED(code.resolveJumpTargets());
    RETURN_IF_FAILED(code.setDependencyControl());
    return code.finishCode();
  }

  const ClipKernelKey& key_;  // the factory's argument: only build() may read it
};

}  // namespace

Status createClipKernel(const KernelTarget& target, const ClipKernelKey& key, RefPtr<ClipKernel>& out) {
  return createObject<WrittenClipKernel>(out, target, key);
}

}  // namespace norl3d
