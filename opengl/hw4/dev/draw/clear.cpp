#include "opengl/hw4/dev/draw/clear.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/context/query_object.h"
#include "opengl/hw4/dev/draw/internal_draw.h"
#include "opengl/hw4/dev/draw/sync_submit.h"
#include "opengl/hw4/dev/draw/vertex_layout.h"
#include "opengl/hw4/dev/drawable/current_drawable.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/state/clip_rectangles.h"
#include "opengl/hw4/dev/state/conversions.h"
#include "opengl/hw4/dev/state/pixel_operations.h"

namespace dev {

using namespace norl3d;

namespace {

constexpr u32 CHIP_CLEAR_BITS = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

// Applications that clear the stencil again and again would otherwise leave the chip idle behind a long batch.
constexpr u32 STENCIL_CLEARS_PER_FLUSH = 10;

// A program has one output even when there is no buffer to draw into.
u32 targetCount(const DevContext& context) { return std::max(context.gl.drawBufferCount, 1u); }

void devWriteClearVertices(const GlContext& gl, const Rect& rect, float* out) {
  const i32 corners[RECTANGLE_CORNERS][2] = {{rect.x1, rect.y1}, {rect.x0, rect.y1}, {rect.x0, rect.y0}};
  for (const auto& [x, y] : corners) {
    const float position[] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(gl.clearDepth), 1.0f};
    out = std::ranges::copy(position, out).out;
    out = std::ranges::copy(gl.clearColor, out).out;
  }
}

// False when the batch cannot list what the clear draws into.
bool devSetClearState(DevContext& context, u32 mask) {
  const GlContext& gl = context.gl;
  RenderContext& renderContext = context.renderContext();
  if (!devBindRenderState(context)) return false;
  devApplyClipRectangle(context, {0, 0, context.dev.taken.draw.size[0], context.dev.taken.draw.size[1]},
                        ClipKind::CHIP_SCISSOR);

  // Only the draw buffers are cleared, each through the colour mask.
  devSetDrawBufferMasks(renderContext, gl, colorWriteMask(gl.colorMask));
  renderContext.setColorWriteEnable(mask & GL_COLOR_BUFFER_BIT);
  // A clear keeps to the depth mask, as it keeps to the colour and stencil masks.
  renderContext.setDepthWriteEnable((mask & GL_DEPTH_BUFFER_BIT) && gl.depthMask);
  // The clear colour is held to [0, 1] as a drawn colour is, by the layer's clamp word: a buffer of floats keeps one
  // outside that range where the word leaves colours to the buffer's own range.
  renderContext.setColorClampRange(colorClampRange(gl));

  // A framebuffer without a stencil buffer has none to clear, whatever its depth buffer's words hold above the depth.
  const bool clearsStencil = (mask & GL_STENCIL_BUFFER_BIT) && context.dev.drawableViews.known().hasStencil();
  renderContext.setStencilWriteEnable(clearsStencil);
  renderContext.setStencilTestEnable(clearsStencil);
  if (clearsStencil) {
    renderContext.setStencilReference(gl.clearStencil);
    renderContext.setStencilWriteMask(gl.activeStencil().front.writeMask);
  }
  renderContext.bindVertexBufferView(context.dev.vertexStream.view(), 0);
  return true;
}

// From what the context took of its buffers with its views: the window may close, or its buffers get new storage, on
// another thread meanwhile.
Topology clearTopology(const DevContext& context) {
  const auto isLinear = [&](u32 place) { return context.dev.drawableViews.known().buffer(place).isLinear; };
  return isLinear(context.dev.drawBufferTargets[0]) || isLinear(DEPTH_BUFFER) ? Topology::RECTANGLE_LIST
                                                                              : Topology::RECTANGLE_LIST_TILED;
}

// The vertices go into the stream while the application's shadow is current, because a refill binds the stream there.
bool devClearByDrawing(DevContext& context, u32 mask, const Rect& rect) {
  const UncountedDraws uncounted(context);
  devSetupFixedFunctionVertexLayout(context, FORMAT_Z | FORMAT_W | FORMAT_COLOR, 0);
  context.dev.layoutDirty = true;
  const VertexStream::Block vertices = context.dev.vertexStream.reserve(context, RECTANGLE_CORNERS);
  if (!vertices) return false;
  devWriteClearVertices(context.gl, rect, vertices.words);

  bool drawn;
  {
    const ScopedStateShadow shadow(context, context.holder().clearSubContext);
    drawn = devSetClearState(context, mask) &&
            devSubmitPrimitive(context, clearTopology(context), vertices.firstVertex, RECTANGLE_CORNERS);
  }
  devFlushRenderState(context);
  devMarkWorkPending(context);
  return drawn;
}

// The OpenGL layer clears its own buffers with the same code, and may leave their values in place of the colour.
void clearLayerBuffers(DevContext& context, u32 mask, const Box& box) {
  GlContext& gl = context.gl;
  const Float4 color = std::to_array(gl.clearColor);
  const u32 packedColor = gl.packedClearColor;
  gl.layerDraw.clear(context, mask, box.x, box.y, box.width, box.height);
  std::ranges::copy(color, gl.clearColor);
  gl.packedClearColor = packedColor;
}

bool prepareClearSubContext(DevContext& context) {
  devCreateClearSubContext(context);
  return context.holder().clearProgram != NO_HANDLE;
}

}  // namespace

