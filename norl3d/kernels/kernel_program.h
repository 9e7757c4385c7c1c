#pragma once

#include "norl3d/compiler/native/kernel_buffer.h"
#include "norl3d/core/binding_table_layout.h"
#include "norl3d/core/feature_words.h"
#include "norl3d/core/kernel_limits.h"
#include "norl3d/core/platform_desc.h"
#include "norl3d/core/ref_object.h"
#include "norl3d/core/status.h"

namespace norl3d {

// The chip that a kernel is built for. With token programs and a key this is a kernel's whole input.
struct KernelTarget {
  explicit KernelTarget(PlatformId id, const FeatureWords& featureWords = {})
      : KernelTarget(id, featureWords, kernelLimitsFor(id)) {}
  KernelTarget(PlatformId id, const FeatureWords& featureWords, const KernelLimits& kernelLimits)
      : platform(id), features(featureWords), limits(kernelLimits) {}

  // The smallest per-thread scratch size that the units can be given and that holds `bytes`; 0 for none.
  u32 roundScratchSize(u32 bytes) const;
  u32 scratchSizeForRows(u32 rows) const { return roundScratchSize(rows * limits.registerBytes); }

  PlatformId platform;
  FeatureWords features;
  KernelLimits limits;
};

// The code of one pipeline stage. A kernel is built once, as it is created, and then only read by the state object
// that holds it. What it needs only to build, such as a code emitter or a layout, belongs on the stack of build().
class KernelProgram : public RefObject {
 public:
  Status init() { return build(); }

  const KernelTarget& target() const { return target_; }
  KernelBuffer& getKernelBuffer() { return kernelBuffer_; }
  const KernelBuffer& getKernelBuffer() const { return kernelBuffer_; }

 protected:
  explicit KernelProgram(const KernelTarget& target) : target_(target) {}

  // May throw std::bad_alloc, which createObject reports.
  virtual Status build() = 0;

 private:
  KernelTarget target_;
  KernelBuffer kernelBuffer_;
};

// What the unit that runs a kernel must be programmed with, on every platform that has execution units.
struct KernelFacts {
  BindingTableLayout bindings;
  u32 bindingTableEntryCount = 0;
  u32 dispatchGrfStart = 0;  // the first register behind the fixed part of the payload
  u32 urbReadOffset = 0;
  u32 urbReadLength = 0;
  u32 urbEntrySize = 0;  // of the outputs, in pairs of rows
  u32 grfRegisterCount = 0;
  u32 scratchSize = 0;  // bytes per thread

  // The code nests deeper than the chip's stacks and calls the auxiliary kernel, which needs its surface bound.
  bool surfaceFlag = false;
};

struct UnitFacts : KernelFacts {
  // The run of 32-byte constant groups that is pushed into the payload.
  u32 constantGroupStart = 0;
  u32 constantGroupCount = 0;

  u32 extraSurfaceIndex = 0;  // where the scratch surface is bound

  constexpr u32 getConstantGroupMask() const {
    return ((1u << constantGroupCount % MASK_BITS) - 1) << constantGroupStart % MASK_BITS;
  }

 private:
  static constexpr u32 MASK_BITS = 32;
};

// A kernel of platforms 3 to 7.
class UnitKernel : public KernelProgram {
 public:
  const UnitFacts& facts() const { return facts_; }

 protected:
  using KernelProgram::KernelProgram;

  UnitFacts facts_;
};

}  // namespace norl3d
