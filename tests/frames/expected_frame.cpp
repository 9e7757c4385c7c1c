#include "tests/frames/expected_frame.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace testkit {
namespace {

using namespace dev;
using Triple = std::array<double, 3>;

// Well above the 1/256 of a pixel by which the chip moves a corner.
constexpr double HAIR = 1.0 / 64;
constexpr double PROBE_OFFSETS[][2] = {{0, 0}, {-HAIR, -HAIR}, {HAIR, -HAIR}, {-HAIR, HAIR}, {HAIR, HAIR}};
constexpr float TOLERANCE = 1.0f / 255;
constexpr u32 ALPHA = 3;

struct Triangle {
  std::array<u32, 3> corners;
  u32 provokingVertex;
};

std::vector<Triangle> trianglesOf(PrimitiveMode mode, u32 count) {
  using enum PrimitiveMode;
  std::vector<Triangle> triangles;
  const auto addQuad = [&](u32 a, u32 b, u32 c, u32 d, u32 provoking) {
    triangles.insert(triangles.end(), {{{a, b, c}, provoking}, {{a, c, d}, provoking}});
  };
  for (u32 last = 2; last < count; ++last) {
    const u32 odd = last % 2;
    if (mode == TRIANGLES && last % 3 == 2) triangles.push_back({{last - 2, last - 1, last}, last});
    if (mode == TRIANGLE_STRIP) triangles.push_back({{last - 2 + odd, last - 1 - odd, last}, last});
    if (mode == TRIANGLE_FAN) triangles.push_back({{0, last - 1, last}, last});
    if (mode == POLYGON) triangles.push_back({{0, last - 1, last}, 0});
    if (mode == QUADS && last % 4 == 3) addQuad(last - 3, last - 2, last - 1, last, last);
    if (mode == QUAD_STRIP && odd) addQuad(last - 1, last - 3, last - 2, last, last);
  }
  return triangles;
}

double determinant(const Triple& a, const Triple& b, const Triple& c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

Triple xyw(const GlVertex& vertex) { return {vertex.position[0], vertex.position[1], vertex.position[3]}; }

bool isFrontFacing(const GlContext& gl, const std::array<GlVertex, 3>& corners) {
  const bool isCounterClockwise = determinant(xyw(corners[0]), xyw(corners[1]), xyw(corners[2])) > 0;
  return isCounterClockwise == (gl.frontFace == FrontFaceIndex::COUNTER_CLOCKWISE);
}

bool isCulled(const GlContext& gl, const std::array<GlVertex, 3>& corners) {
  const bool isFront = isFrontFacing(gl, corners);
  return gl.isEnabled(ENABLE_CULL_FACE) && gl.cullFace != (isFront ? CullFaceIndex::BACK : CullFaceIndex::FRONT);
}

GlVertex weightedSum(const std::array<GlVertex, 3>& corners, const Triple& weights) {
  const auto sum = [&](auto valueOf) {
    double total = 0;
    for (u32 k = 0; k < corners.size(); ++k) total += weights[k] * valueOf(corners[k]);
    return static_cast<float>(total);
  };
  GlVertex result;
  for (u32 c = 0; c < 4; ++c) {
    for (Vec4 GlVertex::*field : {&GlVertex::position, &GlVertex::color, &GlVertex::secondaryColor}) {
      (result.*field)[c] = sum([&](const GlVertex& vertex) { return (vertex.*field)[c]; });
    }
    for (u32 set = 0; set < result.texCoords.size(); ++set) {
      result.texCoords[set][c] = sum([&](const GlVertex& vertex) { return vertex.texCoords[set][c]; });
    }
  }
  result.fogCoordinate = sum([](const GlVertex& vertex) { return vertex.fogCoordinate; });
  result.fogFactor = sum([](const GlVertex& vertex) { return vertex.fogFactor; });
  for (u32 plane = 0; plane < result.clipDistances.size(); ++plane) {
    result.clipDistances[plane] = sum([&](const GlVertex& vertex) { return vertex.clipDistances[plane]; });
  }
  return result;
}

// Where the line of sight through a point of the window meets the triangle, if it does so within the clip volume.
std::optional<GlVertex> fragmentAt(const GlContext& gl, const std::array<GlVertex, 3>& corners, double x, double y) {
  const Box& box = gl.viewport;
  const Triple sight{2 * (x - box.x) / box.width - 1, 2 * (y - box.y) / box.height - 1, 1};
  const Triple a = xyw(corners[0]), b = xyw(corners[1]), c = xyw(corners[2]);
  Triple weights{determinant(sight, b, c), determinant(a, sight, c), determinant(a, b, sight)};
  const double total = weights[0] + weights[1] + weights[2];
  for (double& weight : weights) weight /= total;
  if (!std::ranges::all_of(weights, [](double weight) { return weight >= 0; })) return {};

  GlVertex fragment = weightedSum(corners, weights);
  const float z = fragment.position[2], w = fragment.position[3];
  if (std::fabs(sight[0]) > 1 || std::fabs(sight[1]) > 1 || !(std::fabs(z) <= w)) return {};
  if (std::ranges::min(fragment.clipDistances) < 0) return {};
  const double depth = std::lerp(gl.depthNear, gl.depthFar, (z / w + 1.0) / 2);
  fragment.position = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(depth), 1 / w};
  return fragment;
}

Vec4 unpack(u32 pixel) {
  const auto byte = [&](u32 index) { return static_cast<float>(pixel >> 8 * index & 0xFF) / 255; };
  return {byte(2), byte(1), byte(0), byte(3)};
}

std::ostream& operator<<(std::ostream& out, const Vec4& color) {
  return out << '(' << color[0] << ", " << color[1] << ", " << color[2] << ", " << color[3] << ')';
}

}  // namespace

