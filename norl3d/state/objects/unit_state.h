#pragma once

#include <optional>

#include "norl3d/core/shader_enums.h"
#include "norl3d/device/context/p3467/unit_fields.h"
#include "norl3d/mlib/flags.h"
#include "norl3d/state/cache/heap_state_object.h"

namespace norl3d {

class StateObjectManagerP3467;

// The units before the colour calculator run kernels.
constexpr u32 KERNEL_UNIT_COUNT = 5;
constexpr std::array<HwUnit, KERNEL_UNIT_COUNT> KERNEL_UNITS{HwUnit::VS, HwUnit::GS, HwUnit::CLIP, HwUnit::SF,
                                                             HwUnit::PS};

template <typename T>
using PerKernelUnit = EnumArray<HwUnit, T, KERNEL_UNIT_COUNT>;

// The stage of the application's programs that a unit runs, if any.
constexpr std::optional<ShaderStage> shaderStageOf(HwUnit unit) {
  if (unit == HwUnit::VS) return ShaderStage::VERTEX;
  if (unit == HwUnit::GS) return ShaderStage::GEOMETRY;
  if (unit == HwUnit::PS) return ShaderStage::FRAGMENT;
  return std::nullopt;
}

enum class UnitOption : u16 {
  STATISTICS = 1 << 0,  // the vertex and geometry units have theirs set by the context
  GS_RENDERS = 1 << 1,
  CLIP_COUNTS_GS_OUTPUT = 1 << 2,
  CLIP_EVERYTHING = 1 << 3,
  SF_FIXED_POINTS = 1 << 4,  // untransformed, unscissored points of one size
  PS_KILLS_PIXELS = 1 << 5,
  PS_DISPATCHES = 1 << 6,
  PS_RESOLVES_DEPTH = 1 << 7,
};

// All that a unit's record depends on. What a unit does not read stays 0.
struct UnitKey {
  u32 kernelStateId = 0;
  u32 tableId = 0;  // a sampler array for the vertex, geometry and pixel units; a viewport array for the others
  u32 scratchSpaceId = 0;
  u32 threadCount = 0;
  u32 constReadOffset = 0;
  u32 constReadLength = 0;
  u32 urbBytes = 0;
  u32 noKernelEntryBytes = 0;  // of a vertex that passes a disabled vertex unit
  Flags<UnitOption> options;
  HwUnit unit{};
  u8 depthResolveMode = 0;
  UnitWords otherBits{};  // those that the context's setters wrote
};

// The record of one fixed-function unit. It is put together in the shadow, where the setters have left their fields,
// and so can be built only while the shadow agrees with the key.
class UnitState final : public KeyedState<UnitKey> {
 public:
  UnitState(StateObjectManagerP3467& manager, const Key& key);
  Status init();

  const UnitWords& record() const { return record_; }

 private:
  enum Use { KERNEL, SCRATCH, TABLE, USE_COUNT };

  Status rebuild() override;

  StateObjectManagerP3467& manager_;
  std::array<StateRef, USE_COUNT> uses_;
  UnitWords record_{};
};

}  // namespace norl3d
