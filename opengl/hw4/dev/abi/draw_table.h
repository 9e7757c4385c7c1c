/*
 * Lays out a fixed table of entries for clears, pixel rectangles and primitives. Runs are found by
 * slot and take a first vertex and a count, while single points, segments, triangles and polygons
 * take vertex indices and a separate vertex for the colour. Primitive entries answer a DrawResult;
 * clears and pixel rectangles answer nothing.
 */
#pragma once

#include "opengl/hw4/dev/abi/layout.h"
#include "opengl/hw4/dev/abi/vertex_arrays.h"

namespace dev {

struct DevContext;

// The OpenGL layer tests the whole result register against null.
enum class DrawResult : u64 { FAILED = 0, DRAWN = 1 };

// The primitives that are drawn as a run of consecutive vertices, in slot order.
enum RunSlot : u32 {
  RUN_POINTS,
  RUN_LINES,
  RUN_LINE_LOOP,
  RUN_LINE_STRIP,
  RUN_TRIANGLES,
  RUN_TRIANGLE_STRIP,
  RUN_TRIANGLE_STRIP_REVERSED,
  RUN_TRIANGLE_FAN,
  RUN_QUADS,
  RUN_QUAD_STRIP,
  RUN_POLYGON,
  RUN_SLOT_COUNT,
};

// Indexed by RunSlot, so both lists must keep the same order: slot 6 in each is the reversed
// triangle strip.
constexpr PrimitiveMode RUN_MODES[RUN_SLOT_COUNT] = {
    PrimitiveMode::POINTS,
    PrimitiveMode::LINES,
    PrimitiveMode::LINE_LOOP,
    PrimitiveMode::LINE_STRIP,
    PrimitiveMode::TRIANGLES,
    PrimitiveMode::TRIANGLE_STRIP,
    PrimitiveMode::TRIANGLE_STRIP_REVERSED,
    PrimitiveMode::TRIANGLE_FAN,
    PrimitiveMode::QUADS,
    PrimitiveMode::QUAD_STRIP,
    PrimitiveMode::POLYGON,
};

using ClearEntry = Entry<void(DevContext&, u32 mask, i32 x, i32 y, i32 width, i32 height)>;
using PixelRectEntry =
    Entry<void(DevContext&, float rasterX, float rasterY, i32 x, i32 y, i32 width, i32 height, u32 type, u32 mode)>;
using RunEntry = Entry<DrawResult(DevContext&, u32 first, u32 count, u32 drawWord)>;
using PointEntry = Entry<DrawResult(DevContext&, u32 vertex, u32 colorVertex, u32 drawWord)>;
using SegmentEntry = Entry<DrawResult(DevContext&, u32 a, u32 b, u32 colorVertex, u32 drawWord)>;
using TriangleEntry = Entry<DrawResult(DevContext&, u32 a, u32 b, u32 c, u32 colorVertex, u32 drawWord)>;
using PolygonEntry = Entry<DrawResult(DevContext&, u32 count, const u32* indices, u32 colorVertex, u32 drawWord)>;

struct DrawTable {
  ABI_FIELD(0, ClearEntry, clear);
  ABI_GAP(8, 48);
  ABI_FIELD(48, PixelRectEntry, pixelRectA);
  ABI_FIELD(56, PixelRectEntry, pixelRectB);
  ABI_GAP(64, 72);
  // Eleven entries of 8 bytes fill 72 to 160, so one more slot would move point and what follows
  // it.
  ABI_ARRAY(72, RunEntry, runs, RUN_SLOT_COUNT);
  ABI_FIELD(160, PointEntry, point);
  ABI_FIELD(168, SegmentEntry, segment);
  ABI_FIELD(176, TriangleEntry, triangle);
  ABI_FIELD(184, PolygonEntry, polygon);
  ABI_FIELD(192, Entry<void(DevContext&)>, restoreEntries);
};
// 25 pointers are 200 bytes, the distance between the tables that GlContext holds one after
// another.
static_assert(sizeof(DrawTable) == 25 * sizeof(void*));

}  // namespace dev
