#pragma once

#include <optional>

#include "norl3d/kernels/stage/pixel_widths.h"

namespace norl3d {

// The factory of stage_kernels.h with other than the driver's settings.
Status createPsKernel(const KernelTarget& target, const FragmentTokenProgram* program, const PsKernelKey& key,
                      const PixelCompileSettings& settings, RefPtr<PsKernel>& out, ProgramExcess& excess);
inline Status createPsKernel(const KernelTarget& target, const FragmentTokenProgram* program, const PsKernelKey& key,
                             const PixelCompileSettings& settings, RefPtr<PsKernel>& out) {
  ProgramExcess excess;
  return createPsKernel(target, program, key, settings, out, excess);
}

// Counts the render targets too, of which a kernel writes at least one.
u32 pixelBindingTableEntryCount(const BindingTableLayout& bindings, const FragmentTokenProgram& program);

// The bytes of scratch that each thread is given for `rows`; none when that is more than the pixel unit can be told.
std::optional<u32> pixelScratchSize(const KernelTarget& target, u32 rows);
// The most rows of scratch that the pixel unit can be told to give a thread.
u32 pixelScratchRowLimit(const KernelTarget& target);

// Gives `facts` the bytes of scratch that each thread is given for the codes. STATUS_INVALID, with the excess, when
// that is more than the pixel unit can be told.
Status takePixelScratch(const KernelTarget& target, const PixelCodes& codes, KernelFacts& facts, ProgramExcess& excess);

// Builds a pixel kernel of type `Kernel` as createObject does; its `excess()` survives a failed build.
template <typename Kernel, typename Base, typename... Arguments>
Status buildPixelKernel(RefPtr<Base>& out, ProgramExcess& excess, Arguments&&... arguments) {
  excess = ProgramExcess::NONE;
  RefPtr<Kernel> kernel;
  const Status status = catchOutOfMemory([&] {
    kernel = new Kernel(std::forward<Arguments>(arguments)...);
    if (!kernel) return STATUS_OUT_OF_MEMORY;
    const Status built = kernel->init();
    excess = kernel->excess();
    return built;
  });
  out = status.ok() ? kernel.get() : nullptr;
  return status;
}

}  // namespace norl3d
