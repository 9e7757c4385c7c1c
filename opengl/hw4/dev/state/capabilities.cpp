#include "opengl/hw4/dev/state/capabilities.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/state/pixel_operations.h"
#include "opengl/hw4/dev/state/raster_state.h"

namespace dev {
namespace {

struct Capability {
  GlCapability name;
  GlEnableBit bit;
};

constexpr Capability ALPHA_TEST{GL_ALPHA_TEST, ENABLE_ALPHA_TEST};
constexpr Capability BLEND{GL_BLEND, ENABLE_BLEND};
constexpr Capability DITHER{GL_DITHER, ENABLE_DITHER};
constexpr Capability LOGIC_OP{GL_COLOR_LOGIC_OP, ENABLE_COLOR_LOGIC_OP};
constexpr Capability STENCIL_TEST{GL_STENCIL_TEST, ENABLE_STENCIL_TEST};
constexpr Capability DEPTH_TEST{GL_DEPTH_TEST, ENABLE_DEPTH_TEST};
constexpr Capability FOG{GL_FOG, ENABLE_FOG};
constexpr Capability POINT_SMOOTH{GL_POINT_SMOOTH, ENABLE_POINT_SMOOTH};
constexpr Capability LINE_STIPPLE{GL_LINE_STIPPLE, ENABLE_LINE_STIPPLE};
constexpr Capability LINE_SMOOTH{GL_LINE_SMOOTH, ENABLE_LINE_SMOOTH};
constexpr Capability POLYGON_STIPPLE{GL_POLYGON_STIPPLE, ENABLE_POLYGON_STIPPLE};
constexpr Capability SCISSOR_TEST{GL_SCISSOR_TEST, ENABLE_SCISSOR_TEST};
constexpr Capability CULL_FACE{GL_CULL_FACE, ENABLE_CULL_FACE};

// Culling is missing: only the polygon group switches it.
constexpr Capability ENABLES_GROUP[] = {ALPHA_TEST,      BLEND,       DITHER,       LOGIC_OP,     STENCIL_TEST,
                                        DEPTH_TEST,      FOG,         POINT_SMOOTH, LINE_STIPPLE, LINE_SMOOTH,
                                        POLYGON_STIPPLE, SCISSOR_TEST};

// One step of a group's validation: a capability to follow, or an entry of the main table to call.
void send(DevContext& context, Capability capability) {
  const DevProcTable& procs = context.gl.procs;
  (context.gl.isEnabled(capability.bit) ? procs.enable : procs.disable)(context, capability.name);
}
void send(DevContext& context, ContextEntry entry) { entry(context); }

void sendFogColor(DevContext& context) { context.gl.procs.updateFog(context, GL_FOG_COLOR); }

void switchPolygonStipple(DevContext& context, bool on) {
  context.dev.preparedClassState.dirtyBits &= ~DIRTY_STIPPLE_ON;
  assignBits(context.polygonClassState().dirtyBits, DIRTY_STIPPLE_ON, on);
  assignBits(context.dev.drawGateEnable, GATE_POLYGON_STIPPLE, on);
  devMarkPolygonsDirty(context, DIRTY_FRAGMENT_PROGRAM);
}

void switchPolygonOffset(DevContext& context, bool on) {
  PrimitiveClassState& polygons = context.polygonClassState();
  assignBits(polygons.dirtyBits, DIRTY_OFFSET_ON, on);
  if (context.dev.chipOffsetsDepth) polygons.polygonOffsetEnabled = on;
  devMarkPolygonsDirty(context, DIRTY_DEPTH_OFFSET);
}

// By what the context took of its framebuffer, whose attachments another context of the group may have changed since.
// Without a stencil buffer OpenGL passes every fragment, and the chip is switched off rather than left as it was: the
// depth buffer's words may still hold stencil values, as a depth and stencil renderbuffer attached for depth alone
// does.
void switchStencilTest(DevContext& context, bool on) {
  const bool tests = on && context.dev.drawableViews.known().hasStencil();
  context.renderContext().setStencilTestEnable(tests);
  context.renderContext().setStencilWriteEnable(tests);
  devRestoreDrawEntries(context);
}

void switchScissorTest(DevContext& context, bool on) {
  assignBits(context.dev.drawGateEnable, GATE_EMPTY_SCISSOR, on);
  if (context.dev.drawGateMask & GATE_EMPTY_SCISSOR) devRestoreDrawEntries(context);
  context.gl.procs.updateScissor(context);
}

}  // namespace

void devSwitchCap(DevContext& context, u32 capability, bool on) {
  GlContext& gl = context.gl;
  norl3d::RenderContext& renderContext = context.renderContext();
  switch (capability) {
    case GL_POINT_SMOOTH:
      assignBits(context.dev.drawGateMask, GATE_POINT_SMOOTH, on);
      devRestoreClassEntries(context, CLASS_POINTS);
      break;
    case GL_LINE_SMOOTH:
      devUpdateLineState(context);
      renderContext.setLineAntialiasEnable(on);
      break;
    case GL_LINE_STIPPLE: devSwitchLineStipple(context, on); break;
    case GL_POLYGON_STIPPLE: switchPolygonStipple(context, on); break;
    case GL_CULL_FACE: devSwitchCulling(context, on); break;
    case GL_DEPTH_TEST: gl.procs.updateDepthFunc(context); break;
    case GL_STENCIL_TEST: switchStencilTest(context, on); break;
    case GL_ALPHA_TEST: devSwitchAlphaTest(context, on); break;
    case GL_DITHER: renderContext.setDitherEnable(on); break;
    case GL_BLEND: gl.procs.updateBlendFunction(context); break;
    case GL_COLOR_LOGIC_OP: devUpdateLogicOpEnable(context); break;
    case GL_SCISSOR_TEST: switchScissorTest(context, on); break;
    case GL_POLYGON_OFFSET_FILL: switchPolygonOffset(context, on); break;
    case GL_FRAGMENT_PROGRAM_ARB: devMarkPolygonsDirty(context, DIRTY_DEPTH_OFFSET); break;
    default:
      if (capability < GL_CLIP_PLANE0 || capability > GL_CLIP_PLANE5) break;
      gl.flags |= GL_FLAG_REVALIDATE_CLIP_PLANES;
      gl.clipPlanesChanged |= 1;
  }
}

void devFollowStencilBuffer(DevContext& context) {
  switchStencilTest(context, context.gl.isEnabled(ENABLE_STENCIL_TEST));
}

void devValidateState(DevContext& context, u32 groups) {
  const DevProcTable& procs = context.gl.procs;
  const auto group = [&](StateGroupMask bit, auto... steps) {
    if (groups & bit) (send(context, steps), ...);
  };
  // The draw buffers come first, as what the buffers that they name store shapes the operations sent after them. Their
  // update ends with the colour mask, and the blend function's also switches blending, so neither mask nor switch is
  // sent again, nor blending with the logic operation's switch; the blend equation's update is sent only if it is
  // another entry.
  group(GROUP_COLOR_BUFFER, devValidateDrawBuffers, ALPHA_TEST, procs.updateAlphaFunc, procs.updateBlendFunction);
  if ((groups & GROUP_COLOR_BUFFER) && procs.updateBlendEquation != procs.updateBlendFunction)
    procs.updateBlendEquation(context);
  group(GROUP_COLOR_BUFFER, procs.updateBlendColor, DITHER, devSendLogicOpEnable, procs.updateLogicOp);
  group(GROUP_DEPTH, DEPTH_TEST, procs.updateDepthFunc, procs.updateDepthMask);
  group(GROUP_FOG, FOG, sendFogColor);
  group(GROUP_SHADING, procs.updateShadeModel);
  group(GROUP_POINT, POINT_SMOOTH, procs.updatePointSize, procs.updatePointParams);
  group(GROUP_LINE, LINE_STIPPLE, LINE_SMOOTH, procs.updateLineState);
  group(GROUP_POLYGON, CULL_FACE, procs.updateFrontFace, procs.updateCullFace, procs.updatePolygonMode);
  group(GROUP_POLYGON_STIPPLE, POLYGON_STIPPLE, procs.updatePolygonStipple);
  group(GROUP_SCISSOR, SCISSOR_TEST, procs.updateScissor);
  group(GROUP_STENCIL, STENCIL_TEST, procs.updateStencil[0], procs.updateStencil[1], procs.updateStencil[2]);

  // When every group has changed, each has switched its own.
  if ((groups & GROUP_ENABLES) && (groups & GROUP_ALL) != GROUP_ALL) {
    for (Capability capability : ENABLES_GROUP) send(context, capability);
  }
}

}  // namespace dev
