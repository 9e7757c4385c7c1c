#pragma once

#include <array>

#include "norl3d/core/platform_desc.h"
#include "platform/types.h"

namespace norl3d {

// What a kernel may use of one execution unit. The defaults are platform 3's; [n] is the word of the chip's record.
struct KernelLimits {
  u32 maxClipDistances = 8;           // [0]
  u32 registersPerUnit = 256;         // [1] shared by the unit's threads
  u32 maxGrfRegisters = 128;          // [2]
  u32 grfBlockSize = 16;              // [3] register counts are programmed in these steps
  u32 maxMessageRegisters = 16;       // [4]
  u32 setupRowsPerAttributePair = 4;  // [5]
  u32 executionUnits = 8;             // [6]
  u32 executionUnitSlots = 8;         // [7] unit numbers in use, gaps included
  u32 threadsPerUnit = 4;             // [8]
  u32 areaOffsetRegister = 0;         // [9] where a thread finds the offset of its save area
  u32 areaOffsetDword = 4;            // [10]
  u32 registerBytes = 32;             // [11]

  // A mode setup asks the auxiliary kernel to save or restore the flow-control stacks.
  u32 modeExceptionBit = 0x20000000;  // [17] goes to cr0.1; the bits below go to r0.7
  u32 nestingUnit = 14;               // [18] if levels that the chip's stack holds; half as many loops
  u32 modeSave = 0;                   // [20]
  u32 modeRestore = 0x01000000;       // [21]
  u32 modeIfStack = 0x02000000;       // [22]
  u32 modeLoopStack = 0x04000000;     // [23]
  u32 modeOneLevel = 0x08000000;      // [24]

  u32 jumpScale = 1;                // [25] jump distance of one instruction
  i32 jumpMin = -32768;             // [26]
  i32 jumpMax = 32767;              // [27]
  u32 scratchSizeMin = 1024;        // [28]
  u32 scratchSizeMax = 0x200000;    // [29]
  u32 kernelStartAlignment = 64;    // [31]
  bool extraSetupRow = false;       // [32] bit 0: one more URB row per setup entry, for the interpolation class
  bool finishesNativeCode = false;  // [32] bit 1

  std::array<u32, 3> directConstantBlockSizes{2, 4, 8};  // [33-36]
  std::array<u32, 2> indexedConstantBlockSizes{1, 4};    // [37-39]

  constexpr u32 registersPerThread() const { return registersPerUnit / threadsPerUnit; }
  constexpr u32 threadSlots() const { return executionUnitSlots * threadsPerUnit; }
};

inline constexpr KernelLimits KERNEL_LIMITS_P3{};

inline constexpr KernelLimits KERNEL_LIMITS_P4{
    .setupRowsPerAttributePair = 3, .executionUnits = 10, .executionUnitSlots = 12};

inline constexpr KernelLimits KERNEL_LIMITS_P6{.registersPerUnit = 320,
                                               .setupRowsPerAttributePair = 3,
                                               .executionUnits = 10,
                                               .executionUnitSlots = 12,
                                               .threadsPerUnit = 5,
                                               .extraSetupRow = true,
                                               .finishesNativeCode = true};

inline constexpr KernelLimits KERNEL_LIMITS_P7{.registersPerUnit = 480,
                                               .setupRowsPerAttributePair = 3,
                                               .executionUnits = 12,
                                               .executionUnitSlots = 12,
                                               .threadsPerUnit = 6,
                                               .jumpScale = 2,
                                               .extraSetupRow = true,
                                               .finishesNativeCode = true};

inline constexpr KernelLimits KERNEL_LIMITS_P8 = KERNEL_LIMITS_P7;

// The limits of a platform that runs kernels; platform 2 has no execution units.
constexpr const KernelLimits& kernelLimitsFor(PlatformId platform) {
  switch (platform) {
    case PlatformId::P4: return KERNEL_LIMITS_P4;
    case PlatformId::P6: return KERNEL_LIMITS_P6;
    case PlatformId::P7: return KERNEL_LIMITS_P7;
    case PlatformId::P8: return KERNEL_LIMITS_P8;
    default: return KERNEL_LIMITS_P3;
  }
}

}  // namespace norl3d
