/*
 * Works out a triangle's depth offset from its window positions, and adds such an offset to a
 * depth. The run and the indexed entry split primitives into triangles, and each triangle writes
 * one offset to all three of its vertices. Where triangles share a vertex, the last one handled
 * leaves its value there.
 */
#include "opengl/hw4/dev/draw/polygon_offset.h"

#include <cmath>
#include <limits>

namespace dev {
namespace {

float depthOffsetOf(const GlContext& gl, const float* p0, const float* p1, const float* p2) {
  const float dx1 = p1[0] - p0[0], dy1 = p1[1] - p0[1], dz1 = p1[2] - p0[2];
  const float dx2 = p2[0] - p0[0], dy2 = p2[1] - p0[1], dz2 = p2[2] - p0[2];
  const float area = dy2 * dx1 - dx2 * dy1;
  // Seen edge-on, the slope is infinite and the offset takes the whole depth range.
  if (area == 0.0f) return gl.polygonOffsetFactor > 0.0f ? 1.0f : -1.0f;

  // The corners (0, 0, 0), (4, 0, 0.2) and (0, 4, 0.4) give an area of 16 and slopes of 0.05 and
  // 0.1, of which the steeper counts.
  const float slopeX = std::fabs((dz1 * dy2 - dz2 * dy1) / area);
  const float slopeY = std::fabs((dz1 * dx2 - dz2 * dx1) / area);
  return std::max(slopeX, slopeY) * gl.polygonOffsetFactor + gl.polygonOffsetUnits * gl.depthResolution;
}

void devComputeTriangleDepthOffset(const GlContext& gl, u32 a, u32 b, u32 c) {
  const VertexArrayRecord& positions = gl.arrays.position;
  const float offset = depthOffsetOf(gl, positions.element(a), positions.element(b), positions.element(c));
  for (u32 vertex : {a, b, c}) *gl.arrays.depthOffset.element(vertex) = offset;
}

}  // namespace

void devComputeDepthOffsets(const GlContext& gl, PrimitiveMode mode, u32 first, u32 count) {
  const auto triangle = [&](u32 a, u32 b, u32 c) {
    devComputeTriangleDepthOffset(gl, first + a, first + b, first + c);
  };
  switch (mode) {
    case PrimitiveMode::TRIANGLES:
      // Left-over vertices are skipped: 8 make two triangles. Adding to v, not subtracting from
      // count, keeps a count below 3 from wrapping.
      for (u32 v = 0; v + 2 < count; v += 3) triangle(v, v + 1, v + 2);
      break;
    case PrimitiveMode::TRIANGLE_STRIP:
    case PrimitiveMode::TRIANGLE_STRIP_REVERSED:
    case PrimitiveMode::QUAD_STRIP:
      // Winding needs no care, since the slopes are absolute values.
      for (u32 v = 0; v + 2 < count; ++v) triangle(v, v + 1, v + 2);
      break;
    case PrimitiveMode::TRIANGLE_FAN:
    case PrimitiveMode::POLYGON:
      for (u32 v = 1; v + 1 < count; ++v) triangle(0, v, v + 1);
      break;
    case PrimitiveMode::QUADS:
      for (u32 v = 0; v + 3 < count; v += 4) {
        triangle(v, v + 1, v + 2);
        triangle(v, v + 2, v + 3);
      }
      break;
    default: break;
  }
}

void devOffsetIndexedPolygon(const GlContext& gl, std::span<const u32> vertices) {
  for (std::size_t i = 1; i + 1 < vertices.size(); ++i) {
    devComputeTriangleDepthOffset(gl, vertices[0], vertices[i], vertices[i + 1]);
  }
}

float devOffsetDepth(float depth, float offset) {
  constexpr float FARTHEST = std::numeric_limits<float>::infinity();
  // The sum is taken in double to show which way the float was rounded. For 0.5 and an offset of
  // 2^-26 the nearest float is 0.5 again, so the next one up is returned.
  const double exact = double{depth} + offset;
  const auto nearest = static_cast<float>(exact);
  if (offset > 0 && nearest < exact) return std::nextafter(nearest, FARTHEST);
  if (offset < 0 && nearest > exact) return std::nextafter(nearest, -FARTHEST);
  return nearest;
}

}  // namespace dev
