#pragma once

#include <array>

#include "norl3d/core/feature_words.h"
#include "norl3d/core/kernel_limits.h"
#include "norl3d/core/platform_desc.h"
#include "platform/types.h"

namespace norl3d {

// Both ends belong to the range. NaN lies in none.
template <typename T>
struct Range {
  T min{};
  T max{};

  constexpr bool contains(T value) const { return value >= min && value <= max; }
  constexpr T clamp(T value) const { return value < min ? min : value > max ? max : value; }
};

// As many of a unit's threads as share a budget of scratch space, each with its own part, but never fewer than the
// unit runs. A thread that needs more than the whole budget runs alone.
constexpr u32 threadsWithinScratchBudget(Range<u32> threads, u32 budget, u32 bytesPerThread) {
  return bytesPerThread == 0 ? threads.max : threads.clamp(budget / bytesPerThread);
}

struct Extent3 {
  u32 width = 0;
  u32 height = 0;
  u32 depth = 0;  // slices, for the kinds that are arrays
};

// What every platform tells the OpenGL device layer about itself. The defaults are platform 3's, and [n] is the word
// of the platform 3-7 record.
struct CapabilitySummary {
  bool vertexPrograms = true;
  bool geometryPrograms = true;
  bool pixelPrograms = true;
  bool fixedFunctionPipeline = true;
  bool flowControl = true;
  bool predication = true;
  u32 programProfile = 1;  // the highest that a bound program may declare

  u32 maxConstantBuffers = 16;  // per stage
  u32 maxConstantBufferVectors = 1024;
  u32 constantsPerBank = 32;

  u32 chromaKeyCount = 4;               // [0]
  u32 paletteEntryCount = 16;           // [1]
  u32 stippleRowCount = 32;             // [2]
  u32 maxRenderTargets = 8;             // [3] platforms 2 and 8 also bound their scissor rectangles by it
  u32 maxSamplers = 16;                 // [4] per stage
  u32 maxBindingTableEntries = 256;     // [5] also the shader views per stage
  u32 maxVertexStreams = 17;            // [6]
  u32 maxVertexElements = 18;           // [7]
  u32 maxStreamOutputTargets = 4;       // [8]
  u32 maxViewports = 16;                // [9]
  u32 maxDitherOffset = 3;              // [10]
  u32 maxLineStippleRepeat = 256;       // [11]
  u32 maxStippleOffset = 31;            // [12]
  u32 maxAnisotropy = 16;               // [13]
  Extent3 maxSurface{8192, 0, 512};     // [14-16] one-dimensional
  Extent3 maxTexture{8192, 8192, 512};  // [17-19] also the largest drawing and scissor rectangle
  Extent3 maxVolume{2048, 2048, 2048};  // [20-22]
  Extent3 maxCube{8192, 8192, 0};       // [23-25]
  u32 maxBufferElements = 0x3FFFFFF;    // [27]
  u32 maxClipPlanes = 8;
  Range<i32> drawingOriginX{-8192, 8191};    // [31-32]
  Range<i32> drawingOriginY{-8192, 8191};    // [33-34]
  float maxGuardBandExtent = 8192.0f;        // [35]
  Range<float> lineWidth{0.0f, 7.5f};        // [36-37]
  Range<float> pointSize{0.125f, 255.875f};  // [38-39]
  Range<float> lodBias{-16.0f, 15.999999f};  // [42-43]
};

// Everything that setters, emitters and state objects need to know of a chip. A platform reads only its own fields.
struct DeviceLimits : CapabilitySummary {
  u32 maxBaseLevel = 13;                 // [26]
  u32 maxVertexPitch = 2048;             // [30] also the largest element offset
  Range<float> lod{0.0f, 13.0f};         // [40-41]
  Range<u32> filterWidth{1, 7};          // [44-45]
  Range<u32> filterHeight{1, 7};         // [46-47]
  Range<i32> depthOffsetX{-8192, 8191};  // [48-49]
  Range<i32> depthOffsetY{-8192, 8191};  // [50-51]
  u32 psKernelPointerCount = 1;          // [53]
  u32 maxDispatchStartRegister = 15;     // [95]

