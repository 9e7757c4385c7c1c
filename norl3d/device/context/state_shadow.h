#pragma once

#include <cstring>

#include "norl3d/device/context/binding_record.h"

namespace norl3d {

// What has changed in a shadow's ApiState since the last validation.
enum class ApiChange : u64 {
  COLOR_SHADE_MODE = 1ull << 0,
  FOG_SHADE_MODE = 1ull << 1,
  TEX_COORD_SHADE_MODE = 1ull << 2,
  REPLACEMENT_DEPTH = 1ull << 3,
  POINT_SIZE = 1ull << 4,
  CONSTANT_COLOR0 = 1ull << 5,
  CONSTANT_COLOR1 = 1ull << 6,
  REPLACES_DEPTH = 1ull << 7,
  IGNORES_VERTEX_POINT_SIZE = 1ull << 8,
  USES_CONSTANT_COLOR0 = 1ull << 9,
  USES_CONSTANT_COLOR1 = 1ull << 10,
  FOG_COLOR = 1ull << 11,
  FOG_ENABLE = 1ull << 12,
  FOG_MODE = 1ull << 13,
  FOG_SOURCE = 1ull << 14,
  FOG_COEFFICIENTS = 1ull << 15,
  FOG_DENSITY = 1ull << 16,
  ALPHA_REFERENCE = 1ull << 17,
  ALPHA_FUNCTION = 1ull << 18,
  BLEND_FUNCTION = 1ull << 19,
  BLEND_SOURCE_FACTOR = 1ull << 20,
  BLEND_DEST_FACTOR = 1ull << 21,
  BLEND_ALPHA_FUNCTION = 1ull << 22,
  BLEND_ALPHA_SOURCE_FACTOR = 1ull << 23,
  BLEND_ALPHA_DEST_FACTOR = 1ull << 24,
  SEPARATE_ALPHA_BLEND = 1ull << 25,
  COLOR_WRITE_ENABLE = 1ull << 26,
  TWO_SIDED_COLOR = 1ull << 27,
  DEPTH_FUNCTION = 1ull << 28,
  STATISTICS_ENABLE = 1ull << 29,
  STATISTICS_UNITS = 1ull << 30,
  VERTEX_STEPPING = 1ull << 31,

  SCISSOR = 1ull << 32,
  VS_CONSTANTS = 1ull << 33,
  GS_CONSTANTS = 1ull << 34,
  PS_CONSTANTS = 1ull << 35,
  BLEND_FACTOR_COLOR = 1ull << 36,
  INDEXED_COLORS = 1ull << 37,
  TEX_COORD_SETS = 1ull << 38,
  TEX_COORD_WRAP = 1ull << 39,
  SPRITE_COORD_REPLACE = 1ull << 40,
  SPRITE_COORD_ORIGIN = 1ull << 41,
  BLEND_ENABLE = 1ull << 42,
  COLOR_WRITE_MASKS = 1ull << 43,
  FILTER_PARAMETERS = 1ull << 45,
  GUARD_BAND = 1ull << 49,
  CLIP_ENABLES = 1ull << 50,
  POSITION_SPACE = 1ull << 51,
  STENCIL_TEST = 1ull << 52,
  STENCIL_WRITE = 1ull << 53,
  DEPTH_TEST = 1ull << 54,
  DEPTH_WRITE = 1ull << 55,
  ALPHA_TEST = 1ull << 56,
  EARLY_DEPTH_TEST = 1ull << 57,
  LINE_ANTIALIAS = 1ull << 58,
  LINE_STIPPLE = 1ull << 59,
  LINE_WIDTH = 1ull << 60,
  DEPTH_BIAS_ENABLE = 1ull << 61,
  DEPTH_BIAS = 1ull << 62,

  ALL = ~0ull,
};
using ApiChanges = Flags<ApiChange>;

// The groups of pipeline counters.
enum class StatisticsUnit : u32 {
  VERTEX_FETCH = 1u << 0,
  VERTEX_SHADER = 1u << 1,
  GEOMETRY_SHADER = 1u << 2,
  GEOMETRY_OUTPUT = 1u << 3,
  CLIP_AND_SETUP = 1u << 4,
  PIXEL_SHADER = 1u << 5,
  COLOR_CALC = 1u << 6,
  ALL = 0x7F,
};
using StatisticsUnits = Flags<StatisticsUnit>;

// The size of the kernel of the filter that both of a sampler's filters can name.
struct FilterParameters {
  u32 width = 1;
  u32 height = 1;
};

// The values that setters were given, as far as validation, state keys or constant uploads read them later.
struct ApiState {
  struct Fog {
    bool enable = false;
    FogMode mode = FogMode::NONE;
    FogSource source = FogSource::DEPTH;
    Float4 color{};
    std::array<float, 2> linearCoefficients{};  // the factor is [0] - z * [1]
    float density = 0.0f;
  };
  struct Blend {
    BlendFunction function = BlendFunction::ADD;
    BlendFactor source = BlendFactor::ONE;
    BlendFactor dest = BlendFactor::ZERO;
  };
  struct Stepping {
    StepMode mode = StepMode::PER_VERTEX;
    u32 rate = 0;
  };

