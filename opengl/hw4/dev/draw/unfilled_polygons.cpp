#include "opengl/hw4/dev/draw/unfilled_polygons.h"

#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/draw/polygon_offset.h"

namespace dev {
namespace {

PolygonMode polygonModeOf(const GlContext& gl, u32 drawWord) {
  return drawWord & DRAW_BACK_FACING ? gl.backPolygonMode : gl.frontPolygonMode;
}

// A corner of a triangle, and whether it and the edge that starts there belong to the outline of the face.
struct Corner {
  u32 vertex;
  bool isDrawn = true;
};
using Triangle = std::array<Corner, 3>;

constexpr Corner inner(u32 vertex) { return {vertex, false}; }

// Draws the outline of faces triangle by triangle, since each triangle has a depth offset of its own.
class Outliner {
 public:
  Outliner(DevContext& context, u32 drawWord)
      : context_(context),
        drawsPoints_(polygonModeOf(context.gl, drawWord) == PolygonMode::POINT),
        runWord_(drawWord),
        drawWord_(drawWord),
        movesDepth_(needsDepthOffsets() &&
                    !(devFragmentProgramActive(context) && context.gl.fragmentProgram->appliesDepthOffset == 1)) {
    context.gl.outlineIsFrontFacing = !(drawWord & DRAW_BACK_FACING);
  }

  bool needsDepthOffsets() const {
    return context_.gl.isEnabled(drawsPoints_ ? ENABLE_OFFSET_POINT : ENABLE_OFFSET_LINE);
  }

  Corner flagged(u32 vertex) const { return {vertex, *context_.gl.arrays.edgeFlag.element<u8>(vertex) != 0}; }

  // A triangle that is a face of its own: its line stipple starts over, and its last vertex gives the colour.
  void drawFace(const Triangle& triangle) {
    drawWord_ = runWord_;
    drawPart(triangle, triangle[2].vertex);
  }

  void drawPart(const Triangle& triangle, u32 colorVertex) {
    if (!movesDepth_) return drawCorners(triangle, colorVertex);
    const FixedVertexArrays& arrays = context_.gl.arrays;
    const auto depth = [&](u32 corner) -> float& { return arrays.position.element(triangle[corner].vertex)[2]; };
    const float offset = *arrays.depthOffset.element(triangle[2].vertex);
    const float given[] = {depth(0), depth(1), depth(2)};
    for (u32 corner = 0; corner < triangle.size(); ++corner) depth(corner) = devOffsetDepth(given[corner], offset);
    drawCorners(triangle, colorVertex);
    for (u32 corner = 0; corner < triangle.size(); ++corner) depth(corner) = given[corner];
  }

  // The OpenGL layer may hand a polygon over in pieces, whose first and last edges are then not the polygon's.
  template <class CornerAt>
  void drawPolygon(u32 count, u32 colorVertex, CornerAt cornerAt) {
    for (u32 i = 1; i + 1 < count; ++i) {
      Triangle triangle{cornerAt(0), cornerAt(i), cornerAt(i + 1)};
      triangle[0].isDrawn &= i == 1 && !(runWord_ & DRAW_CONTINUES);
      triangle[2].isDrawn &= i + 2 == count && !(runWord_ & DRAW_LEAVES_OPEN);
      drawPart(triangle, colorVertex);
    }
  }

  // FAILED when any point or segment could not be drawn.
  DrawResult result() const { return drawn_ ? DrawResult::DRAWN : DrawResult::FAILED; }

 private:
  // The slots are read for each call, because the first leaves an emitter there.
  void drawCorners(const Triangle& triangle, u32 colorVertex) {
    const DrawTable& dispatch = context_.gl.dispatch;
    for (u32 corner = 0; corner < triangle.size(); ++corner) {
      if (!triangle[corner].isDrawn) continue;
      const u32 vertex = triangle[corner].vertex;
      DrawResult result;
      if (drawsPoints_) {
        result = dispatch.point(context_, vertex, colorVertex, drawWord_);
      } else {
        result =
            dispatch.segment(context_, vertex, triangle[(corner + 1) % triangle.size()].vertex, colorVertex, drawWord_);
        drawWord_ |= DRAW_CONTINUES;
      }
      drawn_ &= result != DrawResult::FAILED;
    }
  }