  Range<u32> vsThreads{1, 16};             // [54-55]
  Range<u32> gsThreads{1, 2};              // [56-57]
  Range<u32> gsStreamOutputThreads{1, 1};  // [58-59]
  Range<u32> clipThreads{1, 2};            // [60-61]
  Range<u32> sfThreads{1, 24};             // [62-63] the maximum is also the dword count of a counter buffer
  Range<u32> psThreads{1, 32};             // [64-65]

  // Bytes that the threads of one stage may take for scratch space together.
  u32 vsScratchBudget = 0x100000;
  u32 gsScratchBudget = 0x100000;
  u32 psScratchBudget = 0x100000;

  Range<u32> urbReadOffset{0, 63};    // [66-67]
  Range<u32> constReadLength{0, 63};  // [68-69]
  Range<u32> urbReadLength{1, 63};    // [70-71]
  Range<u32> psUrbReadLength{1, 63};  // [72-73]

  // The VS unit accepts these entry counts only.
  std::array<u32, 11> vsUrbEntryCounts{8, 12, 16, 32, 32, 32, 32, 32, 32, 32, 32};  // [52, 76-86]
  Range<u32> constantUrbEntries{0, 4};                                              // [74-75]
  Range<u32> gsUrbEntries{1, 32};                                                   // [87-88]
  Range<u32> clipUrbEntries{1, 32};                                                 // [89-90]
  Range<u32> sfUrbEntries{1, 64};                                                   // [91-92]
  u32 sfUrbEntriesNeeded = 2;                                                       // [110]
  u32 sfUrbEntriesPreferred = 48;                                                   // [111]

  // Entry sizes count urbSizeUnit bytes; the URB is divided among the units in rows.
  Range<u32> constantUrbEntrySize{2, 64};  // [96-97]
  Range<u32> vsUrbEntrySize{2, 64};        // [98-99]
  Range<u32> gsUrbEntrySize{2, 64};        // [100-101]
  Range<u32> clipUrbEntrySize{2, 64};      // [102-103]
  Range<u32> sfUrbEntrySize{2, 64};        // [104-105]
  u32 urbSizeUnit = 32;
  u32 urbRowBytes = 64;  // [106]
  u32 urbBytes = 16384;  // [108]

  u32 kernelPaddingUnit = 64;
  u32 kernelAlignment = 64;                // [115]
  u32 vsStateAlignment = 32;               // [116]
  u32 gsStateAlignment = 32;               // [117]
  u32 clipStateAlignment = 32;             // [118]
  u32 sfStateAlignment = 32;               // [119]
  u32 psStateAlignment = 32;               // [120]
  u32 colorCalcStateAlignment = 64;        // [121]
  u32 surfaceStateAlignment = 32;          // [122]
  u32 bindingTableAlignment = 32;          // [123]
  u32 samplerPointerGranularity = 32;      // [124]
  u32 viewportPointerGranularity = 32;     // [125]
  u32 scratchGranularity = 1024;           // [126]
  u32 borderColorPointerGranularity = 32;  // [127]
  u32 stateBaseGranularity = 4096;         // [128-129]
  u32 constantBufferAlignment = 64;        // [130]
  u32 auxKernelPointerGranularity = 16;    // [131]
  u32 maxUrbHandle = 0;                    // [132] platform 7

  KernelLimits kernel;  // [133-172]

  // Platform 8 only.
  struct P8 {
    u32 pushConstantBuffers = 4;
    Range<u32> pushConstantLength{0, 32};
    u32 pushConstantAlignment = 32;
    u32 blendStateAlignment = 64;
    u32 depthStencilAlignment = 64;
    u32 scissorAlignment = 32;
    u32 attributeEntries = 16;
    u32 maxSourceAttribute = 32;
    Range<u32> outputAttributes{0, 32};
    Range<u32> sfUrbReadLength{1, 16};
    Range<u32> urbEntries{4, 256};
    Range<u32> urbEntrySize{1, 5};
  } p8;

