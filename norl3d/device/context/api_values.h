#pragma once

#include <array>

#include "norl3d/core/compare_function.h"
#include "norl3d/core/raster_modes.h"
#include "norl3d/core/shader_enums.h"
#include "norl3d/core/surface_format.h"
#include "norl3d/core/topology.h"
#include "norl3d/mlib/enum_array.h"

// The arguments of the rendering context's setters, the same on every platform.
namespace norl3d {

// Names an object that was entered in a rendering context.
using Handle = u32;
constexpr Handle NO_HANDLE = 0;
constexpr Handle INVALID_HANDLE = ~0u;  // recorded by a bind that failed, and left behind by a destroyed object

constexpr bool isBound(Handle handle) { return handle != NO_HANDLE && handle != INVALID_HANDLE; }

template <typename T>
using PerStage = EnumArray<ShaderStage, T, SHADER_STAGE_COUNT>;

// The room that a state shadow has. A platform's limits may be lower.
constexpr u32 MAX_SAMPLERS = 16;
constexpr u32 MAX_SHADER_VIEWS = 128;
constexpr u32 MAX_CONSTANT_BUFFERS = 16;
constexpr u32 MAX_RENDER_TARGETS = 8;
constexpr u32 MAX_VERTEX_STREAMS = 17;
constexpr u32 MAX_VERTEX_ELEMENTS = 18;
constexpr u32 MAX_AUX_VIEWS = 6;
constexpr u32 MAX_STREAM_OUTPUT_TARGETS = 4;
constexpr u32 MAX_TEX_COORD_SETS = 16;
constexpr u32 MAX_MAPPED_ATTRIBUTES = 32;
constexpr u32 CONSTANTS_PER_BANK = 32;
constexpr u32 INDEXED_COLOR_COUNT = 8;
constexpr u32 STIPPLE_ROW_COUNT = 32;

// As the offset of a stream-output target: go on where the last draw stopped.
constexpr u32 STREAM_OUTPUT_APPEND = ~0u;

enum class StencilOp : u8 {
  KEEP,
  ZERO,
  REPLACE,
  INCREMENT_SATURATE,
  DECREMENT_SATURATE,
  INCREMENT_WRAP,
  DECREMENT_WRAP,
  INVERT,
};

enum class BlendFactor : u8 {
  ZERO,
  ONE,
  SOURCE_COLOR,
  ONE_MINUS_SOURCE_COLOR,
  SOURCE_ALPHA,
  ONE_MINUS_SOURCE_ALPHA,
  DEST_ALPHA,
  ONE_MINUS_DEST_ALPHA,
  DEST_COLOR,
  ONE_MINUS_DEST_COLOR,
  SOURCE_ALPHA_SATURATE,
  CONSTANT_COLOR,
  ONE_MINUS_CONSTANT_COLOR,
  CONSTANT_ALPHA,
  ONE_MINUS_CONSTANT_ALPHA,
  SOURCE1_COLOR,
  ONE_MINUS_SOURCE1_COLOR,
  SOURCE1_ALPHA,
  ONE_MINUS_SOURCE1_ALPHA,
  UNKNOWN,  // what the device layer sends for a factor it has no code for
};

enum class BlendFunction : u8 { ADD, SUBTRACT, REVERSE_SUBTRACT, MINIMUM, MAXIMUM };

// The value is the operation's truth table: bit 2 * source + destination holds the result.
enum class LogicOp : u8 {
  CLEAR,
  NOR,
  AND_INVERTED,
  COPY_INVERTED,
  AND_REVERSE,
  INVERT,
  XOR,
  NAND,
  AND,
  EQUIVALENT,
  NO_OP,
  OR_INVERTED,
  COPY,
  OR_REVERSE,
  OR,
  SET,
};

enum class ColorClampRange : u8 { UNSIGNED_NORMALIZED, SIGNED_NORMALIZED, TARGET_FORMAT };

// Which triangles face front. The device layer also sends 2 and 3, which mean the same as 0 and 1.
enum class Winding : u8 { CLOCKWISE, COUNTER_CLOCKWISE };

enum class PositionSpace : u8 { NORMALIZED, SCREEN };

enum class StepMode : u8 { PER_VERTEX, PER_INSTANCE };

// How far beyond its edge an antialiased line fades out.
enum class AaRegionWidth : u8 { HALF_PIXEL, ONE_PIXEL, TWO_PIXELS, FOUR_PIXELS };

// Where a point sprite's generated coordinates are (0, 0).
enum class SpriteOrigin : u8 { UPPER_LEFT, LOWER_LEFT };

// A setter ignores a value for which its isValid() is false.
constexpr bool isValid(CompareFunction function) { return function <= CompareFunction::GREATER_EQUAL; }
constexpr bool isValid(StencilOp op) { return op <= StencilOp::INVERT; }
constexpr bool isValid(BlendFactor factor) { return factor <= BlendFactor::UNKNOWN; }
constexpr bool isValid(BlendFunction function) { return function <= BlendFunction::MAXIMUM; }
constexpr bool isValid(LogicOp op) { return op <= LogicOp::SET; }
constexpr bool isValid(ColorClampRange range) { return range <= ColorClampRange::TARGET_FORMAT; }
constexpr bool isValid(Winding winding) { return valueOf(winding) <= 3; }
constexpr bool isValid(PositionSpace space) { return space <= PositionSpace::SCREEN; }
constexpr bool isValid(StepMode mode) { return mode <= StepMode::PER_INSTANCE; }
constexpr bool isValid(AaRegionWidth width) { return width <= AaRegionWidth::FOUR_PIXELS; }
constexpr bool isValid(CullMode mode) { return mode <= CullMode::BACK; }
constexpr bool isValid(ShaderStage stage) { return valueOf(stage) < SHADER_STAGE_COUNT; }

constexpr Winding canonical(Winding winding) { return static_cast<Winding>(valueOf(winding) & 1); }

// The code of a valid factor on platforms 3 to 8. Bit 4 takes the factor from one.
constexpr u32 hardwareCode(BlendFactor factor) {
  constexpr u8 CODES[] = {0x11, 0x01, 0x02, 0x12, 0x03, 0x13, 0x04, 0x14, 0x05, 0x15,
                          0x06, 0x07, 0x17, 0x08, 0x18, 0x09, 0x19, 0x0A, 0x1A, 0x00};
  return CODES[valueOf(factor)];
}

// A shader constant, or a colour as red, green, blue and alpha.
using Float4 = std::array<float, 4>;

// Pixels; both bounds belong to the rectangle.
struct PixelRect {
  u32 x0 = 0;
  u32 x1 = 0;
  u32 y0 = 0;
  u32 y1 = 0;
};

// The region inside which primitives need no clipping.
struct GuardBand {
  float x0 = -1.0f;
  float x1 = 1.0f;
  float y0 = -1.0f;
  float y1 = 1.0f;
};

struct DepthRange {
  float nearDepth = 0.0f;
  float farDepth = 0.0f;
};

// Which of the window's rows a target stores first: a window's buffers keep its top row first, and an application's
// framebuffer its lowest. The viewport transform and the window coordinates that a pixel kernel reads follow it.
enum class RowOrder : u32 { TOP_FIRST = 0, LOWEST_FIRST = 1 };

// A box of the target's rows and columns.
struct Viewport {
  i32 x = 0;
  i32 y = 0;
  i32 width = 0;
  i32 height = 0;
  DepthRange depth;
};

// From normalised device coordinates to the target, whose rows are numbered downwards in the order that it stores them.
struct ViewportTransform {
  std::array<float, 3> scale{};
  std::array<float, 3> translate{};

