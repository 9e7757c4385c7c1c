#pragma once

#include <tuple>

#include "norl3d/device/context/p3467/render_context_p3467.h"
#include "norl3d/state/manager/state_object_manager_p3467.h"
#include "norl3d/state/objects/kernel_state.h"
#include "norl3d/state/objects/pointer_states.h"
#include "norl3d/state/objects/sampler_state.h"
#include "norl3d/state/objects/scratch_states.h"

namespace norl3d {

using ClipViewport = ViewportState<GuardBand>;
using SfViewport = ViewportState<SfViewportEntry>;
using ColorCalcViewport = ViewportState<DepthRange>;

// The elements of one kind and the arrays that are made of them.
template <typename Element>
struct ArrayCaches {
  ArrayCaches(u32 elementCapacity, u32 arrayCapacity) : elements(elementCapacity), arrays(arrayCapacity) {}

  bool removeUnreferenced() {
    const bool removedArrays = arrays.removeUnreferenced();
    return elements.removeUnreferenced() || removedArrays;
  }

  StateCache<Element> elements;
  StateCache<StateArray<Element>> arrays;
};

// The caches of platforms 3, 4, 6 and 7, with their capacities. Each kind comes after the kinds that it uses.
struct StateCaches : Tracked {
  static constexpr WhenCacheFull PURGE = WhenCacheFull::PURGE_UNREFERENCED;

  StateCache<ConstantBufferStateP8> auxScratchBuffers{128};
  StateCache<AuxKernelState> auxKernels{128};
  StateCache<AuxKernelPointer> auxKernelPointers{128};

  StateCache<VsKernelState> vsKernels{4096, PURGE};
  StateCache<GsKernelState> gsKernels{4096, PURGE};
  StateCache<ClipKernelState> clipKernels{1024, PURGE};
  StateCache<SfKernelState> sfKernels{1024, PURGE};
  StateCache<PsKernelState> psKernels{4096, PURGE};
  StateCache<ScratchSpace> scratchSpaces{128};

  StateCache<SamplerBorderColor> borderColors{128};
  ArrayCaches<SamplerState> samplers{4096, 1024};
  ArrayCaches<ClipViewport> clipViewports{128, 128};
  ArrayCaches<SfViewport> sfViewports{128, 128};
  ArrayCaches<ColorCalcViewport> colorCalcViewports{128, 128};

  using UnitCache = StateCache<UnitState>;
  PerUnit<UnitCache> units{
      {UnitCache(1024), UnitCache(1024), UnitCache(1024), UnitCache(1024), UnitCache(1024), UnitCache(2048)}};
  StateCache<PipelinedPointersState> pipelinedPointers{4096};

  const PerKernelUnit<StateCacheBase*> kernelsOfUnit{{&vsKernels, &gsKernels, &clipKernels, &sfKernels, &psKernels}};
  const PerUnit<StateCacheBase*> tablesOfUnit{{&samplers.arrays, &samplers.arrays, &clipViewports.arrays,
                                               &sfViewports.arrays, &samplers.arrays, &colorCalcViewports.arrays}};

  // The unit must be one that runs kernels.
  StateCacheBase& kernels(HwUnit unit) const { return *kernelsOfUnit[unit]; }
  // The kind of table that the unit points at.
  StateCacheBase& tables(HwUnit unit) const { return *tablesOfUnit[unit]; }

  template <typename Element>
  ArrayCaches<Element>& of() {
    return std::get<ArrayCaches<Element>&>(std::tie(samplers, clipViewports, sfViewports, colorCalcViewports));
  }

  // Removes what lies between the pipelined pointers and the kernels and is used by nothing; true when there was any.
  bool removeOrphans() {
    bool removed = false;
    for (UnitCache& cache : units) removed |= cache.removeUnreferenced();
    removed |= samplers.removeUnreferenced();
    removed |= borderColors.removeUnreferenced();
    removed |= clipViewports.removeUnreferenced();
    removed |= sfViewports.removeUnreferenced();
    removed |= colorCalcViewports.removeUnreferenced();
    removed |= scratchSpaces.removeUnreferenced();
    return removed;
  }
};

}  // namespace norl3d
