#pragma once

#include "norl3d/device/context/render_context.h"
#include "norl3d/kernels/stage_kernels.h"
#include "norl3d/state/cache/heap_state_object.h"

namespace norl3d {

class RenderContextP3467;

// Owns a kernel, which is compiled once, and keeps its code in a heap.
class KernelStateBase : public HeapStateObject {
 public:
  const KernelProgram& kernelProgram() const { return *kernel_; }

 protected:
  bool hasKernel() const { return kernel_ != nullptr; }
  using HeapStateObject::HeapStateObject;

  // The chip fetches instructions beyond a kernel's end, so zeros follow the code.
  void adopt(RefPtr<KernelProgram> kernel, const DeviceLimits& limits) {
    kernel_ = std::move(kernel);
    setHeapBytes(std::as_bytes(kernel_->getKernelBuffer().bytes()), 2 * limits.kernelPaddingUnit);
  }

 private:
  RefPtr<KernelProgram> kernel_;
};

// A kind of kernel needs only its key and an overload of `compileKernel`.
template <typename Key, typename KernelClass>
class KernelState final : public KeyedState<Key, KernelStateBase> {
 public:
  using Kernel = KernelClass;

  template <typename Manager>
  KernelState(Manager& manager, const Key& key)
      : KeyedState<Key, KernelStateBase>(manager.heapAllocator(), key, manager.context().limits().kernelAlignment),
        context_(manager.context()) {}
  // Of a kernel already built for the key.
  template <typename Manager>
  KernelState(Manager& manager, const Key& key, RefPtr<Kernel> built) : KernelState(manager, key) {
    this->adopt(std::move(built), context_.limits());
  }

  Status init() {
    if (this->hasKernel()) return STATUS_OK;
    RefPtr<Kernel> kernel;
    RETURN_IF_FAILED(compileKernel(context_, this->key(), kernel));
    this->adopt(kernel, context_.limits());
    return STATUS_OK;
  }

  const Kernel& kernel() const { return static_cast<const Kernel&>(this->kernelProgram()); }

 private:
  // A kernel is dear to make again. One that was made for a program stays until that program is dropped; one that
  // stands in for a missing program has nobody to drop it.
  bool staysCachedWhenUnused() const override {
    if constexpr (requires(const Key& key) { key.programId; }) return isBound(this->key().programId);
    return true;
  }

  const RenderContext& context_;
};

inline KernelTarget kernelTargetOf(const RenderContext& context) {
  return {context.platformId(), context.features(), context.limits().kernel};
}

// Platforms 3 to 7.

struct AuxKernelKey {
  AuxKernelMode mode;
};

Status compileKernel(const RenderContext& context, const VertexKey& key, RefPtr<VsKernel>& out);
Status compileKernel(const RenderContext& context, const GsKernelKey& key, RefPtr<GsKernel>& out);
Status compileKernel(const RenderContext& context, const ClipKernelKey& key, RefPtr<ClipKernel>& out);
Status compileKernel(const RenderContext& context, const SfKernelKey& key, RefPtr<UnitKernel>& out);
Status compileKernel(const RenderContext& context, const PsKernelKey& key, RefPtr<PsKernel>& out);
// `excess` says what the program asked beyond the chip, where that is known.
Status compileKernel(const RenderContext& context, const PsKernelKey& key, RefPtr<PsKernel>& out,
                     ProgramExcess& excess);
Status compileKernel(const RenderContext& context, const AuxKernelKey& key, RefPtr<UnitKernel>& out);

using VsKernelState = KernelState<VertexKey, VsKernel>;
using GsKernelState = KernelState<GsKernelKey, GsKernel>;
using ClipKernelState = KernelState<ClipKernelKey, ClipKernel>;
using SfKernelState = KernelState<SfKernelKey, UnitKernel>;
using PsKernelState = KernelState<PsKernelKey, PsKernel>;
using AuxKernelState = KernelState<AuxKernelKey, UnitKernel>;

// For a state of one of these six kinds, or null.
inline const UnitKernel* unitKernelOf(const HeapStateObject* state) {
  return state ? static_cast<const UnitKernel*>(&static_cast<const KernelStateBase*>(state)->kernelProgram()) : nullptr;
}

}  // namespace norl3d
