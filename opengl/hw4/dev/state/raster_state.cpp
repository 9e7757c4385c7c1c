#include "opengl/hw4/dev/state/raster_state.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/state/conversions.h"
#include "opengl/hw4/dev/state/pixel_operations.h"

namespace dev {

using namespace norl3d;

namespace {

constexpr float MAX_SMOOTH_CHIP_LINE_WIDTH = 7.5f;
constexpr u16 SOLID_LINE_PATTERN = 0xFFFF;

bool drawsSmoothPoints(const GlContext& gl) {
  return gl.isEnabled(ENABLE_POINT_SMOOTH) && !gl.isEnabled(ENABLE_POINT_SPRITE);
}

void setCulling(DevContext& context, FrontFaceIndex frontFace) {
  context.polygonClassState().cullMode = convert(context.gl.cullFace);
  context.polygonClassState().frontFace = convert(frontFace);
}

}  // namespace

FrontFaceIndex devFrontFaceInBuffer(const DevContext& context) {
  using enum FrontFaceIndex;
  if (rowOrderOf(context.framebuffer()) == RowOrder::TOP_FIRST) return context.gl.frontFace;
  return context.gl.frontFace == COUNTER_CLOCKWISE ? CLOCKWISE : COUNTER_CLOCKWISE;
}

void devUpdatePointSize(DevContext& context) {
  context.renderContext().setPointSize(static_cast<float>(context.gl.aliasedPointSize));
}

void devUpdatePointSizeHw4(DevContext& context) {
  if (drawsSmoothPoints(context.gl)) {
    context.renderContext().setPointSize(context.gl.pointSize);
  } else {
    devUpdatePointSize(context);
  }
}

void devUpdatePointParamsHw4(DevContext& context) {
  const GlContext& gl = context.gl;
  const SizeRange aliased{static_cast<float>(gl.minAliasedPointSize), static_cast<float>(gl.maxAliasedPointSize)};
  const SizeRange& range = drawsSmoothPoints(gl) ? gl.smoothPointSize : aliased;
  context.renderContext().setPointSizeMin(std::max(gl.pointSizeMin, range.minimum));
  context.renderContext().setPointSizeMax(std::min(gl.pointSizeMax, range.maximum));
}

// The set after the units' own is the point coordinate of GLSL programs. The chip counts the origin from the target's
// first row, which in a buffer that keeps the lowest row first is the window's lowest.
void devUpdatePointSprite(DevContext& context) {
  const GlContext& gl = context.gl;
  const bool topFirst = rowOrderOf(context.framebuffer()) == RowOrder::TOP_FIRST;
  const bool fromLowerLeft = (gl.pointSpriteOrigin != 0) == topFirst;
  const SpriteOrigin origin = fromLowerLeft ? SpriteOrigin::LOWER_LEFT : SpriteOrigin::UPPER_LEFT;
  for (u32 set = 0; set <= FIXED_TEXTURE_UNITS; ++set) {
    const bool replaces =
        gl.isEnabled(ENABLE_POINT_SPRITE) && (set == FIXED_TEXTURE_UNITS || gl.textureEnvironments[set].coordReplace);
    context.renderContext().setPointSpriteCoordReplace(set, replaces);
    if (replaces) context.renderContext().setPointSpriteCoordOrigin(set, origin);
  }
}

bool devLinesAreWide(const DevContext& context) { return context.gl.aliasedLineWidth > MAX_ALIASED_CHIP_LINE_WIDTH; }

void devUpdateLineState(DevContext& context) {
  const GlContext& gl = context.gl;
  // The chip fades a smooth line across a region centred on each of its sides, so it is given the line's own width.
  const float smoothWidth = std::min(gl.lineWidth, MAX_SMOOTH_CHIP_LINE_WIDTH);
  context.renderContext().setLineWidth(gl.isEnabled(ENABLE_LINE_SMOOTH) ? smoothWidth
                                                                        : static_cast<float>(gl.aliasedLineWidth));
  devRestoreClassEntries(context, CLASS_LINES);
}

void devSwitchLineStipple(DevContext& context, bool on) {
  assignBits(context.dev.drawGateMask, GATE_LINE_STIPPLE, on && context.gl.lineStipplePattern != SOLID_LINE_PATTERN);
  devRestoreClassEntries(context, CLASS_LINES);
}

void devUpdateLineStipple(DevContext& context) {
  devSwitchLineStipple(context, context.gl.isEnabled(ENABLE_LINE_STIPPLE));
}

void devUpdateShadeModel(DevContext& context) {
  context.renderContext().setShadeMode(context.gl.smoothShading ? InterpolationMode::PERSPECTIVE
                                                                : InterpolationMode::FLAT);
  devRestoreLayerDrawEntries(context);
}

// The polygons' two-sided stencil goes by the chip's winding, so the faces are sent again when it turns.
void devSwitchCulling(DevContext& context, bool on) {
  PrimitiveClassState& polygons = context.polygonClassState();
  const Winding winding = polygons.frontFace;
  assignBits(polygons.dirtyBits, DIRTY_CULLING_ON, on);
  if (on) {
    setCulling(context, devFrontFaceInBuffer(context));
  } else {
    polygons.cullMode = CullMode::NONE;
    polygons.frontFace = Winding::CLOCKWISE;
  }
  devMarkPolygonsDirty(context, DIRTY_CULL_STATE);
  if (polygons.frontFace != winding) devMarkStencilDirty(context);
}

void devUpdateCullFace(DevContext& context) {
  if (context.gl.isEnabled(ENABLE_CULL_FACE)) setCulling(context, devFrontFaceInBuffer(context));
  devMarkPolygonsDirty(context, DIRTY_CULL_STATE);
}

// The buffer's orientation is left to devUpdateCullFace, which validation calls next.
void devUpdateFrontFace(DevContext& context) {
  if (context.gl.isEnabled(ENABLE_CULL_FACE)) setCulling(context, context.gl.frontFace);
  devMarkPolygonsDirty(context, DIRTY_CULL_STATE);
  devMarkStencilDirty(context);
}

void devFollowTargetRows(DevContext& context) {
  devUpdateCullFace(context);
  devMarkStencilDirty(context);
}

// Where the two faces differ, the vertices take the OpenGL layer's path and the outlines are drawn edge by edge.
void devUpdatePolygonMode(DevContext& context) {
  const FillMode mode = convert(context.gl.frontPolygonMode);
  context.renderContext().setFrontFillMode(mode);
  context.renderContext().setBackFillMode(mode);
}

void devUpdatePolygonOffset(DevContext& context) {
  context.renderContext().setDepthBiasConstant(context.gl.polygonOffsetUnits);
  context.renderContext().setDepthBiasScale(context.gl.polygonOffsetFactor);
}

void devUpdatePolygonStipple(DevContext& context) {
  context.dev.polygonStippleState = StippleState::CHANGED;
  devMarkPolygonsDirty(context, DIRTY_FRAGMENT_PROGRAM);
}

// The pattern starts at the lower left corner of the window, and the chip counts it from the upper left corner of its
// target, where the window starts at the drawing origin. A buffer that keeps the window's lowest row first has the
// pattern's rows in their order.
void devUploadPolygonStipple(DevContext& context) {
  RenderContext& renderContext = context.renderContext();
  const bool stipples = context.gl.isEnabled(ENABLE_POLYGON_STIPPLE);
  renderContext.setPolygonStippleEnable(stipples);
  if (!stipples) return;

  context.dev.drawGateMask &= ~GATE_POLYGON_STIPPLE;
  const Framebuffer& framebuffer = *context.framebuffer();
  const bool topFirst = rowOrderOf(framebuffer) == RowOrder::TOP_FIRST;
  const u32 originX = static_cast<u32>(context.dev.scissorOffsetX);
  const u32 originY = static_cast<u32>(context.dev.scissorOffsetY);
  const u32 firstRowY = topFirst ? static_cast<u32>(context.dev.taken.draw.size[1]) + originY : originY;
  renderContext.setPolygonStippleOffset(paddingTo<u32>(originX, STIPPLE_ROWS), paddingTo<u32>(firstRowY, STIPPLE_ROWS));
  std::array<u32, STIPPLE_ROWS> rows{};
  for (u32 byte = 0; byte < sizeof(context.gl.polygonStipple); ++byte) {
    const u32 patternRow = byte / sizeof(u32);
    u32& row = rows[topFirst ? STIPPLE_ROWS - 1 - patternRow : patternRow];
    row = row << 8 | context.gl.polygonStipple[byte];
  }
  renderContext.setPolygonStipplePattern(rows);
  context.dev.polygonStippleState = StippleState::IN_BATCH;
}

void devMarkPolygonsDirty(DevContext& context, u32 dirtyBits) {
  context.polygonClassState().dirtyBits |= dirtyBits;
  devRestoreClassEntries(context, CLASS_POLYGONS);
}

void devMarkPolygonStateDirty(DevContext& context) {
  context.markAllClasses(DIRTY_RASTER_STATE);
  devRestoreDrawEntries(context);
}

}  // namespace dev
