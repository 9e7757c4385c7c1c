#pragma once

#include <array>

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

// Where each source register of a sending instruction lies in its message, so that the instruction that computes the
// value can write it there itself. Places are counted in IL registers ("units").
struct PayloadSlotMap {
  static constexpr u8 NO_UNIT = 0xFF;

  struct Slot {
    u8 unit;        // counted from the first unit after the header, or NO_UNIT
    bool saturate;  // the message takes the value clamped
  };

  // Describe the next entry of the source list. Entries after the last one described have no place.
  void add(u32 unit, bool saturate = false) {
    if (count < slots.size()) slots[count++] = {static_cast<u8>(unit), saturate};
  }
  void skip() { add(NO_UNIT); }

  bool forwardable = false;
  u32 headerUnits = 0;
  u32 count = 0;
  std::array<Slot, IlInstruction::EMBEDDED_BIT_COUNT> slots;
};

}  // namespace norl3d
