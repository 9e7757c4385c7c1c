#include "testkit/gl_layer/user_clipping.h"

#include <algorithm>
#include <numeric>

#include "norl3d/mlib/set_bits.h"

namespace testkit {
namespace {

using dev::PrimitiveMode;

// What the edge that starts at a corner of a piece is: an inner one, drawn whatever the flags, or as the vertex's flag
// says.
enum class Edge : u8 { INNER, DRAWN, FLAGGED };

// The corners of a triangle, a line or a point of the primitive, by their place in the primitive's vertices.
struct Piece {
  std::vector<u32> corners;
  u32 provoking;
  std::vector<Edge> edges{};
};

// Beyond the user's planes come the six sides of the view volume, x, y and z = -w and w, which keep w positive. Window
// coordinates leave the library nothing to cut, so nothing may lie beside the viewport.
constexpr u32 VIEW_VOLUME_SIDES = 6;
constexpr u32 VIEW_VOLUME = ((1u << VIEW_VOLUME_SIDES) - 1) << CLIP_PLANES;

float distanceTo(const GlVertex& vertex, u32 plane) {
  if (plane < CLIP_PLANES) return vertex.clipDistances[plane];
  const u32 side = plane - CLIP_PLANES;
  const float coordinate = vertex.position[side / 2], w = vertex.position[3];
  return side % 2 == 0 ? w + coordinate : w - coordinate;
}

bool isOutside(const GlVertex& vertex, u32 planes) {
  for (const u32 plane : norl3d::SetBits(planes)) {
    if (distanceTo(vertex, plane) < 0) return true;
  }
  return false;
}

// Every value that varies across a primitive, a fraction `t` of the way from `a` to `b`.
GlVertex between(const GlVertex& a, const GlVertex& b, float t) {
  const auto mix = [t](float from, float to) { return from + (to - from) * t; };
  const auto mixAll = [&](auto& into, const auto& from, const auto& to) {
    for (std::size_t k = 0; k < into.size(); ++k) into[k] = mix(from[k], to[k]);
  };
  GlVertex vertex = a;
  mixAll(vertex.position, a.position, b.position);
  mixAll(vertex.color, a.color, b.color);
  mixAll(vertex.secondaryColor, a.secondaryColor, b.secondaryColor);
  mixAll(vertex.backColor, a.backColor, b.backColor);
  mixAll(vertex.backSecondaryColor, a.backSecondaryColor, b.backSecondaryColor);
  mixAll(vertex.normal, a.normal, b.normal);
  for (std::size_t unit = 0; unit < vertex.texCoords.size(); ++unit)
    mixAll(vertex.texCoords[unit], a.texCoords[unit], b.texCoords[unit]);
  for (std::size_t index = 0; index < vertex.generic.size(); ++index)
    mixAll(vertex.generic[index], a.generic[index], b.generic[index]);
  mixAll(vertex.clipDistances, a.clipDistances, b.clipDistances);
  vertex.fogCoordinate = mix(a.fogCoordinate, b.fogCoordinate);
  vertex.fogFactor = mix(a.fogFactor, b.fogFactor);
  vertex.pointSize = mix(a.pointSize, b.pointSize);
  return vertex;
}

// Where the edge from `a` to `b` crosses the plane; the distance there is 0 exactly.
GlVertex crossing(const GlVertex& a, const GlVertex& b, u32 plane) {
  const float from = distanceTo(a, plane), to = distanceTo(b, plane);
  GlVertex vertex = between(a, b, from / (from - to));
  if (plane < CLIP_PLANES) {
    vertex.clipDistances[plane] = 0;
  } else {
    const u32 side = plane - CLIP_PLANES;
    const float w = vertex.position[3];
    vertex.position[side / 2] = side % 2 == 0 ? -w : w;
  }
  return vertex;
}

// A vertex's edge flag belongs to the edge that starts there. Where the outline leaves the kept side, the edge along
// the plane begins, which is a boundary; where it comes back, the rest of the cut edge keeps its flag.
std::vector<GlVertex> cutPolygon(const std::vector<GlVertex>& polygon, u32 plane) {
  std::vector<GlVertex> kept;
  for (std::size_t k = 0; k < polygon.size(); ++k) {
    const GlVertex& from = polygon[k];
    const GlVertex& to = polygon[(k + 1) % polygon.size()];
    const bool fromInside = distanceTo(from, plane) >= 0, toInside = distanceTo(to, plane) >= 0;
    if (fromInside) kept.push_back(from);
    if (fromInside == toInside) continue;
    GlVertex& cut = kept.emplace_back(crossing(from, to, plane));
    cut.edgeFlag = fromInside || from.edgeFlag;
  }
  return kept;
}

// Each triangle of a list, a strip or a fan is a polygon of its own, and so is each quad.
std::vector<Piece> polygonsOf(PrimitiveMode mode, u32 count) {
  using enum PrimitiveMode;
  using enum Edge;
  std::vector<Piece> pieces;
  const auto add = [&](std::vector<u32> corners, u32 provoking, Edge outline) {
    pieces.push_back({corners, provoking, std::vector(corners.size(), outline)});
  };
  for (u32 last = 2; last < count; ++last) {
    const u32 odd = last % 2;
    if (mode == TRIANGLES && last % 3 == 2) add({last - 2, last - 1, last}, last, FLAGGED);
    if (mode == TRIANGLE_STRIP) add({last - 2 + odd, last - 1 - odd, last}, last, DRAWN);
    if (mode == TRIANGLE_STRIP_REVERSED) add({last - 1 - odd, last - 2 + odd, last}, last, DRAWN);
    if (mode == TRIANGLE_FAN) add({0, last - 1, last}, last, DRAWN);
    if (mode == QUADS && last % 4 == 3) add({last - 3, last - 2, last - 1, last}, last, FLAGGED);
    if (mode == QUAD_STRIP && odd) add({last - 1, last - 3, last - 2, last}, last, DRAWN);
  }
  if (mode == POLYGON && count >= 3) {
    std::vector<u32> corners(count);
    std::iota(corners.begin(), corners.end(), 0);
    add(corners, 0, FLAGGED);
  }
  return pieces;
}

// A filled polygon is cut as the fan of triangles that the chip and the frames draw it as, so that its depths and
// colours stay on those triangles; the edges inside it are no outline.
std::vector<Piece> fanOf(const Piece& polygon) {
  using enum Edge;
  std::vector<Piece> pieces;
  const std::vector<u32>& corners = polygon.corners;
  for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
    const Edge first = k == 1 ? polygon.edges[0] : INNER, last = k + 2 == corners.size() ? polygon.edges.back() : INNER;
    pieces.push_back({{corners[0], corners[k], corners[k + 1]}, polygon.provoking, {first, polygon.edges[k], last}});
  }
  return pieces;
}

std::vector<Piece> segmentsOf(PrimitiveMode mode, u32 count) {
  std::vector<Piece> pieces;
  const u32 step = mode == PrimitiveMode::LINES ? 2 : 1;
  for (u32 i = 0; i + 1 < count; i += step) pieces.push_back({{i, i + 1}, i + 1});
  if (mode == PrimitiveMode::LINE_LOOP && count > 2) pieces.push_back({{count - 1, 0}, 0});
  return pieces;
}

void giveProvokingColors(std::vector<GlVertex>& vertices, const GlVertex& provoking) {
  for (GlVertex& vertex : vertices) {
    vertex.color = provoking.color;
    vertex.secondaryColor = provoking.secondaryColor;
    vertex.backColor = provoking.backColor;
    vertex.backSecondaryColor = provoking.backSecondaryColor;
  }
}

}  // namespace