  // Platform 2 only; the numbers are the words of its own record.
  struct P2 {
    u32 texCoordSets = 8;               // [44]
    u32 fragmentConstants = 32;         // [47]
    u32 preservedTemporaries = 16;      // [48]
    u32 unpreservedTemporaries = 3;     // [49]
    u32 maxFragmentInstructions = 122;  // [50]
  } p2;
};

inline constexpr DeviceLimits DEVICE_LIMITS_P2 = [] {
  DeviceLimits limits;
  limits.vertexPrograms = limits.geometryPrograms = limits.flowControl = limits.predication = false;
  limits.programProfile = 0;
  limits.maxConstantBuffers = limits.maxConstantBufferVectors = 0;
  limits.maxRenderTargets = 1;
  limits.maxBindingTableEntries = 16;
  limits.maxVertexStreams = 1;
  limits.maxVertexElements = 14;
  limits.maxStreamOutputTargets = 0;
  limits.maxViewports = 1;
  limits.maxLineStippleRepeat = limits.maxStippleOffset = 0;
  limits.maxAnisotropy = 4;
  limits.maxSurface = {};
  limits.maxTexture = limits.maxCube = {2047, 2047, 0};
  limits.maxVolume = {2047, 2047, 255};
  limits.maxBufferElements = 0xFC0000;
  limits.maxClipPlanes = 0;
  limits.drawingOriginX = limits.drawingOriginY = {-2048, 2047};
  limits.maxGuardBandExtent = 0.0f;
  limits.pointSize = {1.0f, 256.0f};
  limits.lodBias = {-16.0f, 15.9375f};
  limits.maxBaseLevel = 11;
  limits.maxVertexPitch = 252;
  limits.lod = {0.0f, 11.0f};
  return limits;
}();

inline constexpr DeviceLimits DEVICE_LIMITS_P3 = [] {
  DeviceLimits limits;
  limits.depthOffsetX = limits.depthOffsetY = {0, 0};
  return limits;
}();

inline constexpr DeviceLimits DEVICE_LIMITS_P4 = [] {
  DeviceLimits limits;
  limits.psThreads.max = 40;
  limits.kernel = KERNEL_LIMITS_P4;
  return limits;
}();

inline constexpr DeviceLimits DEVICE_LIMITS_P6 = [] {
  DeviceLimits limits;
  limits.vsThreads.max = 32;
  limits.psThreads.max = 50;
  limits.vsUrbEntryCounts = {8, 12, 16, 32, 64, 64, 64, 64, 64, 64, 64};
  limits.urbBytes = 24576;
  limits.kernel = KERNEL_LIMITS_P6;
  return limits;
}();

inline constexpr DeviceLimits DEVICE_LIMITS_P7 = [] {
  DeviceLimits limits;
  limits.maxGuardBandExtent = 16384.0f;
  limits.psKernelPointerCount = 4;
  limits.vsThreads.max = limits.psThreads.max = 72;
  limits.gsThreads.max = limits.gsStreamOutputThreads.max = 32;
  limits.clipThreads.max = 16;
  limits.sfThreads.max = 48;
  limits.psUrbReadLength.max = 65;
  limits.vsUrbEntryCounts = {8, 12, 16, 32, 64, 96, 128, 168, 192, 224, 256};
  limits.gsUrbEntries.min = limits.clipUrbEntries.min = 0;
  limits.sfUrbEntries.max = limits.sfUrbEntrySize.max = 128;
  limits.sfUrbEntriesNeeded = 48;
  limits.sfUrbEntriesPreferred = 96;
  limits.urbBytes = 65536;
  limits.maxUrbHandle = 1023;
  limits.kernel = KERNEL_LIMITS_P7;
  return limits;
}();

inline constexpr DeviceLimits DEVICE_LIMITS_P8 = [] {
  DeviceLimits limits;
  limits.programProfile = 2;
  limits.paletteEntryCount = 256;
  limits.maxVertexElements = 34;
  limits.maxStreamOutputTargets = 0;
  limits.maxGuardBandExtent = 32768.0f;
  limits.lineWidth.max = 7.9921875f;
  limits.lodBias.max = 16.0f;
  limits.psKernelPointerCount = 3;
  limits.maxDispatchStartRegister = 31;
  limits.vsThreads.max = 60;
  limits.gsThreads.max = 32;
  limits.psThreads.max = 95;
  limits.urbRowBytes = 128;
  limits.urbBytes = 32768;
  limits.kernel = KERNEL_LIMITS_P8;
  return limits;
}();

// The platform's limits, less what the adapter's revision cannot do.
DeviceLimits deviceLimitsFor(PlatformId platform, const FeatureWords& features);

}  // namespace norl3d
