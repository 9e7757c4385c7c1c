#pragma once

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/state_shadow.h"
#include "norl3d/state/objects/state_array.h"

namespace norl3d {

class RenderContextP3467;
class StateObjectManagerP3467;

// A border colour in the platform's encodings. The key is the bits of its four floats.
class SamplerBorderColor final : public KeyedState<std::array<u32, 4>> {
 public:
  SamplerBorderColor(StateObjectManagerP3467& manager, const Key& key);

 private:
  std::array<u8, sizeof(WideBorderColor)> block_{};
};

struct SamplerStateKey {
  Handle sampler = NO_HANDLE;
  u32 borderColorId = 0;
  u32 samplesCube = 0;
  FilterParameters filter;  // matters only to the box filter
};

// One entry of a sampler table. It reaches the heap as part of a SamplerStateArray.
class SamplerState final : public KeyedState<SamplerStateKey> {
 public:
  using Record = std::array<u32, 4>;
  static constexpr auto ARRAY_ALIGNMENT = &DeviceLimits::samplerPointerGranularity;

  SamplerState(StateObjectManagerP3467& manager, const Key& key);
  Status init();

  const Record& record() const { return record_; }

 private:
  Status rebuild() override;

  StateObjectManagerP3467& manager_;
  StateRef borderColor_;
  Record record_{};
};

using SamplerStateArray = StateArray<SamplerState>;

}  // namespace norl3d