void devClear(DevContext& context, u32 mask, i32 x, i32 y, i32 width, i32 height) {
  Drawable& drawable = *context.gl.drawDrawable;
  const ClearEntry layerClear = context.gl.layerDraw.clear;
  const DrawablePrivate* record = devDrawableRecord(context);
  if (!record || !record->valid.load(std::memory_order_relaxed)) return layerClear(context, mask, x, y, width, height);
  if ((mask & GL_STENCIL_BUFFER_BIT) && ++context.dev.clearsSinceFlush >= STENCIL_CLEARS_PER_FLUSH)
    devFlush(context, FLUSH_INTERNAL);

  // The chip's drawing origin moves the drawn rectangle to the window, as it moves every draw; only what the layer
  // clears itself is given where the window lies in its buffers.
  const Box box{x + context.dev.taken.draw.offset[0], y + context.dev.taken.draw.offset[1], width, height};
  // The scissor box lets no pixel through, and the chip's drawing rectangle still holds the box before it.
  if (context.closedGates() & GATE_EMPTY_SCISSOR) {
    if (mask & ~CHIP_CLEAR_BITS) clearLayerBuffers(context, mask & ~CHIP_CLEAR_BITS, box);
    return;
  }
  const bool isClipped = context.closedGates() & GATE_CLIPPED_WINDOW;
  if (isClipped || !prepareClearSubContext(context) ||
      !devClearByDrawing(context, mask, Box{x, y, width, height}.rect())) {
    layerClear(context, mask, x, y, width, height);
    drawable.markDrawn();
  } else if (mask & ~CHIP_CLEAR_BITS) {
    clearLayerBuffers(context, mask & ~CHIP_CLEAR_BITS, box);
  }
}

void devCreateClearSubContext(DevContext& context) {
  Handle& subContext = context.holder().clearSubContext;
  if (subContext == NO_HANDLE && (subContext = context.renderContext().createStateShadow()) != NO_HANDLE) {
    const ScopedStateShadow shadow(context, subContext);
    devSetRectVertexLayout(context, {POSITION_ELEMENT, COLOR_ELEMENT});
    devSetPassThroughState(context, Winding::CLOCKWISE);
    context.renderContext().setPreBlendClampEnable(true);  // the clamp range that each clear sends takes effect
    context.hooks().applyPipelineFlagSetting(context);
  }
  devRebuildClearProgram(context);
}

void devRebuildClearProgram(DevContext& context) {
  Norl3dHolder& holder = context.holder();
  const bool fits = holder.clearProgram != NO_HANDLE && holder.clearProgramOutputs == targetCount(context);
  if (fits || holder.clearSubContext == NO_HANDLE) return;

  const ScopedStateShadow shadow(context, holder.clearSubContext);
  context.renderContext().destroyPixelShader(holder.clearProgram);
  holder.clearProgramOutputs = targetCount(context);
  holder.clearProgram = devBuildClearProgram(context, holder.clearProgramOutputs);
  context.renderContext().bindPixelShader(holder.clearProgram);
}

void devDestroyClearSubContext(DevContext& context) {
  context.renderContext().destroyStateShadow(std::exchange(context.holder().clearSubContext, NO_HANDLE));
  context.renderContext().destroyPixelShader(std::exchange(context.holder().clearProgram, NO_HANDLE));
}

}  // namespace dev
