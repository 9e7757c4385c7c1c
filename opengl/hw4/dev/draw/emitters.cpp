/*
 * Turns runs and single primitives into vertices in the stream and submits them. Each emitter
 * reserves space through Run, writes exactly as many vertices as it reserved and then draws them,
 * in one primitive or in parts. Depth offsets, where the vertex flags ask for them, are worked out
 * before anything is written. Wide lines take another way: a run is split into segments that go
 * back through the draw table, and each becomes a quad. The functions at the end only choose among
 * the emitters by slot and shading.
 */
#include "opengl/hw4/dev/draw/emitters.h"

#include <cmath>

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/draw/polygon_offset.h"
#include "opengl/hw4/dev/draw/sync_submit.h"
#include "opengl/hw4/dev/state/pixel_operations.h"

namespace dev {
namespace {

using enum Shading;
using norl3d::Topology;

constexpr u32 QUAD_VERTICES = 4;
constexpr u32 QUAD_STRIP_STEP = 2;

// Indexed by the value of the mode, so the order of the rows matters. A quad strip lists its
// vertices in the order of a triangle strip and can be drawn as one. A line loop becomes a strip,
// which devEmitLineLoop closes with an extra vertex.
constexpr Topology topologyOf(PrimitiveMode mode) {
  using enum Topology;
  constexpr Topology TOPOLOGIES[DRAW_MODE_MASK + 1] = {
      POINT_LIST,   LINE_LIST,      LINE_STRIP, LINE_STRIP, TRIANGLE_LIST, TRIANGLE_STRIP, TRIANGLE_FAN,
      TRIANGLE_FAN, TRIANGLE_STRIP, POLYGON,    LINE_LIST,  POLYGON,       POLYGON,        TRIANGLE_STRIP_REVERSED,
      LINE_STRIP,   LINE_STRIP,
  };
  return TOPOLOGIES[norl3d::valueOf(mode)];
}

constexpr DrawResult resultOf(bool drawn) { return drawn ? DrawResult::DRAWN : DrawResult::FAILED; }

// The vertices of one run on their way into the stream. Where there is no memory for them, nothing is written or drawn.
class Run {
 public:
  // Reserves the whole run at once. The writes that follow must add up to count, since draw
  // submits that many vertices.
  Run(DevContext& context, u32 count)
      : context_(context), block_(context.dev.vertexStream.reserve(context, count)), count_(count) {}

  void write(VertexSpan span) {
    if (!block_) return;
    context_.dev.writeVertices(context_, block_.words, span);
    // Moves on by what was written, so the next write continues the same run.
    block_.words += std::size_t{span.count} * context_.dev.vertexStream.vertexSizeDwords();
  }

  template <Shading SHADING>
  void writeOne(u32 vertex, u32 colorVertex) {
    // When flat, the position comes from one vertex and the colour from another.
    write({vertex, 1, SHADING == FLAT ? colorVertex : vertex});
  }

  bool drawPart(Topology topology, u32 first, u32 count) const {
    // A run without memory reports failure here, so the emitters need not test for it themselves.
    if (!block_) return false;
    // State that is still waiting must reach the chip before the primitive that depends on it.
    if (context_.dev.frameFlags & FRAME_FLUSHED) context_.gl.procs.flushRenderState(context_);
    return devSubmitPrimitive(context_, topology, block_.firstVertex + first, count);
  }

  DrawResult draw(Topology topology) const { return resultOf(drawPart(topology, 0, count_)); }

