#pragma once

#include "norl3d/core/feature_words.h"
#include "norl3d/core/platform_desc.h"
#include "norl3d/device/context/p3467/state_packets.h"
#include "norl3d/device/context/p3467/unit_fields.h"
#include "norl3d/device/context/state_shadow.h"

namespace norl3d {

// The hardware words that validation rebuilds itself.
enum class EmitGroup : u32 {
  VERTEX_ELEMENTS = 1u << 0,
  VERTEX_BUFFERS = 1u << 1,
  INDEX_BUFFER = 1u << 2,
  DEPTH_BUFFER = 1u << 3,
  URB_PARTITION = 1u << 4,
  SCISSOR_RECTS = 1u << 8,
  CLIP_VIEWPORTS = 1u << 9,
  POINT_WIDTH_SOURCE = 1u << 10,
  COLOR_CALC = 1u << 11,
  STREAM_OUTPUT_OFFSETS = 1u << 12,
  STATISTICS = 1u << 13,
  ALL = 0x3F1F,
};
using EmitGroups = Flags<EmitGroup>;

// What the state-object manager and the stage binder must place in the heaps again.
enum class PointerGroup : u32 {
  VS_UNIT = 1u << 0,
  VS_KERNEL = 1u << 1,
  VS_SAMPLERS = 1u << 2,
  GS_UNIT = 1u << 3,
  GS_KERNEL = 1u << 4,
  GS_SAMPLERS = 1u << 5,
  CLIP_UNIT = 1u << 6,
  CLIP_KERNEL = 1u << 7,
  CLIP_VIEWPORT = 1u << 8,
  SF_UNIT = 1u << 9,
  SF_KERNEL = 1u << 10,
  SF_VIEWPORT = 1u << 11,
  PS_UNIT = 1u << 12,
  PS_KERNEL = 1u << 13,
  PS_SAMPLERS = 1u << 14,
  COLOR_CALC_UNIT = 1u << 15,
  COLOR_CALC_VIEWPORT = 1u << 16,
  VS_CONSTANTS = 1u << 17,
  GS_CONSTANTS = 1u << 18,
  CLIP_CONSTANTS = 1u << 19,
  SF_CONSTANTS = 1u << 20,
  PS_CONSTANTS = 1u << 21,
  AUX_KERNEL = 1u << 22,
  VS_BINDING_TABLE = 1u << 23,
  GS_BINDING_TABLE = 1u << 24,
  CLIP_BINDING_TABLE = 1u << 25,
  SF_BINDING_TABLE = 1u << 26,
  PS_BINDING_TABLE = 1u << 27,

  UNIT_STATES = (1u << 17) - 1,
  CONSTANTS = 0x1Fu << 17,
  BINDING_TABLES = 0x1Fu << 23,
  IN_GENERAL_HEAP = UNIT_STATES | CONSTANTS | AUX_KERNEL,
  ALL = IN_GENERAL_HEAP | BINDING_TABLES,
};
using PointerGroups = Flags<PointerGroup>;

constexpr PointerGroup bindingTableGroup(HwUnit unit) {
  return static_cast<PointerGroup>(valueOf(PointerGroup::VS_BINDING_TABLE) << valueOf(unit));
}

// Which stages the draw needs.
struct StageActivity {
  bool vertex = false;
  bool geometry = false;
  bool clip = false;
  bool pixelPipeline = false;  // setup and everything behind it: there is a pixel program, or a depth or stencil test
  bool pixelKernel = false;
  bool constants = false;  // some kernel has constants pushed to it

  bool operator==(const StageActivity&) const = default;
};

// The bytes of the URB that each unit owns.
struct UrbRegionSizes {
  u32 vertex = 0;
  u32 geometry = 0;
  u32 clip = 0;
  u32 setup = 0;
  u32 constants = 0;
};

// The setup unit's record of one viewport.
struct SfViewportEntry {
  struct Scissor {
    u16 x0 = 0;
    u16 y0 = 0;
    u16 x1 = 0;
    u16 y1 = 0;
  };

