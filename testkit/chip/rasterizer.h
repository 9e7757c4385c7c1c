#pragma once

#include <array>
#include <optional>

#include "testkit/batch/chip_state.h"
#include "testkit/threads/pixel_thread.h"
#include "testkit/threads/primitive_assembly.h"

namespace testkit {

// The setup unit's codes of the faces that it culls, and of what it draws a polygon's face as.
enum class ChipCullMode : u32 { BOTH = 0, NONE = 1, FRONT = 2, BACK = 3 };
enum class ChipFillMode : u32 { SOLID = 0, LINES = 1, POINTS = 2 };

// Both corners belong to it.
struct PixelBox {
  i32 x0, y0, x1, y1;

  // From two words that each have y in their upper half.
  static PixelBox fromWords(u32 first, u32 last);
  PixelBox intersection(const PixelBox& other) const;
  bool contains(i32 x, i32 y) const { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
};

// The pattern that filled triangles and rectangles keep to: 32 rows of 32 columns repeated across the target, whose bit
// 31 is the first column. The offsets are added to a pixel's column and row in the target before the pattern is read.
struct PolygonStipple {
  static constexpr u32 SIZE = 32;

  std::array<u32, SIZE> rows;
  u32 x, y;

  // From the offset and pattern packets.
  static PolygonStipple of(const ChipState& chip);
  bool lets(i32 column, i32 row) const;
};

// What decides the pixels of a triangle, whichever packets and records a platform keeps it in.
struct RasterState {
  struct Viewport {
    std::array<float, 3> scale;
    std::array<float, 3> translation;
  };

  std::optional<Viewport> viewport;  // none: the positions are in the window already
  std::optional<PixelBox> scissor;
  Words drawingRectangle;  // the packet

  ChipCullMode cullMode = ChipCullMode::NONE;
  bool frontIsCounterClockwise = false;
  u32 provokingVertexOfStrip = 0;  // and of a list
  u32 provokingVertexOfFan = 0;
  u32 provokingVertexOfLine = 0;

  float lineWidth = 1;
  bool smoothLines = false;
  float lineAntialiasWidth = 1;  // in pixels, of the regions across which a smooth line's sides and ends fade
  float lineEndCapWidth = 1;
  bool lineLastPixel = false;
  std::optional<float> pointWidth;                   // none: each point has its own
  ChipFillMode frontFillMode = ChipFillMode::SOLID;  // where the chip outlines polygons itself
  ChipFillMode backFillMode = ChipFillMode::SOLID;
  std::optional<PolygonStipple> polygonStipple;  // none while the pixel unit has it off
  bool stipplesLines = false;

  u32 provokingVertexOf(TopologyCode topology) const;
};

struct RasterizedObject {
  SetupPrimitive primitive;
  std::vector<PixelBlock> blocks;  // none when the object is culled or covers no pixel
  bool isSmooth = false;           // a smooth line, whose pixels have their coverage
};

// The region widths that the antialiasing fields of the setup and the pixel units give, in pixels.
float antialiasWidthOf(u32 code);

// Finds the pixels of a point, a line, a triangle or a rectangle, whose positions are (x/w, y/w, z/w, 1/w). Corners
// snap to 1/256 of a pixel, and a pixel whose centre lies on an edge belongs to the object below it or to its right. A
// point is a square of its width around its centre. A line is as wide as the state says along the minor axis, and ends
// square across the major axis at its end points. The polygon stipple leaves out pixels of triangles and rectangles. A
// smooth line is the rectangle of its width between its ends; its coverage falls from 1 to 0 across the antialiasing
// region, which is centred on its sides, and across the end caps' region, centred on its ends. `pointWidths` are those
// of the vertices, for a point that has its own.
RasterizedObject rasterize(const RasterState& state, const AssembledPrimitive& object,
                           std::vector<WindowPosition> positions, std::span<const float> pointWidths = {});

// What an object is drawn as where the chip outlines polygons itself: nothing for a triangle that is culled or has no
// area, the corners or the edges of one whose face the state outlines, each starting at a vertex whose edge flag is
// set, and else the object itself. The points and lines have the triangle's face.
std::vector<AssembledPrimitive> outlinesOf(const RasterState& state, const AssembledPrimitive& object,
                                           std::vector<WindowPosition> positions);

}  // namespace testkit