 private:
  DevContext& context_;
  VertexStream::Block block_;
  u32 count_;
};

bool needsDepthOffsets(const DevContext& context) {
  return context.dev.vertexFlags & (VERTEX_DEPTH_OFFSET | VERTEX_PROGRAM_DEPTH_OFFSET);
}

DrawResult emitSpan(DevContext& context, PrimitiveMode mode, VertexSpan span) {
  // An empty run counts as drawn and reserves nothing.
  if (span.count == 0) return DrawResult::DRAWN;
  if (needsDepthOffsets(context)) devComputeDepthOffsets(context.gl, mode, span.first, span.count);
  Run run(context, span.count);
  run.write(span);
  return run.draw(topologyOf(mode));
}

DrawResult devEmitVertexRun(DevContext& context, u32 first, u32 count, u32 drawWord) {
  return emitSpan(context, primitiveMode(drawWord), {first, count});
}

DrawResult devEmitPointList(DevContext& context, u32 first, u32 count, u32) {
  return emitSpan(context, PrimitiveMode::POINTS, {first, count});
}

// Four vertices are written as 0, 1, 2, 3, 0, and the strip through these five draws all four
// sides.
DrawResult devEmitLineLoop(DevContext& context, u32 first, u32 count, u32) {
  if (count == 0) return DrawResult::DRAWN;
  Run run(context, count + 1);
  run.write({first, count});
  run.write({first, 1});
  return run.draw(Topology::LINE_STRIP);
}

// Whole groups of vertices; when flat, each has the colour of its last.
template <Shading SHADING>
VertexSpan groupsOf(u32 groupSize, u32 first, u32 count) {
  // Of 11 vertices in groups of 4, 11 % 4 = 3 are dropped and 8 remain. When flat, the last number
  // is 3, so vertices 0 to 3 take the colour of vertex 3 and 4 to 7 that of vertex 7.
  return {first, count - count % groupSize, first, SHADING == FLAT ? groupSize - 1 : 0};
}

// As polygons the quads show no diagonal when the chip outlines them. One that fails does not stop the rest.
template <Shading SHADING>
DrawResult devEmitQuads(DevContext& context, u32 first, u32 count, u32) {
  const VertexSpan span = groupsOf<SHADING>(QUAD_VERTICES, first, count);
  if (span.count == 0) return DrawResult::DRAWN;
  if (needsDepthOffsets(context)) devComputeDepthOffsets(context.gl, PrimitiveMode::QUADS, first, span.count);
  Run run(context, span.count);
  run.write(span);
  bool drawn = true;
  // The quads share one reservation and are submitted one by one: eight vertices give polygons at
  // 0 and 4. The &= does not cut the loop short, yet one failure makes the whole result FAILED.
  for (u32 v = 0; v < span.count; v += QUAD_VERTICES) drawn &= run.drawPart(Topology::POLYGON, v, QUAD_VERTICES);
  return resultOf(drawn);
}

template <Shading SHADING>
DrawResult devEmitQuadStrip(DevContext& context, u32 first, u32 count, u32) {
  // Each further pair of vertices completes a quad, so groups of two suffice: in a strip of four,
  // vertices 2 and 3 both take the colour of 3, the vertex that colours the quad in OpenGL.
  return emitSpan(context, PrimitiveMode::QUAD_STRIP, groupsOf<SHADING>(QUAD_STRIP_STEP, first, count));
}

// To the chip a point or a line faces front, but one that outlines a polygon has the polygon's face.
void sendStencilOfFace(DevContext& context, u32 drawWord) { devSendStencilState(context, drawWord & DRAW_BACK_FACING); }

template <Shading SHADING>
DrawResult devEmitPoint(DevContext& context, u32 vertex, u32 colorVertex, u32 drawWord) {
  sendStencilOfFace(context, drawWord);
  Run run(context, 1);
  run.writeOne<SHADING>(vertex, colorVertex);
  return run.draw(Topology::POINT_LIST);
}

template <Shading SHADING>
DrawResult devEmitSegment(DevContext& context, u32 a, u32 b, u32 colorVertex, u32 drawWord) {
  sendStencilOfFace(context, drawWord);
  Run run(context, 2);
  run.writeOne<SHADING>(a, colorVertex);
  run.writeOne<SHADING>(b, colorVertex);
  return run.draw(Topology::LINE_LIST);
}

// An aliased line is widened along the axis in which it is shorter. The writers read the OpenGL layer's array, so each
// end is moved there while it is written.
template <Shading SHADING>
DrawResult devEmitWideSegment(DevContext& context, u32 a, u32 b, u32 colorVertex, u32) {
  const VertexArrayRecord& positions = context.gl.arrays.position;
  const auto extent = [&](u32 axis) { return std::fabs(positions.element(b)[axis] - positions.element(a)[axis]); };
  // For a line from (0, 0) to (10, 4), x is the longer extent, so y is moved. With a width of 3
  // the corners are (0, -1.5), (0, 1.5), (10, 2.5) and (10, 5.5), in the order of a triangle
  // strip. Equal extents move y too.
  const u32 axis = extent(0) >= extent(1) ? 1 : 0;
  const float halfWidth = static_cast<float>(context.gl.aliasedLineWidth) * 0.5f;

  Run run(context, QUAD_VERTICES);
  for (u32 end : {a, b}) {
    float& coordinate = positions.element(end)[axis];
    const float centre = coordinate;
    for (float side : {-halfWidth, halfWidth}) {
      coordinate = centre + side;
      run.writeOne<SHADING>(end, colorVertex);
    }
    // The array belongs to the OpenGL layer and the next segment may share this vertex, so its
    // position must be put back.
    coordinate = centre;
  }
  return run.draw(Topology::TRIANGLE_STRIP);
}

// Starting at the top left corner makes the chip cut a polygon into the same triangles however it was listed.
u32 topLeftCorner(const DevContext& context, std::span<const u32> vertices) {
  const auto place = [&](u32 vertex) {
    const float* position = context.gl.arrays.position.element(vertex);
    return std::pair(context.dev.vertexFlipBaseY - position[1], context.dev.vertexBiasX + position[0]);
  };
  return static_cast<u32>(std::ranges::min_element(vertices, {}, place) - vertices.begin());
}

template <Shading SHADING>
DrawResult devEmitIndexedPolygon(DevContext& context, u32 count, const u32* indices, u32 colorVertex, u32) {
  if (count == 0) return DrawResult::DRAWN;
  const std::span vertices(indices, count);
  if (needsDepthOffsets(context)) devOffsetIndexedPolygon(context.gl, vertices);
  const u32 start = topLeftCorner(context, vertices);
  Run run(context, count);
  // Writes from the start to the end and then wraps round. A start of 1 among three gives 1, 2, 0,
  // which keeps the winding.
  for (u32 vertex : vertices.subspan(start)) run.writeOne<SHADING>(vertex, colorVertex);
  for (u32 vertex : vertices.first(start)) run.writeOne<SHADING>(vertex, colorVertex);
  return run.draw(Topology::POLYGON);
}

template <RunSlot SLOT>
DrawResult devWideLines(DevContext& context, u32 first, u32 count, u32 drawWord) {
  bool drawn = true;
  const auto segment = [&](u32 a, u32 b) {
    // The second end gives the colour, as OpenGL wants for flat lines. The first call may meet an
    // entry that prepares the class; later ones then find the emitter in the slot.
    drawn &= context.gl.dispatch.segment(context, first + a, first + b, first + b, drawWord) != DrawResult::FAILED;
  };
  // Separate lines advance by two, so of five vertices the last is left out; strips and loops
  // advance by one. Testing v + 1 keeps a count of 0 from wrapping round.
  for (u32 v = 0; v + 1 < count; v += SLOT == RUN_LINES ? 2 : 1) segment(v, v + 1);
  if (SLOT == RUN_LINE_LOOP && count > 1) segment(count - 1, 0);
  return resultOf(drawn);
}

}  // namespace

RunEntry devRunEmitter(RunSlot slot, Shading shading) {
  switch (slot) {
    case RUN_POINTS: return devEmitPointList;
    case RUN_LINE_LOOP: return devEmitLineLoop;
    case RUN_QUADS: return shading == FLAT ? devEmitQuads<FLAT> : devEmitQuads<SMOOTH>;
    case RUN_QUAD_STRIP: return shading == FLAT ? devEmitQuadStrip<FLAT> : devEmitQuadStrip<SMOOTH>;
    // The remaining runs take their topology from the draw word, and shading makes no difference
    // to them here.
    default: return devEmitVertexRun;
  }
}

PointEntry devPointEmitter(Shading shading) { return shading == FLAT ? devEmitPoint<FLAT> : devEmitPoint<SMOOTH>; }

SegmentEntry devSegmentEmitter(Shading shading) {
  return shading == FLAT ? devEmitSegment<FLAT> : devEmitSegment<SMOOTH>;
}

PolygonEntry devIndexedPolygonEmitter(Shading shading) {
  return shading == FLAT ? devEmitIndexedPolygon<FLAT> : devEmitIndexedPolygon<SMOOTH>;
}

RunEntry devWideLineRoutine(RunSlot slot) {
  switch (slot) {
    case RUN_LINES: return devWideLines<RUN_LINES>;
    case RUN_LINE_LOOP: return devWideLines<RUN_LINE_LOOP>;
    // Any slot other than separate lines and loops is treated as a strip.
    default: return devWideLines<RUN_LINE_STRIP>;
  }
}

SegmentEntry devWideSegmentEmitter(Shading shading) {
  return shading == FLAT ? devEmitWideSegment<FLAT> : devEmitWideSegment<SMOOTH>;
}

}  // namespace dev
