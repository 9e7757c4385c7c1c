#pragma once

#include "norl3d/device/context/p3467/state_packets.h"
#include "norl3d/device/context/p3467/unit_fields.h"
#include "norl3d/state/cache/heap_state_object.h"

// The states whose records are packets. They take no heap space, and follow the states that they point at.
namespace norl3d {

class StateObjectManagerP3467;

// The root of one draw's states; the key is the ids of its six unit states. The manager evicts whole draws through it.
class PipelinedPointersState final : public KeyedState<PerUnit<u32>> {
 public:
  PipelinedPointersState(StateObjectManagerP3467& manager, const Key& key);
  Status init();

  const PipelinedPointers& record() const { return record_; }

 private:
  Status rebuild() override;

  StateObjectManagerP3467& manager_;
  std::array<StateRef, HW_UNIT_COUNT> units_;
  PipelinedPointers record_{};
};

// The key is the id of an AuxKernelState.
class AuxKernelPointer final : public KeyedState<u32> {
 public:
  AuxKernelPointer(StateObjectManagerP3467& manager, u32 kernelStateId);
  Status init();

  const PacketWords<2>& record() const { return record_; }

 private:
  Status rebuild() override;

  StateObjectManagerP3467& manager_;
  StateRef kernel_;
  PacketWords<2> record_{};
};

}  // namespace norl3d