ExpectedFrame::ExpectedFrame(i32 width, i32 height, const Vec4& background)
    : width_(width), pixels_(width * height), alphaTolerances_(pixels_.size(), TOLERANCE) {
  for (auto& probes : pixels_) probes.fill(background);
}

void ExpectedFrame::paint(const GlContext& gl, const std::function<std::optional<Vec4>(double, double)>& colorAt) {
  const Rect scissor = gl.scissor.rect();
  for (i32 index = 0; index < std::ssize(pixels_); ++index) {
    const i32 x = index % width_, y = index / width_;
    if (gl.isEnabled(ENABLE_SCISSOR_TEST) && scissor.intersection({x, y, x + 1, y + 1}).isEmpty()) continue;
    for (u32 probe = 0; probe < PROBES; ++probe) {
      const std::optional<Vec4> color = colorAt(x + 0.5 + PROBE_OFFSETS[probe][0], y + 0.5 + PROBE_OFFSETS[probe][1]);
      if (color) alphaTolerances_[index] = TOLERANCE;
      for (u32 c = 0; color && c < color->size(); ++c) {
        if (gl.colorMask[c]) pixels_[index][probe][c] = std::clamp((*color)[c], 0.0f, 1.0f);
      }
    }
  }
}

void ExpectedFrame::clear(const GlContext& gl) {
  paint(gl, [&](double, double) { return std::to_array(gl.clearColor); });
}

void ExpectedFrame::draw(const GlContext& gl, PrimitiveMode mode, std::span<const GlVertex> vertices,
                         const Shading& shading) {
  if (drawPointsOrLines(gl, mode, vertices, shading)) return;
  for (const auto& [indices, provokingVertex] : trianglesOf(mode, static_cast<u32>(vertices.size()))) {
    std::array corners{vertices[indices[0]], vertices[indices[1]], vertices[indices[2]]};
    if (isCulled(gl, corners)) continue;
    for (GlVertex& corner : corners) {
      if (gl.smoothShading) break;
      corner.color = vertices[provokingVertex].color;
      corner.secondaryColor = vertices[provokingVertex].secondaryColor;
    }
    const PolygonMode polygonMode = isFrontFacing(gl, corners) ? gl.frontPolygonMode : gl.backPolygonMode;
    if (polygonMode != PolygonMode::FILL) {
      drawOutline(gl, corners, polygonMode == PolygonMode::POINT, shading);
      continue;
    }
    paint(gl, [&](double x, double y) {
      const std::optional<GlVertex> fragment = fragmentAt(gl, corners, x, y);
      return fragment ? shading(*fragment) : std::nullopt;
    });
  }
}

std::string ExpectedFrame::compare(std::span<const u32> pixels) const {
  std::ostringstream first;
  std::vector<std::string> map(pixels_.size() / width_, std::string(width_, '.'));
  for (std::size_t index = 0; index < pixels_.size(); ++index) {
    const Vec4 actual = unpack(pixels[index]);
    const auto matches = [&](const Vec4& expected) {
      for (u32 c = 0; c < expected.size(); ++c) {
        if (std::fabs(expected[c] - actual[c]) > (c == ALPHA ? alphaTolerances_[index] : TOLERANCE)) return false;
      }
      return true;
    };
    if (std::ranges::any_of(pixels_[index], matches)) continue;
    map[index / width_][index % width_] = '#';
    if (!first.view().empty()) continue;
    first << "pixel " << index % width_ << ", " << index / width_ << " is " << actual << " instead of "
          << pixels_[index][0] << '\n';
  }
  if (first.view().empty()) return {};
  for (auto row = map.rbegin(); row != map.rend(); ++row) first << *row << '\n';
  return first.str();
}

}  // namespace testkit
