#pragma once

#include "platform/types.h"

namespace norl3d {

// What the register allocator may use, in IL registers.
struct RegisterBudget {
  u32 maxRegisters = 0;
  u32 registerStep = 0;  // a kernel's register count grows in these steps
  u32 flagRegisters = 2;
  bool spillAllowed = true;  // of general registers: flags are spilled in any case
};

// What it has used.
struct RegisterUsage {
  u32 registersUsed = 0;
  u32 flagRegistersUsed = 0;
  // The program did not fit in `maxRegisters`. It stays set when spilling has then made it fit.
  bool noCode = false;
};

}  // namespace norl3d
