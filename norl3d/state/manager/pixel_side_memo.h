#pragma once

#include <array>

#include "norl3d/core/kernel_keys.h"
#include "norl3d/device/context/binding_record.h"
#include "norl3d/device/context/state_shadow.h"
#include "norl3d/state/cache/state_cache.h"

namespace norl3d {

// The changes after which the setup and clip kernels must be looked up again.
constexpr ApiChanges SHADE_MODES{ApiChange::COLOR_SHADE_MODE, ApiChange::FOG_SHADE_MODE,
                                 ApiChange::TEX_COORD_SHADE_MODE};
constexpr ApiChanges SETUP_KERNEL_KEY =
    SHADE_MODES | ApiChanges{ApiChange::USES_CONSTANT_COLOR0, ApiChange::USES_CONSTANT_COLOR1,
                             ApiChange::TWO_SIDED_COLOR,      ApiChange::TEX_COORD_SETS,
                             ApiChange::TEX_COORD_WRAP,       ApiChange::SPRITE_COORD_REPLACE,
                             ApiChange::SPRITE_COORD_ORIGIN};
constexpr ApiChanges CLIP_KERNEL_KEY =
    SHADE_MODES | ApiChanges{ApiChange::CLIP_ENABLES, ApiChange::POSITION_SPACE, ApiChange::DEPTH_BIAS_ENABLE,
                             ApiChange::TEX_COORD_SETS};
// Besides the pixel program, those keys read the program or elements before them, the primitive and its facing.
constexpr BindingChanges VERTEX_SIDE_OF_KEYS{
    BindingChange::VERTEX_SHADER,      BindingChange::GEOMETRY_SHADER, BindingChange::VERTEX_ELEMENTS,
    BindingChange::TOPOLOGY,           BindingChange::FRONT_FILL_MODE, BindingChange::BACK_FILL_MODE,
    BindingChange::FRONT_FACE_WINDING, BindingChange::CULL_MODE,       BindingChange::ATTRIBUTE_MAP};

// What a setup or clip key takes from the pixel side of the draw.
struct PixelSide {
  Handle pixelShader = NO_HANDLE;
  Topology topology = Topology::POINT_LIST;
  // From the pixel kernel's key; the clip key reads none of these.
  bool fogInputEnable = false;
  u8 fogInputIndex = 0;
  BarycentricSetup barycentricSetup = BarycentricSetup::NONE;

  bool operator==(const PixelSide&) const = default;
};

// Draws often go back and forth between pixel programs while the rest of the state stays. For as long as it stays, a
// long kernel key is a function of the pixel side, and the kernels found for the last two are found again without
// building the key.
template <typename Key>
class PixelSideMemo {
 public:
  // The id of the kernel that went with the side, if its state is still the one with the key that was built then.
  template <typename Cache>
  u32 find(const Cache& cache, const PixelSide& side) const {
    for (const Entry& entry : entries_) {
      if (entry.id == 0 || !(entry.side == side)) continue;
      const auto* state = cache.getAt(entry.id);
      return state && StateKeyTraits<Key>::equal(state->key(), entry.key) ? entry.id : 0;
    }
    return 0;
  }
  void remember(const PixelSide& side, const Key& key, u32 id) {
    entries_[1] = entries_[0];
    entries_[0] = {side, key, id};
  }
  void forget() { entries_ = {}; }

 private:
  struct Entry {
    PixelSide side;
    Key key{};
    u32 id = 0;
  };

  std::array<Entry, 2> entries_{};
};

}  // namespace norl3d
