/*
 * Draws or clears one small cell at a time, remembers the colour each should have, and later reads
 * the back buffer once to compare them all. Painting and clearing both go through `expectOf`,
 * which alone moves on to the next cell and records no expectation when the library failed.
 * `takeDifferences` reports the mismatches and starts the canvas over.
 */
#include "tests/faults/canvas.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "testkit/gl_layer/gl_buffers.h"

namespace testkit {

using namespace dev;

namespace {

// Red is in byte 2 and blue in byte 0, so opaque red reads as 0xFFFF0000.
constexpr u32 BYTE_OF_CHANNEL[] = {2, 1, 0, 3};
constexpr u32 UNTOUCHED_PIXEL = 0xCDCDCDCD;
// Lets a channel be two steps off: for 0.2, which is byte 51, 49 to 53 pass.
constexpr float TOLERANCE = 2.5f / 255;

}  // namespace

// Does not advance. With 17 cells used it gives column 1, row 1, so the box starts at (2, 2).
Box Canvas::nextCell() {
  constexpr i32 SIZE = CELL_SIZE;
  return {static_cast<i32>(used_ % COLUMNS) * SIZE, static_cast<i32>(used_ / COLUMNS) * SIZE, SIZE, SIZE};
}

template <typename Draw>
bool Canvas::expectOf(Draw draw, const Vec4& expected) {
  const u32 softwareDraws = layer_.softwareDraws;
  const bool succeeded = draw();
  // The error is taken first, even if the draw failed, or it would be blamed on the next cell.
  const bool drawn = !takeError(layer_) && succeeded && layer_.softwareDraws == softwareDraws;
  expected_.at(used_++) = drawn ? std::optional(expected) : std::nullopt;
  return drawn;
}

bool Canvas::paint(GlVertex attributes, const Vec4& expected, u32 vertexCount) {
  constexpr u32 ATTRIBUTES = attributeBits(
      {ATTRIBUTE_POSITION, ATTRIBUTE_COLOR, ATTRIBUTE_TEX_COORD0, ATTRIBUTE_TEX_COORD0 + 1, ATTRIBUTE_TEX_COORD0 + 2});
  const Rect cell = nextCell().rect();
  const i32 corners[4][2] = {{cell.x0, cell.y0}, {cell.x1, cell.y0}, {cell.x1, cell.y1}, {cell.x0, cell.y1}};
  std::array<GlVertex, GlDrawing::STORE_CAPACITY> vertices;
  for (u32 index = 0; index < vertexCount; ++index) {
    // Vertices past the fourth repeat the last corner, so their triangles have no area.
    const auto [x, y] = corners[std::min(index, 3u)];
    // The window is 32 by 16, so x = 2 becomes -0.875 and y = 2 becomes -0.75.
    attributes.position = {2.0f * x / FORMAT.width - 1, 2.0f * y / FORMAT.height - 1, 0, 1};
    vertices.at(index) = attributes;
  }
  const std::span fan(vertices.data(), vertexCount);
  return expectOf(
      [&] { return layer_.part<GlDrawing>().draw(PrimitiveMode::TRIANGLE_FAN, fan, ATTRIBUTES) == DrawResult::DRAWN; },
      expected);
}

bool Canvas::clear(const Vec4& color) {
  const auto clearCell = [&] {
    std::ranges::copy(color, layer_.gl().clearColor);
    layer_.gl().scissor = nextCell();
    layer_.enable(GL_SCISSOR_TEST);
    layer_.part<GlBuffers>().clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Left enabled, the scissor would clip the paints that follow to this cell.
    layer_.disable(GL_SCISSOR_TEST);
    return true;
  };
  return expectOf(clearCell, color);
}

std::string Canvas::takeDifferences() {
  const std::vector<u32> pixels = layer_.part<GlBuffers>().read(BACK_BUFFER);
  const OutsideLibrary outside;
  std::ostringstream differences;
  const u32 cellCount = std::exchange(used_, 0), excusedCount = std::exchange(excused_, 0);
  for (u32 cell = 0; cell < cellCount; ++cell) {
    if (!expected_[cell]) continue;
    // Reads one corner pixel per cell: cell 17 gives (32 + 1) * 2 = 66, which is row 2, column 2.
    const u32 pixel = pixels[(cell / COLUMNS * FORMAT.width + cell % COLUMNS) * CELL_SIZE];
    // Only cells used before `excuseLostDraws` may be untouched; a wrong colour there still
    // counts.
    if (cell < excusedCount && pixel == UNTOUCHED_PIXEL) continue;
    Vec4 found;
    for (u32 channel = 0; channel < 4; ++channel)
      found[channel] = (pixel >> 8 * BYTE_OF_CHANNEL[channel] & 0xFF) / 255.0f;
    if (std::ranges::equal(found, *expected_[cell], [](float a, float b) { return std::fabs(a - b) <= TOLERANCE; }))
      continue;
    differences << "cell " << cell << " has " << testing::PrintToString(found) << " for "
                << testing::PrintToString(*expected_[cell]) << '\n';
  }
  return differences.str();
}

bool takeError(GlLayer& layer) {
  const OutsideLibrary outside;
  const u32 error = std::exchange(layer.gl().firstError, GL_NO_ERROR);
  EXPECT_TRUE(error == GL_NO_ERROR || error == GL_OUT_OF_MEMORY) << error;
  return error != GL_NO_ERROR;
}

Bytes texelsOf(const Vec4& color, u32 count) {
  const OutsideLibrary outside;
  Bytes texels(4 * count);
  for (u32 channel = 0; channel < 4; ++channel) texels[BYTE_OF_CHANNEL[channel]] = std::lround(color[channel] * 255);
  // Doubles the filled part each time, so source and target never overlap: 3 texels take two
  // copies of 4 bytes. `count` must be at least 1.
  for (std::size_t filled = 4; filled < texels.size(); filled *= 2)
    std::memcpy(&texels[filled], texels.data(), std::min(filled, texels.size() - filled));
  return texels;
}

}  // namespace testkit
