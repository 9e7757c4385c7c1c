#include <algorithm>
#include <cmath>

#include "tests/frames/expected_frame.h"

namespace testkit {
namespace {

using namespace dev;

struct WindowPoint {
  double x, y;
};

WindowPoint windowOf(const GlContext& gl, const GlVertex& vertex) {
  const auto [x, y, z, w] = vertex.position;
  return {gl.viewport.x + (x / w + 1.0) / 2 * gl.viewport.width,
          gl.viewport.y + (y / w + 1.0) / 2 * gl.viewport.height};
}

bool isInsideClipVolume(const Vec4& position, const std::array<float, 6>& clipDistances) {
  const auto [x, y, z, w] = position;
  return std::fabs(x) <= w && std::fabs(y) <= w && std::fabs(z) <= w && std::ranges::min(clipDistances) >= 0;
}

// The attributes at a share of the way from one end to the other, which is corrected for perspective; the position
// becomes (x, y, z) in the window and 1 / w, and the one in clip space goes to `clipPosition`.
GlVertex between(const GlContext& gl, const GlVertex& from, const GlVertex& to, double share, double x, double y,
                 Vec4* clipPosition = nullptr) {
  const double w0 = from.position[3], w1 = to.position[3];
  const double corrected = share / w1 / ((1 - share) / w0 + share / w1);
  const auto mix = [&](float a, float b) { return static_cast<float>(std::lerp(double{a}, double{b}, corrected)); };
  GlVertex fragment = from;
  for (u32 c = 0; c < 4; ++c) {
    fragment.position[c] = mix(from.position[c], to.position[c]);
    fragment.color[c] = mix(from.color[c], to.color[c]);
    fragment.secondaryColor[c] = mix(from.secondaryColor[c], to.secondaryColor[c]);
    for (u32 set = 0; set < fragment.texCoords.size(); ++set) {
      fragment.texCoords[set][c] = mix(from.texCoords[set][c], to.texCoords[set][c]);
    }
  }
  fragment.fogCoordinate = mix(from.fogCoordinate, to.fogCoordinate);
  fragment.fogFactor = mix(from.fogFactor, to.fogFactor);
  for (u32 plane = 0; plane < fragment.clipDistances.size(); ++plane) {
    fragment.clipDistances[plane] = mix(from.clipDistances[plane], to.clipDistances[plane]);
  }
  if (clipPosition) *clipPosition = fragment.position;
  // Window depth is linear in the window.
  const double ndc = std::lerp(double{from.position[2]} / w0, double{to.position[2]} / w1, share);
  fragment.position = {static_cast<float>(x), static_cast<float>(y),
                       static_cast<float>(std::lerp(gl.depthNear, gl.depthFar, (ndc + 1) / 2)),
                       static_cast<float>(1 / std::lerp(w0, w1, corrected))};
  return fragment;
}

}  // namespace

// A point is a square of its aliased size around its centre, which must lie in the clip volume.
void ExpectedFrame::drawPoint(const GlContext& gl, const GlVertex& vertex, const Vec4& color, const Shading& shading) {
  if (!isInsideClipVolume(vertex.position, vertex.clipDistances)) return;
  const WindowPoint centre = windowOf(gl, vertex);
  const double half = gl.aliasedPointSize / 2.0;
  GlVertex fragment = vertex;
  fragment.color = color;
  paint(gl, [&](double x, double y) -> std::optional<Vec4> {
    if (std::fabs(x - centre.x) >= half || std::fabs(y - centre.y) >= half) return {};
    fragment.position = between(gl, vertex, vertex, 0, x, y).position;
    return shading(fragment);
  });
}

// An aliased line covers, in each column of its major axis between its ends, the fragments that lie within half its
// width of it. Where it leaves the clip volume it is cut.
void ExpectedFrame::drawLine(const GlContext& gl, const GlVertex& from, const GlVertex& to,
                             const std::optional<Vec4>& flat, const Shading& shading) {
  const WindowPoint a = windowOf(gl, from), b = windowOf(gl, to);
  const double dx = b.x - a.x, dy = b.y - a.y;
  const bool isXMajor = std::fabs(dx) >= std::fabs(dy);
  const double half = gl.aliasedLineWidth / 2.0;
  paint(gl, [&](double x, double y) -> std::optional<Vec4> {
    const double along = isXMajor ? (x - a.x) / dx : (y - a.y) / dy;
    if (!(along >= 0 && along <= 1)) return {};
    const double across = isXMajor ? y - (a.y + along * dy) : x - (a.x + along * dx);
    if (std::fabs(across) >= half) return {};
    // The attributes are those of the point of the line that is nearest to the fragment.
    const double share = ((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy);
    Vec4 clipPosition;
    GlVertex fragment = between(gl, from, to, share, x, y, &clipPosition);
    if (!isInsideClipVolume(clipPosition, fragment.clipDistances)) return {};
    if (flat) fragment.color = *flat;
    return shading(fragment);
  });
}

bool ExpectedFrame::drawPointsOrLines(const GlContext& gl, PrimitiveMode mode, std::span<const GlVertex> vertices,
                                      const Shading& shading) {
  using enum PrimitiveMode;
  const auto count = static_cast<u32>(vertices.size());
  const auto segment = [&](u32 from, u32 to, u32 provoking) {
    drawLine(gl, vertices[from], vertices[to],
             gl.smoothShading ? std::nullopt : std::optional(vertices[provoking].color), shading);
  };
  switch (mode) {
    case POINTS:
      for (const GlVertex& vertex : vertices) drawPoint(gl, vertex, vertex.color, shading);
      return true;
    case LINES:
      for (u32 v = 0; v + 1 < count; v += 2) segment(v, v + 1, v + 1);
      return true;
    case LINE_STRIP:
    case LINE_LOOP:
      for (u32 v = 0; v + 1 < count; ++v) segment(v, v + 1, v + 1);
      if (mode == LINE_LOOP && count > 1) segment(count - 1, 0, 0);
      return true;
    default: return false;
  }
}

void ExpectedFrame::drawOutline(const GlContext& gl, const std::array<GlVertex, 3>& corners, bool asPoints,
                                const Shading& shading) {
  for (u32 k = 0; k < corners.size(); ++k) {
    const GlVertex& from = corners[k];
    if (!from.edgeFlag) continue;
    if (asPoints) {
      drawPoint(gl, from, from.color, shading);
    } else {
      drawLine(gl, from, corners[(k + 1) % corners.size()], std::nullopt, shading);
    }
  }
}

}  // namespace testkit