std::optional<std::vector<ClippedRun>> clipPrimitive(PrimitiveMode mode, std::span<const GlVertex> vertices,
                                                     u32 userPlanes, bool isFlat, const DrawsUnfilled& drawsUnfilled) {
  using enum PrimitiveMode;
  const u32 planes = userPlanes | VIEW_VOLUME;
  if (std::ranges::none_of(vertices, [&](const GlVertex& vertex) { return isOutside(vertex, planes); })) {
    return std::nullopt;
  }
  const auto count = static_cast<u32>(vertices.size());
  std::vector<ClippedRun> runs;
  if (mode == POINTS) {
    ClippedRun& points = runs.emplace_back(ClippedRun{POINTS, {}});
    for (const GlVertex& vertex : vertices) {
      if (!isOutside(vertex, planes)) points.vertices.push_back(vertex);
    }
  } else if (mode == LINES || mode == LINE_STRIP || mode == LINE_LOOP) {
    ClippedRun& lines = runs.emplace_back(ClippedRun{LINES, {}});
    for (const Piece& segment : segmentsOf(mode, count)) {
      GlVertex from = vertices[segment.corners[0]], to = vertices[segment.corners[1]];
      bool isKept = true;
      for (const u32 plane : norl3d::SetBits(planes)) {
        const bool fromInside = distanceTo(from, plane) >= 0, toInside = distanceTo(to, plane) >= 0;
        isKept = fromInside || toInside;
        if (!isKept) break;
        if (!fromInside) from = crossing(from, to, plane);
        if (!toInside) to = crossing(from, to, plane);
      }
      if (!isKept) continue;
      std::vector<GlVertex> ends{from, to};
      if (isFlat) giveProvokingColors(ends, vertices[segment.provoking]);
      lines.vertices.insert(lines.vertices.end(), ends.begin(), ends.end());
    }
  } else {
    std::vector<Piece> pieces;
    for (const Piece& polygon : polygonsOf(mode, count)) {
      std::vector<GlVertex> corners;
      for (u32 corner : polygon.corners) corners.push_back(vertices[corner]);
      if (polygon.corners.size() == 3 || drawsUnfilled(corners)) {
        pieces.push_back(polygon);
      } else {
        std::ranges::move(fanOf(polygon), back_inserter(pieces));
      }
    }
    for (const Piece& piece : pieces) {
      std::vector<GlVertex> polygon;
      for (std::size_t k = 0; k < piece.corners.size(); ++k) {
        GlVertex& corner = polygon.emplace_back(vertices[piece.corners[k]]);
        if (piece.edges[k] != Edge::FLAGGED) corner.edgeFlag = piece.edges[k] == Edge::DRAWN;
      }
      for (const u32 plane : norl3d::SetBits(planes)) polygon = cutPolygon(polygon, plane);
      if (polygon.size() < 3) continue;
      if (isFlat) giveProvokingColors(polygon, vertices[piece.provoking]);
      runs.push_back({POLYGON, std::move(polygon)});
    }
  }
  std::erase_if(runs, [](const ClippedRun& run) { return run.vertices.empty(); });
  return runs;
}

}  // namespace testkit