  PerStage<std::array<Float4, CONSTANTS_PER_BANK>> constants{};
  std::array<Stepping, MAX_VERTEX_STREAMS> vertexStepping{};

  bool replacesDepth = false;           // setVertexTransformFlag
  float replacementDepth = 0.0f;        // setStateFloatA
  bool ignoresVertexPointSize = false;  // setVertexBypassFlag
  float pointSize = 0.0f;

  PositionSpace positionSpace = PositionSpace::SCREEN;
  bool guardBandEnable = false;
  bool viewportXyClipEnable = false;
  bool viewportZClipEnable = false;
  std::array<GuardBand, MAX_VIEWPORTS> guardBandRects{};
  std::array<Viewport, MAX_VIEWPORTS> viewportRects{};
  RowOrder targetRows = RowOrder::TOP_FIRST;  // for the viewports and the window coordinates of a pixel kernel
  bool scissorEnable = false;
  std::array<PixelRect, MAX_VIEWPORTS> scissorBoxes{};

  float lineWidth = 0.0f;
  bool lineAntialiasEnable = false;
  bool lineStippleEnable = false;
  bool depthBiasEnable = false;
  float depthBiasConstant = 0.0f;
  float depthBiasScale = 0.0f;
  float depthBiasClamp = 0.0f;

  InterpolationMode colorShadeMode = InterpolationMode::NONE;
  InterpolationMode fogShadeMode = InterpolationMode::PERSPECTIVE;  // setAuxShadeMode
  InterpolationMode texCoordShadeMode = InterpolationMode::NONE;
  bool twoSidedColor = false;                                                   // setStateFlagF
  std::array<bool, 2> usesConstantColor{};                                      // setStateFlagC and D
  std::array<Float4, 2> constantColors = filledArray<2>(filledArray<4>(1.0f));  // setStateColorA and B
  Float4 blendFactorColor{};                                                    // setStateColorC
  std::array<Float4, INDEXED_COLOR_COUNT> indexedColors{};

  std::array<u32, MAX_TEX_COORD_SETS> unitCoordSets = identityMap<MAX_TEX_COORD_SETS>();
  std::array<u8, MAX_TEX_COORD_SETS> texCoordWrap{};  // one bit each for x, y and z
  std::array<bool, MAX_TEX_COORD_SETS> spriteCoordReplace{};
  std::array<SpriteOrigin, MAX_TEX_COORD_SETS> spriteCoordOrigin{};
  FilterParameters filterParameters;

  Fog fog;

  bool alphaTestEnable = false;
  CompareFunction alphaFunction = CompareFunction::ALWAYS;
  float alphaReference = 0.0f;
  bool stencilTestEnable = false;
  bool stencilWriteEnable = false;
  bool depthTestEnable = false;
  bool depthWriteEnable = false;
  bool earlyDepthTestEnable = false;
  CompareFunction depthFunction = CompareFunction::ALWAYS;

  std::array<bool, MAX_RENDER_TARGETS> blendEnables{};
  bool separateAlphaBlend = false;
  Blend colorBlend;
  Blend alphaBlend;
  bool colorWriteEnable = true;
  std::array<ColorWriteMask, MAX_RENDER_TARGETS> colorWriteMasks{};

  bool statisticsEnable = false;
  StatisticsUnits statisticsUnitMask = StatisticsUnit::ALL;

  StatisticsUnits countedUnits() const { return statisticsEnable ? statisticsUnitMask : StatisticsUnits{}; }
};

// All that a context knows about the next draw. Each family of platforms derives its own, adding the chip's words.
struct StateShadow : BindingRecord, Tracked {
  StateShadow() = default;
  virtual ~StateShadow() = default;

  ApiState api;
  ApiChanges apiChanges;

 protected:
  StateShadow(const StateShadow&) = default;
  StateShadow& operator=(const StateShadow&) = default;
};

// Floats count by their bits: the chip can tell -0 from 0, and a NaN that is sent again is no change.
// A record with padding must have an operator== of its own.
template <typename T>
[[nodiscard]] inline bool sameValue(const T& a, const T& b) {
  if constexpr (requires { a.operator==(b); }) {
    return a == b;
  } else {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }
}

// Stores `value` and tells whether that changed anything.
template <typename T>
inline bool update(T& stored, const std::type_identity_t<T>& value) {
  if (sameValue(stored, value)) return false;
  stored = value;
  return true;
}

}  // namespace norl3d