  ViewportTransform transform;
  Scissor scissor;
};
static_assert(sizeof(SfViewportEntry) == 32 && sizeof(GuardBand) == 16 && sizeof(DepthRange) == 8);

// The state shadow of platforms 3, 4, 6 and 7.
// How the alpha test compares, by what the target stores: floats as floats, which the colour calculator compares as
// bytes but for the formats that select its float mode.
enum class AlphaPrecision : u8 { BYTES, FLOATS, FLOATS_BEYOND_UNIT };

struct HwStateShadow final : StateShadow {
  static constexpr u8 ALL_UNITS = (1u << HW_UNIT_COUNT) - 1;
  static constexpr u16 ALL_VIEWPORTS = (1u << MAX_VIEWPORTS) - 1;

  // ---- What is left to do.

  EmitGroups emitGroups = EmitGroup::ALL;
  PointerGroups pointerGroups = PointerGroup::ALL;
  Packets dirtyPackets;
  u32 dirtyVertexBuffers = ALL_VERTEX_STREAMS;  // the entries that Packet::VERTEX_BUFFERS is to carry
  u16 scissorChangeBits = ALL_VIEWPORTS;        // of sfViewportEntries
  u16 viewportChangeBits = ALL_VIEWPORTS;       // of colorCalcViewportEntries
  u8 dirtyUnits = ALL_UNITS;
  bool renderCacheFlushPending = false;  // goes out with the next sequence fence

  void markUnit(HwUnit unit) { dirtyUnits |= static_cast<u8>(1u << valueOf(unit)); }
  bool isUnitDirty(HwUnit unit) const { return (dirtyUnits >> valueOf(unit) & 1) != 0; }

  // ---- Worked out by validation, for the state-object manager and the stage binder.

  StageActivity stageActive;
  PrimitiveClass primitiveClass = PrimitiveClass::POINTS;
  bool pointWidthFromState = true;  // no vertex supplies it
  bool fetchesPrimitiveId = false;  // an element is added for it
  bool chromaKeyKills = false;      // in a sampler that the pixel program uses
  AlphaPrecision alphaTestPrecision = AlphaPrecision::BYTES;
  bool alphaTestClamps = false;  // floats compared held to [0, 1], as the colour calculator holds the colour
  UrbRegionSizes urbRegionSizes;
  u32 gsUrbThreads = 0;
  u32 clipUrbThreads = 0;
  std::array<GuardBand, MAX_VIEWPORTS> clipRects{};  // the guard bands in normalised device coordinates

  // The stage's kernel calls the auxiliary kernel, whose surface must then be in its binding table.
  PerStage<bool> extraSurfaceFlags{};

  // ---- Values that only some of the platforms are given.

  bool depthFollowsDrawingOrigin = false;  // platform 3
  bool pixelStageForced = false;           // platform 7: a depth resolve
  u32 depthResolveMode = 1;

  // ---- The chip's words.

  PacketImages packets{};
  PerUnit<UnitWords> units{};
  std::array<GuardBand, MAX_VIEWPORTS> clipViewportEntries = filledArray<MAX_VIEWPORTS>(GuardBand{0, 0, 0, 0});
  std::array<SfViewportEntry, MAX_VIEWPORTS> sfViewportEntries{};
  std::array<DepthRange, MAX_VIEWPORTS> colorCalcViewportEntries{};
};

// The packets that a platform has.
Packets packetsOf(PlatformId platform);

// Writes the packets and unit words that the chip gets where no setter says otherwise, and marks all of them.
// Packets that hold addresses stay zero on a device that writes none.
void initShadowHardwareImage(HwStateShadow& shadow, PlatformId platform, const FeatureWords& features, bool addressed);

}  // namespace norl3d
