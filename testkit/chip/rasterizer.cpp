/*
 * Turns an object's window positions into 2x2 pixel blocks that hold coverage and depth.
 * rasterize() moves the positions into the target, rounds them to subpixels, builds an Outline for
 * the point, line or polygon, and has coveredBlocks() test the pixel centres inside the drawable
 * box; smooth lines go through smoothLine(), which adds a coverage value. A polygon whose fill
 * mode is not solid must first pass through outlinesOf(), which replaces it with points or lines
 * that remember its facing. An object with no area, or one that is culled, comes back empty rather
 * than as an error, while unsupported states throw.
 */
#include "testkit/chip/rasterizer.h"

#include <algorithm>
#include <cmath>

#include "testkit/chip/topologies.h"

namespace testkit {
namespace {

using norl3d::Field;

// One dword holds a point, x in the low half and y in the high half. Box corners are decoded
// unsigned and the origin signed.
constexpr Field POINT_X{0, 15, 0};
constexpr Field POINT_Y{0, 31, 16};

namespace stipple {
constexpr Field OFFSET_X{1, 12, 8};
constexpr Field OFFSET_Y{1, 4, 0};
constexpr u32 FIRST_ROW_DWORD = 1;
}  // namespace stipple

constexpr i32 SUBPIXEL_BITS = 8;
constexpr float SUBPIXELS = 1 << SUBPIXEL_BITS;
// Below 2^15 a coordinate with 8 fractional bits takes 23 bits, so a float holds it exactly, and
// the products in area() stay far inside an i64.
constexpr float FARTHEST_COORDINATE = 1 << 15;

struct SubpixelPoint {
  i64 x, y;
};

// The centre of pixel 3 is at 3 * 256 + 128 = 896 subpixels.
SubpixelPoint centreOf(i32 x, i32 y) {
  constexpr i64 HALF = 1 << (SUBPIXEL_BITS - 1);
  return {(i64{x} << SUBPIXEL_BITS) + HALF, (i64{y} << SUBPIXEL_BITS) + HALF};
}

// Twice the signed area. Rows count downwards, so it is positive for corners that go clockwise.
i64 area(SubpixelPoint a, SubpixelPoint b, SubpixelPoint c) {
  return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// The outline of a triangle, or of the parallelogram that a rectangle's three corners span.
class Outline {
 public:
  // The corners must follow each other around the shape, since the fourth lies opposite the
  // second: (0, 0), (4, 0), (4, 2) give (0, 2). The area is that of the first three corners, whose
  // sign also holds for the parallelogram.
  Outline(std::span<const WindowPosition> positions, bool isRectangle) {
    for (const WindowPosition& position : positions) {
      corners_.push_back({std::llround(position.x * SUBPIXELS), std::llround(position.y * SUBPIXELS)});
      depths_.push_back(position.z);
    }
    const auto [a, b, c] = std::tuple(corners_[0], corners_[1], corners_[2]);
    area_ = area(a, b, c);
    if (isRectangle) corners_.push_back({a.x + c.x - b.x, a.y + c.y - b.y});
  }

  bool isEmpty() const { return area_ == 0; }
  bool isCounterClockwise() const { return area_ < 0; }

  // The shift rounds down for negative coordinates too. The box is inclusive and may hold pixels
  // that are not covered: a right edge at 4.0 still names column 4, whose centre covers() then
  // rejects.
  PixelBox bounds() const {
    const auto [left, right] = std::ranges::minmax(corners_, {}, &SubpixelPoint::x);
    const auto [top, bottom] = std::ranges::minmax(corners_, {}, &SubpixelPoint::y);
    const auto pixel = [](i64 coordinate) { return static_cast<i32>(coordinate >> SUBPIXEL_BITS); };
    return {pixel(left.x), pixel(top.y), pixel(right.x), pixel(bottom.y)};
  }

  // Each edge is turned so that the inside is positive, whichever way the corners go. A centre
  // exactly on an edge counts only if that edge is a top or a left one, so two triangles that
  // share an edge never both draw the pixel. In integers, adding 1 makes an area of 0 pass and
  // leaves -1 failing. A square from 0.5 to 2.5 thus covers columns 0 and 1, but not 2.
  bool covers(SubpixelPoint point) const {
    for (std::size_t k = 0; k < corners_.size(); ++k) {
      SubpixelPoint from = corners_[k], to = corners_[(k + 1) % corners_.size()];
      if (isCounterClockwise()) std::swap(from, to);
      const bool isTopOrLeft = to.y < from.y || (to.y == from.y && to.x > from.x);
      if (area(from, to, point) + isTopOrLeft <= 0) return false;
    }
    return true;
  }

  // Weights each depth by the area opposite its corner. The signs cancel for counter-clockwise
  // corners, and the plane extends beyond the triangle, which serves the fourth corner of a
  // parallelogram and uncovered pixels of a block.
  float depthAt(SubpixelPoint point) const {
    double sum = 0;
    for (u32 k = 0; k < 3; ++k) {
      sum += double{depths_[k]} * static_cast<double>(area(corners_[(k + 1) % 3], corners_[(k + 2) % 3], point));
    }
    return static_cast<float>(sum / static_cast<double>(area_));
  }

 private:
  // Three or four corners, in subpixels, but always three depths. The sign of the area gives the
  // direction of the corners.
  std::vector<SubpixelPoint> corners_;
  std::vector<float> depths_;
  i64 area_;
};

struct Origin {
  i32 x, y;
};

Origin originOf(const RasterState& state) {
  return {POINT_X.decodeSigned(state.drawingRectangle[3]), POINT_Y.decodeSigned(state.drawingRectangle[3])};
}

// The viewport applies only when the state has one; otherwise the positions already are window
// coordinates.
void moveIntoTarget(const RasterState& state, WindowPosition& position) {
  if (state.viewport) {
    const auto& [scale, translation] = *state.viewport;
    position.x = position.x * scale[0] + translation[0];
    position.y = position.y * scale[1] + translation[1];
    position.z = position.z * scale[2] + translation[2];
  }
  const auto snap = [](float coordinate, i32 origin) {
    // The negated comparison also catches NaN. The limit applies before the origin is added.
    if (!(std::fabs(coordinate) < FARTHEST_COORDINATE)) throw std::runtime_error("a vertex needed clipping");
    // 10.3 becomes 2637 / 256 = 10.30078125. The origin is whole pixels, so adding it keeps the
    // position on the subpixel grid.
    return std::round(coordinate * SUBPIXELS) / SUBPIXELS + static_cast<float>(origin);
  };
  position.x = snap(position.x, originOf(state).x);
  position.y = snap(position.y, originOf(state).y);
}

// The scissor moves with the origin, and the drawing rectangle does not.
PixelBox drawablePixels(const RasterState& state) {
  const PixelBox rectangle = PixelBox::fromWords(state.drawingRectangle[1], state.drawingRectangle[2]);
  if (!state.scissor) return rectangle;
  const auto [x, y] = originOf(state);
  const auto [x0, y0, x1, y1] = *state.scissor;
  return rectangle.intersection({x0 + x, y0 + y, x1 + x, y1 + y});
}

// Three corners of a point's square, each next to the one before.
std::vector<WindowPosition> pointOutline(const WindowPosition& centre, float width) {
  const auto [x, y, z, inverseW] = centre;
  const float half = width / 2;
  return {{x - half, y - half, z, inverseW}, {x + half, y - half, z, inverseW}, {x + half, y + half, z, inverseW}};
}

// Three corners of the parallelogram that a line covers: it is as wide as `width` along the minor axis.
std::vector<WindowPosition> lineOutline(const WindowPosition& from, const WindowPosition& to, float width) {
  // A diagonal line counts as x-major. From (0, 0) to (10, 4) with width 2 the corners are (0,
  // -1), (0, 1) and (10, 5), and Outline adds (10, 3). The direction of the corners depends on
  // that of the line, which covers() allows for. A line of no length gives an empty outline.
  const bool isXMajor = std::fabs(to.x - from.x) >= std::fabs(to.y - from.y);
  const float dx = isXMajor ? 0 : width / 2, dy = isXMajor ? width / 2 : 0;
  return {{from.x - dx, from.y - dy, from.z, from.inverseW},
          {from.x + dx, from.y + dy, from.z, from.inverseW},
          {to.x + dx, to.y + dy, to.z, to.inverseW}};
}

// Points and lines face the front unless they outline a polygon that faces the back.
bool isBackFacing(const AssembledPrimitive& object) {
  using enum TopologyCode;
  return object.topology == POINT_LIST_BACK_FACING || object.topology == LINE_STRIP_BACK_FACING ||
         object.topology == LINE_STRIP_CONTINUED_BACK_FACING;
}

bool isCulled(ChipCullMode mode, bool backFacing) {
  return mode == ChipCullMode::BOTH || mode == (backFacing ? ChipCullMode::BACK : ChipCullMode::FRONT);
}

// Whether a triangle or a rectangle in the target faces the back; none when it has no area.
std::optional<bool> backFacingOf(const RasterState& state, const AssembledPrimitive& object, const Outline& outline) {
  // Without an area there is no direction to judge, and both callers drop the object.
  if (outline.isEmpty()) return {};
  // A reversed strip triangle has its corners in the opposite order, so its direction is flipped
  // before it is compared with the state.
  const bool isCounterClockwise =
      outline.isCounterClockwise() != (object.topology == TopologyCode::TRIANGLE_STRIP_REVERSED);
  return isCounterClockwise != state.frontIsCounterClockwise;
}

std::vector<PixelBlock> coveredBlocks(const Outline& outline, const PixelBox& box,
                                      const std::optional<PolygonStipple>& stipple = {}) {
  std::vector<PixelBlock> blocks;
  // Blocks start at even coordinates: a box from column 5 begins with the block at 4. The cast to
  // u16 needs coordinates that are not negative, so callers intersect the box with the drawable
  // pixels first.
  for (i32 top = box.y0 & ~1; top <= box.y1; top += 2) {
    for (i32 left = box.x0 & ~1; left <= box.x1; left += 2) {
      PixelBlock block{static_cast<u16>(left), static_cast<u16>(top)};
      // The order is top left, top right, bottom left, bottom right, the same that
      // PipelineP8::shade() assumes when it locates the pixels.
      for (i32 k = 0; PixelSample & pixel : block.pixels) {
        const i32 x = left + k % 2, y = top + k / 2;
        pixel.covered = box.contains(x, y) && outline.covers(centreOf(x, y)) && (!stipple || stipple->lets(x, y));
        // Uncovered pixels get a depth too, because a block is kept whole as soon as one of its
        // pixels is covered.
        pixel.sourceDepth = outline.depthAt(centreOf(x, y));
        ++k;
      }
      if (std::ranges::any_of(block.pixels, &PixelSample::covered)) blocks.push_back(block);
    }
  }
  return blocks;
}

// Each pixel's coverage is the lesser of that of its distance from the sides and that of its distance beyond an end.
RasterizedObject smoothLine(const RasterState& state, SetupPrimitive primitive, const PixelBox& drawable) {
  const WindowPosition from = primitive.positions[0], to = primitive.positions[1];
  const float length = std::hypot(to.x - from.x, to.y - from.y);
  if (length == 0) return {};
  const float alongX = (to.x - from.x) / length, alongY = (to.y - from.y) / length;
  const float halfWidth = state.lineWidth / 2;
  // The outline reaches half a fade region beyond the line's sides and ends, where the coverage
  // falls to 0.
  const float sideReach = halfWidth + state.lineAntialiasWidth / 2, endReach = state.lineEndCapWidth / 2;
  const auto corner = [&](float along, float across, const WindowPosition& end) {
    return WindowPosition{from.x + along * alongX - across * alongY, from.y + along * alongY + across * alongX, end.z,
                          end.inverseW};
  };
  const std::vector<WindowPosition> corners = {corner(-endReach, -sideReach, from), corner(-endReach, sideReach, from),
                                               corner(length + endReach, sideReach, to)};
  const Outline outline(corners, true);
  // The coverage is one half on the border itself. With width 2 and a region of 1, it is 1 up to
  // 0.5 from the middle, 0.5 at 1 and 0 at 1.5. The region must not be 0; antialiasWidthOf() gives
  // at least 0.5.
  const auto fade = [](float inside, float region) { return std::clamp(0.5f + inside / region, 0.0f, 1.0f); };

  RasterizedObject object{std::move(primitive), {}, true};
  for (PixelBlock block : coveredBlocks(outline, outline.bounds().intersection(drawable))) {
    for (u32 k = 0; PixelSample & pixel : block.pixels) {
      const float x = static_cast<float>(block.x + k % 2) + 0.5f - from.x;
      // The index advances here, after x has used it.
      const float y = static_cast<float>(block.y + k++ / 2) + 0.5f - from.y;
      const float along = x * alongX + y * alongY, across = std::fabs(y * alongX - x * alongY);
      const float coverage = std::min(fade(halfWidth - across, state.lineAntialiasWidth),
                                      fade(-std::max(-along, along - length), state.lineEndCapWidth));
      pixel.coverage = static_cast<u8>(std::lround(coverage * 0xFF));
      // A coverage that rounds to 0 removes the pixel, so the block has to be checked again below.
      pixel.covered &= pixel.coverage != 0;
    }
    if (std::ranges::any_of(block.pixels, &PixelSample::covered)) object.blocks.push_back(block);
  }
  return object;
}

}  // namespace

PolygonStipple PolygonStipple::of(const ChipState& chip) {
  const Words& offset = chip.get(op::POLYGON_STIPPLE_OFFSET);
  const Words& pattern = chip.get(op::POLYGON_STIPPLE_PATTERN);
  // The check also keeps the copy below from reading past the packet.
  if (pattern.size() != stipple::FIRST_ROW_DWORD + SIZE)
    throw std::runtime_error("a stipple pattern has the wrong rows");
  PolygonStipple result{{}, stipple::OFFSET_X.get(offset), stipple::OFFSET_Y.get(offset)};
  std::copy_n(pattern.begin() + stipple::FIRST_ROW_DWORD, SIZE, result.rows.begin());
  return result;
}

// The pattern repeats every SIZE pixels. Without an offset, column 0 takes the highest bit of its
// row.
bool PolygonStipple::lets(i32 column, i32 row) const {
  const u32 bit = (static_cast<u32>(column) + x) % SIZE;
  return rows[(static_cast<u32>(row) + y) % SIZE] >> (SIZE - 1 - bit) & 1;
}

// Codes 0 to 3 give 0.5, 1, 2 and 4 pixels.
float antialiasWidthOf(u32 code) { return std::ldexp(0.5f, static_cast<i32>(code)); }

PixelBox PixelBox::fromWords(u32 first, u32 last) {
  return {POINT_X.decode<i32>(first), POINT_Y.decode<i32>(first), POINT_X.decode<i32>(last), POINT_Y.decode<i32>(last)};
}

// Boxes that do not meet give a last corner before the first.
PixelBox PixelBox::intersection(const PixelBox& other) const {
  return {std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
}

// The result is an index into the object's vertices. PipelineP8 also asks for it, to find the
// source of flat attributes.
u32 RasterState::provokingVertexOf(TopologyCode topology) const {
  // A point has one vertex to take flat values from; the strip's choice may name a third.
  if (topology == TopologyCode::POLYGON || vertexCountOf(topology) == 1) return 0;
  if (vertexCountOf(topology) == 2) return provokingVertexOfLine;
  return topology == TopologyCode::TRIANGLE_FAN ? provokingVertexOfFan : provokingVertexOfStrip;
}

RasterizedObject rasterize(const RasterState& state, const AssembledPrimitive& object,
                           std::vector<WindowPosition> positions, std::span<const float> pointWidths) {
  using enum TopologyCode;
  if (positions.size() == 4) throw std::runtime_error("a quad has not been taken apart by a geometry kernel");
  if (positions.size() != vertexCountOf(object.topology)) throw std::runtime_error("an object has the wrong vertices");
  for (WindowPosition& position : positions) moveIntoTarget(state, position);
  // The primitive takes the positions after the move, so this must follow the loop.
  SetupPrimitive primitive{object.vertices, positions, state.provokingVertexOf(object.topology), isBackFacing(object)};
  const PixelBox drawable = drawablePixels(state);

  if (positions.size() == 1) {
    // The vertex's width is read only when the state gives none, so only then must pointWidths
    // hold a value.
    primitive.pointWidth = state.pointWidth ? *state.pointWidth : pointWidths[0];
    const Outline outline(pointOutline(positions[0], primitive.pointWidth), true);
    return {std::move(primitive), coveredBlocks(outline, outline.bounds().intersection(drawable))};
  }
  if (positions.size() == 2) {
    if (state.lineLastPixel) throw std::runtime_error("the chip model does not draw the last pixel of a line");
    if (state.lineWidth == 0) throw std::runtime_error("the chip model draws no lines of width 0");
    if (state.stipplesLines) throw std::runtime_error("the chip model does not stipple lines");
    if (state.smoothLines) return smoothLine(state, std::move(primitive), drawable);
    const Outline outline(lineOutline(positions[0], positions[1], state.lineWidth), true);
    if (outline.isEmpty()) return {};
    return {std::move(primitive), coveredBlocks(outline, outline.bounds().intersection(drawable))};
  }

  const Outline outline(positions, object.topology == RECTANGLE_LIST);
  const std::optional<bool> backFacing = backFacingOf(state, object, outline);
  if (!backFacing || isCulled(state.cullMode, *backFacing)) return {};
  primitive.backFacing = *backFacing;
  if ((primitive.backFacing ? state.backFillMode : state.frontFillMode) != ChipFillMode::SOLID)
    throw std::runtime_error("a polygon to be outlined reaches the rasterizer whole");
  // Only polygons are stippled; the points and lines that outline one are not.
  return {std::move(primitive), coveredBlocks(outline, outline.bounds().intersection(drawable), state.polygonStipple)};
}

std::vector<AssembledPrimitive> outlinesOf(const RasterState& state, const AssembledPrimitive& object,
                                           std::vector<WindowPosition> positions) {
  using enum TopologyCode;
  if (positions.size() != 3 || object.topology == RECTANGLE_LIST) return {object};
  // The moved positions serve only to find the facing. The parts keep the vertices as they were,
  // since rasterize() moves its own positions.
  for (WindowPosition& position : positions) moveIntoTarget(state, position);
  const std::optional<bool> backFacing = backFacingOf(state, object, Outline(positions, false));
  if (!backFacing || isCulled(state.cullMode, *backFacing)) return {};
  const ChipFillMode mode = *backFacing ? state.backFillMode : state.frontFillMode;
  if (mode == ChipFillMode::SOLID) return {object};

  std::vector<AssembledPrimitive> parts;
  for (u32 k = 0; k < object.vertices.size(); ++k) {
    const UrbVertex& from = object.vertices[k];
    // The flag belongs to the edge that starts at the vertex: flags of true, false, true leave the
    // edges 0-1 and 2-0. In point mode it decides whether the vertex itself is drawn.
    if (!from.edgeFlag) continue;
    if (mode == ChipFillMode::POINTS) {
      // The topology carries the facing on, as isBackFacing() cannot derive it from a point or a
      // line.
      parts.push_back({*backFacing ? POINT_LIST_BACK_FACING : POINT_LIST, {from}});
    } else {
      parts.push_back({*backFacing ? LINE_STRIP_BACK_FACING : LINE_STRIP, {from, object.vertices[(k + 1) % 3]}});
    }
  }
  return parts;
}

}  // namespace testkit
