/*
 * Turns the state ids in a key into packets that hold heap offsets. Each init links its uses,
 * registers them with setUses and ends in rebuild. There the offsets go through the context's
 * setters into the shadow, and the finished packet is copied back as the record.
 */
#include "norl3d/state/objects/pointer_states.h"

#include "norl3d/state/manager/state_caches.h"

namespace norl3d {

PipelinedPointersState::PipelinedPointersState(StateObjectManagerP3467& manager, const Key& key)
    : KeyedState(manager.heapAllocator(), key), manager_(manager) {}

Status PipelinedPointersState::init() {
  // Only these two ids are checked here; a 0 for another unit goes on to link.
  if (key()[HwUnit::VS] == 0 || key()[HwUnit::COLOR_CALC] == 0) return STATUS_INVALID;
  for (u32 unit = 0; unit < HW_UNIT_COUNT; ++unit)
    RETURN_IF_FAILED(units_[unit].link(manager_.caches().units[unit], key()[unit]));
  setUses(units_);
  return rebuild();
}

Status PipelinedPointersState::rebuild() {
  RenderContextP3467& context = manager_.context();
  for (u32 unit = 0; unit < HW_UNIT_COUNT; ++unit)
    context.setStatePointer(static_cast<HwUnit>(unit), units_[unit].heapOffset());
  // Copied after the loop, because one packet holds the pointers of all units.
  record_ = context.shadow().packets.pipelinedPointers;
  return STATUS_OK;
}

AuxKernelPointer::AuxKernelPointer(StateObjectManagerP3467& manager, u32 kernelStateId)
    : KeyedState(manager.heapAllocator(), kernelStateId), manager_(manager) {}

Status AuxKernelPointer::init() {
  RETURN_IF_FAILED(kernel_.link(manager_.caches().auxKernels, key()));
  setUses({&kernel_, 1});
  return rebuild();
}

Status AuxKernelPointer::rebuild() {
  manager_.context().setAuxKernelPointer(kernel_.heapOffset());
  record_ = manager_.context().shadow().packets.systemInstruction;
  return STATUS_OK;
}

}  // namespace norl3d