  static constexpr ViewportTransform of(const Viewport& viewport, RowOrder rows) {
    const float halfWidth = static_cast<float>(viewport.width) * 0.5f;
    const float halfHeight = static_cast<float>(viewport.height) * 0.5f;
    const auto [nearDepth, farDepth] = viewport.depth;
    const float scaleY = rows == RowOrder::LOWEST_FIRST ? halfHeight : -halfHeight;
    return {{halfWidth, scaleY, (farDepth - nearDepth) * 0.5f},
            {static_cast<float>(viewport.x) + halfWidth, static_cast<float>(viewport.y) + halfHeight,
             (nearDepth + farDepth) * 0.5f}};
  }
};

struct ColorWriteMask {
  bool red = true;
  bool green = true;
  bool blue = true;
  bool alpha = true;

  constexpr bool any() const { return red || green || blue || alpha; }
  constexpr bool all() const { return red && green && blue && alpha; }
};

// Where one attribute of a vertex is fetched from.
struct VertexElement {
  DeclarationKind usage = DeclarationKind::GENERIC;
  u32 usageIndex = 0;
  SurfaceFormat format = SurfaceFormat::UNKNOWN;
  u32 stream = 0;
  u32 offset = 0;  // bytes from the start of the vertex
  bool enabled = false;

  bool operator==(const VertexElement&) const = default;
};

}  // namespace norl3d