  DevContext& context_;
  const bool drawsPoints_;
  const u32 runWord_;
  u32 drawWord_;
  const bool movesDepth_;
  bool drawn_ = true;
};

// Strips and fans know no edge flags.
void outlineRun(Outliner& outliner, PrimitiveMode mode, u32 first, u32 end) {
  const auto flagged = [&](u32 vertex) { return outliner.flagged(vertex); };
  switch (mode) {
    case PrimitiveMode::TRIANGLES:
      for (u32 v = first; v + 2 < end; v += 3) outliner.drawFace({flagged(v), flagged(v + 1), flagged(v + 2)});
      break;
    case PrimitiveMode::TRIANGLE_FAN:
      for (u32 v = first + 1; v + 1 < end; ++v) outliner.drawFace({{{first}, {v}, {v + 1}}});
      break;
    case PrimitiveMode::QUADS:
      for (u32 v = first; v + 3 < end; v += 4) {
        outliner.drawPart({flagged(v), flagged(v + 1), inner(v + 2)}, v + 3);
        outliner.drawPart({inner(v), flagged(v + 2), flagged(v + 3)}, v + 3);
      }
      break;
    case PrimitiveMode::QUAD_STRIP:
      for (u32 v = first; v + 3 < end; v += 2) {
        outliner.drawPart({{{v}, inner(v + 1), {v + 2}}}, v + 3);
        outliner.drawPart({{{v + 1}, {v + 3}, inner(v + 2)}}, v + 3);
      }
      break;
    case PrimitiveMode::POLYGON:
      outliner.drawPolygon(end - first, first, [&](u32 i) { return flagged(first + i); });
      break;
    default:
      for (u32 v = first; v + 2 < end; ++v) outliner.drawFace({{{v}, {v + 1}, {v + 2}}});
  }
}

// Outlines drawn before may have left another class prepared, so filled faces prepare theirs again.
template <class Fill, class Outline>
DrawResult drawByMode(DevContext& context, u32 drawWord, Fill fill, Outline outline) {
  const PolygonMode mode = polygonModeOf(context.gl, drawWord);
  if (mode == PolygonMode::FILL) {
    devPrepareClassDraw(context, CLASS_POLYGONS);
    return fill(context.dev.unfilledTargets);
  }
  if (mode != PolygonMode::POINT && mode != PolygonMode::LINE) return DrawResult::DRAWN;
  Outliner outliner(context, drawWord);
  outline(outliner);
  return outliner.result();
}

}  // namespace

DrawResult devUnfilledRun(DevContext& context, RunSlot slot, u32 first, u32 count, u32 drawWord) {
  const auto fill = [&](const DrawTable& targets) { return targets.runs[slot](context, first, count, drawWord); };
  return drawByMode(context, drawWord, fill, [&](Outliner& outliner) {
    if (outliner.needsDepthOffsets()) devComputeDepthOffsets(context.gl, RUN_MODES[slot], first, count);
    outlineRun(outliner, RUN_MODES[slot], first, first + count);
  });
}

DrawResult devUnfilledPolygonIndexed(DevContext& context, u32 count, const u32* indices, u32 colorVertex,
                                     u32 drawWord) {
  const auto fill = [&](const DrawTable& targets) {
    return targets.polygon(context, count, indices, colorVertex, drawWord);
  };
  return drawByMode(context, drawWord, fill, [&](Outliner& outliner) {
    if (outliner.needsDepthOffsets()) devOffsetIndexedPolygon(context.gl, {indices, count});
    outliner.drawPolygon(count, colorVertex, [&](u32 i) {
      return drawWord & DRAW_ALL_EDGES ? Corner{indices[i]} : outliner.flagged(indices[i]);
    });
  });
}

}  // namespace dev
