#pragma once

#include <algorithm>

#include "norl3d/device/context/api_values.h"
#include "opengl/hw4/dev/abi/gl_context.h"

// From the OpenGL layer's indexes to the rendering context's values.
namespace dev {

// An index beyond its table gives the first entry.
template <class Value, std::size_t SIZE, class Index>
constexpr Value lookUp(const Value (&table)[SIZE], Index index) {
  return static_cast<u32>(index) < SIZE ? table[static_cast<u32>(index)] : table[0];
}

constexpr norl3d::CompareFunction convert(CompareIndex index) {
  using enum norl3d::CompareFunction;
  return lookUp({NEVER, LESS, EQUAL, LESS_EQUAL, GREATER, NOT_EQUAL, GREATER_EQUAL, ALWAYS}, index);
}

constexpr norl3d::StencilOp convert(StencilOpIndex index) {
  using enum norl3d::StencilOp;
  return lookUp({ZERO, KEEP, REPLACE, INCREMENT_SATURATE, DECREMENT_SATURATE, INVERT, INCREMENT_WRAP, DECREMENT_WRAP},
                index);
}

constexpr norl3d::BlendFunction convert(BlendEquationIndex index) {
  using enum norl3d::BlendFunction;
  return lookUp({ADD, SUBTRACT, REVERSE_SUBTRACT, MINIMUM, MAXIMUM}, index);
}

// A buffer without alpha reads as opaque.
constexpr norl3d::BlendFactor convert(BlendFactorIndex index, bool hasDestinationAlpha) {
  using enum norl3d::BlendFactor;
  const auto factor = static_cast<norl3d::BlendFactor>(std::min<u32>(norl3d::valueOf(index), norl3d::valueOf(UNKNOWN)));
  if (hasDestinationAlpha) return factor;
  if (factor == DEST_ALPHA) return ONE;
  return factor == ONE_MINUS_DEST_ALPHA || factor == SOURCE_ALPHA_SATURATE ? ZERO : factor;
}

// The OpenGL layer numbers the operations by their truth table too, but from its other end.
constexpr norl3d::LogicOp convertLogicOp(u32 index) {
  using enum norl3d::LogicOp;
  return lookUp({CLEAR, AND, AND_REVERSE, COPY, AND_INVERTED, NO_OP, XOR, OR, NOR, EQUIVALENT, INVERT, OR_REVERSE,
                 COPY_INVERTED, OR_INVERTED, NAND, SET},
                index);
}

constexpr norl3d::FogMode convert(FogModeIndex index) {
  using enum norl3d::FogMode;
  return lookUp({LINEAR, EXPONENTIAL, SQUARED_EXPONENTIAL, NONE}, index);
}

constexpr norl3d::CullMode convert(CullFaceIndex index) {
  using enum norl3d::CullMode;
  return lookUp({FRONT, BACK, BOTH, BOTH}, index);
}

constexpr norl3d::Winding convert(FrontFaceIndex index) {
  return index == FrontFaceIndex::COUNTER_CLOCKWISE ? norl3d::Winding::COUNTER_CLOCKWISE : norl3d::Winding::CLOCKWISE;
}

constexpr norl3d::FillMode convert(PolygonMode mode) {
  using enum norl3d::FillMode;
  return lookUp({POINTS, LINES, SOLID, SOLID}, mode);
}

// The layer's word selects the fragment colour clamp with 1, and leaves colours to each buffer's range with any other.
constexpr bool clampsFragmentColors(const GlContext& gl) { return gl.clampsVertexColor == 1; }

constexpr norl3d::ColorClampRange colorClampRange(const GlContext& gl) {
  return clampsFragmentColors(gl) ? norl3d::ColorClampRange::UNSIGNED_NORMALIZED
                                  : norl3d::ColorClampRange::TARGET_FORMAT;
}

constexpr norl3d::ColorWriteMask colorWriteMask(const u8 (&channels)[4]) {
  return {channels[0] != 0, channels[1] != 0, channels[2] != 0, channels[3] != 0};
}

}  // namespace dev
