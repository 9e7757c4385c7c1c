// What the chip model's polygon stipple leaves of each kind of object, against pixels worked out by hand.

#include "testkit/chip/rasterizer.h"

#include <set>

#include <gtest/gtest.h>

namespace testkit {
namespace {

using enum TopologyCode;
using Pixels = std::set<std::pair<i32, i32>>;

// The pattern lets only the first and the last column of its third row through, and the offsets move that row to the
// target's second row and those columns to the target's second and third.
RasterState stippledState() {
  constexpr u32 TARGET_LAST_PIXEL = 63 << 16 | 63;
  RasterState state{.drawingRectangle = {op::DRAWING_RECTANGLE, 0, TARGET_LAST_PIXEL, 0}};
  state.pointWidth = 1;
  state.polygonStipple = PolygonStipple{{}, 30, 1};
  state.polygonStipple->rows[2] = 0x80000001;
  return state;
}

Pixels drawn(const RasterState& state, TopologyCode topology, std::vector<WindowPosition> positions) {
  const AssembledPrimitive object{topology, std::vector<UrbVertex>(positions.size())};
  Pixels pixels;
  for (const PixelBlock& block : rasterize(state, object, std::move(positions)).blocks) {
    for (u32 k = 0; k < PixelBlock::SIZE; ++k) {
      if (block.pixels[k].covered) pixels.insert({block.x + k % 2, block.y + k / 2});
    }
  }
  return pixels;
}

Pixels square(i32 x0, i32 y0, i32 x1, i32 y1) {
  Pixels pixels;
  for (i32 y = y0; y <= y1; ++y) {
    for (i32 x = x0; x <= x1; ++x) pixels.insert({x, y});
  }
  return pixels;
}

TEST(Rasterizer, StipplesTrianglesAndRectanglesAlone) {
  RasterState state = stippledState();
  const Pixels stippled{{1, 1}, {2, 1}};
  EXPECT_EQ(drawn(state, TRIANGLE_LIST, {{0, 0}, {16, 0}, {0, 8}}), stippled);
  EXPECT_EQ(drawn(state, RECTANGLE_LIST, {{16, 0}, {0, 0}, {0, 8}}), stippled);
  EXPECT_EQ(drawn(state, POINT_LIST, {{1.5f, 1.5f}}), square(1, 1, 1, 1));
  EXPECT_EQ(drawn(state, LINE_STRIP, {{0.5f, 1.5f}, {4.5f, 1.5f}}), square(0, 1, 3, 1));

  state.stipplesLines = true;
  EXPECT_THROW(drawn(state, LINE_STRIP, {{0.5f, 1.5f}, {4.5f, 1.5f}}), std::runtime_error);
  EXPECT_EQ(drawn(state, POINT_LIST, {{1.5f, 1.5f}}), square(1, 1, 1, 1));
}

}  // namespace
}  // namespace testkit
