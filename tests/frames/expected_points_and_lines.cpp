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

// How far a chip's coverage of a smooth line may stray from OpenGL's area rule, which OpenGL lets it approximate: a
// half, and a step of the coarsest coverage that the chips keep, in four bits.
constexpr float COVERAGE_TOLERANCE = 0.5f + 1.0f / 15;
// How far beyond a smooth line's sides or ends a pixel may still be touched faintly. A chip fades the line across its
// sides and across its ends each on its own, so that what it touches is a rectangle, square at the corners.
constexpr double FADE_REACH = 1.5;
constexpr u32 SAMPLES = 16;  // across a pixel, each way, for its coverage
constexpr float PIXEL_TOLERANCE = 1.0f / 255;

}  // namespace

// A point is a square of its aliased size around its centre, which must lie in the clip volume. As a sprite it
// replaces the coordinates of the texture units that ask for it by (s, t) across the square: s goes from 0 on the left
// to 1 on the right, and t from 0 at the top to 1 at the bottom, or the other way round from the lower left origin.
void ExpectedFrame::drawPoint(const GlContext& gl, const GlVertex& vertex, const Vec4& color, const Shading& shading,
                              double depthOffset) {
  if (!isInsideClipVolume(vertex.position, vertex.clipDistances)) return;
  const WindowPoint centre = windowOf(gl, vertex);
  const double size = gl.aliasedPointSize, half = size / 2;
  GlVertex fragment = vertex;
  fragment.color = color;
  paint(gl, [&](double x, double y) -> std::optional<Fragment> {
    if (std::fabs(x - centre.x) >= half || std::fabs(y - centre.y) >= half) return {};
    fragment.position = between(gl, vertex, vertex, 0, x, y).position;
    const double s = 0.5 + (x - centre.x) / size, t = 0.5 + (y - centre.y) / size * (gl.pointSpriteOrigin ? 1 : -1);
    for (u32 unit = 0; gl.isEnabled(ENABLE_POINT_SPRITE) && unit < fragment.texCoords.size(); ++unit) {
      if (gl.textureEnvironments[unit].coordReplace)
        fragment.texCoords[unit] = {static_cast<float>(s), static_cast<float>(t), 0, 1};
    }
    return shaded(gl, fragment, shading, depthOffset);
  });
}

// An aliased line covers, in each column of its major axis between its ends, the fragments that lie within half its
// width of it. Where it leaves the clip volume it is cut.
void ExpectedFrame::drawLine(const GlContext& gl, const GlVertex& from, const GlVertex& to,
                             const std::optional<Vec4>& flat, const Shading& shading, double depthOffset) {
  if (gl.isEnabled(ENABLE_LINE_SMOOTH)) return drawSmoothLine(gl, from, to, flat, shading, depthOffset);
  const WindowPoint a = windowOf(gl, from), b = windowOf(gl, to);
  const double dx = b.x - a.x, dy = b.y - a.y;
  const bool isXMajor = std::fabs(dx) >= std::fabs(dy);
  const double half = gl.aliasedLineWidth / 2.0;
  paint(gl, [&](double x, double y) -> std::optional<Fragment> {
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
    return shaded(gl, fragment, shading, depthOffset);
  });
}

// A smooth line covers of each pixel the share of its square that lies in the rectangle of its width between its ends,
// and that share scales the fragment's alpha. The frames hold a chip to what OpenGL leaves unambiguous: a pixel whose
// square lies in the rectangle is covered whole, one farther than FADE_REACH beyond a side or an end is left alone, and
// any other has its colour and an alpha within COVERAGE_TOLERANCE of OpenGL's; it may be left out while its coverage
// is below that.
void ExpectedFrame::drawSmoothLine(const GlContext& gl, const GlVertex& from, const GlVertex& to,
                                   const std::optional<Vec4>& flat, const Shading& shading, double depthOffset) {
  const WindowPoint a = windowOf(gl, from), b = windowOf(gl, to);
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  if (length == 0) return;
  const double alongX = (b.x - a.x) / length, alongY = (b.y - a.y) / length, half = gl.lineWidth / 2.0;
  const auto along = [&](double x, double y) { return (x - a.x) * alongX + (y - a.y) * alongY; };
  const auto across = [&](double x, double y) { return std::fabs((y - a.y) * alongX - (x - a.x) * alongY); };
  const auto isInside = [&](double x, double y) {
    return along(x, y) >= 0 && along(x, y) <= length && across(x, y) <= half;
  };

  const Rect scissor = gl.scissor.rect();
  for (i32 index = 0; index < std::ssize(pixels_); ++index) {
    const i32 x = index % width_, y = index / width_;
    if (gl.isEnabled(ENABLE_SCISSOR_TEST) && scissor.intersection({x, y, x + 1, y + 1}).isEmpty()) continue;
    const double cx = x + 0.5, cy = y + 0.5, t = along(cx, cy);
    if (std::max({across(cx, cy) - half, -t, t - length}) >= FADE_REACH) continue;
    const bool isWhole = isInside(x, y) && isInside(x + 1, y) && isInside(x, y + 1) && isInside(x + 1, y + 1);
    u32 inside = 0;
    for (u32 k = 0; k < SAMPLES * SAMPLES; ++k)
      inside += isInside(x + (k % SAMPLES + 0.5) / SAMPLES, y + (k / SAMPLES + 0.5) / SAMPLES);
    const float coverage = isWhole ? 1.0f : static_cast<float>(inside) / (SAMPLES * SAMPLES);

    Vec4 clipPosition;
    GlVertex fragment = between(gl, from, to, t / length, cx, cy, &clipPosition);
    if (!isInsideClipVolume(clipPosition, fragment.clipDistances)) continue;
    if (flat) fragment.color = *flat;
    std::optional<Vec4> color = shading(fragment);
    if (!color) continue;
    (*color)[3] *= coverage;
    for (u32 probe = coverage < COVERAGE_TOLERANCE ? 1 : 0; probe < PROBES; ++probe)
      merge(gl, {*color, withinDepthRange(gl, fragment.position[2] + depthOffset), false}, pixels_[index][probe]);
    alphaTolerances_[index] = isWhole ? PIXEL_TOLERANCE : COVERAGE_TOLERANCE;
  }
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

void ExpectedFrame::drawOutline(const GlContext& gl, std::span<const GlVertex> corners, bool hasEdgeFlags,
                                bool asPoints, const Shading& shading) {
  const double offset = depthOffset(gl, corners, asPoints ? ENABLE_OFFSET_POINT : ENABLE_OFFSET_LINE);
  for (u32 k = 0; k < corners.size(); ++k) {
    const GlVertex& from = corners[k];
    if (hasEdgeFlags && !from.edgeFlag) continue;
    if (asPoints) {
      drawPoint(gl, from, from.color, shading, offset);
    } else {
      drawLine(gl, from, corners[(k + 1) % corners.size()], std::nullopt, shading, offset);
    }
  }
}

}  // namespace testkit
