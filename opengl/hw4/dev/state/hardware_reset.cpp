/*
 * Puts the render context and the device part into known defaults, after which the update
 * functions can send single values. The device part and the clip rectangles come first, then the
 * groups of rasterization, shading, tests and colour writes, each sent whole. Most values are
 * constants, but the draw buffers and the logic operation are taken from the OpenGL state.
 */
#include "opengl/hw4/dev/state/hardware_reset.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/state/clip_rectangles.h"
#include "opengl/hw4/dev/state/pixel_operations.h"

namespace dev {

using namespace norl3d;

namespace {

// Stands in for the drawable until the OpenGL layer reports one.
constexpr Rect INITIAL_RECT{0, 0, 640, 640};
constexpr Float4 TRANSPARENT_BLACK{};

void resetDevicePart(DevContext& context) {
  DevicePart& dev = context.dev;
  // With this reason also in the mask, devUpdateFogMode finds fog off the chip until chooseFogPath
  // clears the reason.
  dev.fogReasons = FOG_SOFTWARE_VERTICES;
  // Of the two range bits the mask holds one at a time: chooseFogPath puts the bit of the mode in
  // use in place of both.
  dev.fogModeMask = FOG_SOFTWARE_VERTICES | FOG_FROM_COORDINATE | FOG_DENSITY_OUT_OF_RANGE;
  dev.vertexBiasX = dev.vertexHeightY = -WINDOW_BIAS;
  dev.frameFlags = FRAME_FINISHED | FRAME_ENDED | FRAME_FLUSHED;
  dev.drawBufferTargets = std::to_array(context.gl.drawBuffers);
  dev.classStates = {};
  dev.preparedClassState = {};
}

void resetRasterization(RenderContext& renderContext) {
  renderContext.setFrontFillMode(FillMode::SOLID);
  renderContext.setBackFillMode(FillMode::SOLID);
  // No culling with clockwise winding is also the pair that devSwitchCulling stores for polygons
  // when culling goes off.
  renderContext.setCullMode(CullMode::NONE);
  renderContext.setFrontFaceWinding(Winding::CLOCKWISE);
  renderContext.setScissorEnable(true);
  renderContext.setPointSize(1.0f);
  renderContext.setLineWidth(1.0f);
  renderContext.setLineAntialiasEnable(false);
  // A fade one pixel wide, centred on a smooth line's sides and ends, covers each column and row of it by its area.
  renderContext.setLineAaRegionWidth(AaRegionWidth::ONE_PIXEL);
  renderContext.setLineEndCapAaRegionWidth(AaRegionWidth::ONE_PIXEL);
  renderContext.setDepthBiasEnable(false);
  renderContext.setDepthBiasConstant(0.0f);
  renderContext.setDepthBiasScale(0.0f);
}

void resetShading(RenderContext& renderContext) {
  renderContext.setShadeMode(InterpolationMode::PERSPECTIVE);
  renderContext.setStateColorA(TRANSPARENT_BLACK);
  renderContext.setStateColorB(TRANSPARENT_BLACK);
  renderContext.setStateFloatA(0.0f);
  renderContext.setChromaKey(0, TRANSPARENT_BLACK, TRANSPARENT_BLACK);
  renderContext.setFogEnable(false);
  renderContext.setFogMode(FogMode::NONE);
  renderContext.setFogSource(FogSource::W);
  renderContext.setFogColor(TRANSPARENT_BLACK);
  // Offset 1 and scale 1 lie within what sendLinearFog accepts: 1 * 512 is below 65535, and 1 is
  // below 127.998.
  renderContext.setFogLinearCoefficients(1.0f, 1.0f);
  renderContext.setFogDensity(1.0f);
}

void resetTests(RenderContext& renderContext) {
  // ALWAYS with three KEEP operations leaves the stencil values alone even once the test is
  // enabled, and one record for both faces makes the winding irrelevant.
  constexpr StencilFace ALWAYS_KEEP{
      0xFF, CompareIndex::ALWAYS, 0, 0xFF, StencilOpIndex::KEEP, StencilOpIndex::KEEP, StencilOpIndex::KEEP};
  renderContext.setAlphaTestEnable(false);
  renderContext.setAlphaFunction(CompareFunction::ALWAYS);
  renderContext.setAlphaReference(0.0f);
  renderContext.setStencilTestEnable(false);
  renderContext.setStencilWriteEnable(false);
  renderContext.setTwoSidedStencilEnable(false);
  devSendStencilFaces(renderContext, ALWAYS_KEEP, ALWAYS_KEEP);
  renderContext.setDepthTestEnable(false);
  renderContext.setDepthWriteEnable(false);
  // Sent although the test is off, because devUpdateDepthFunc sends a function only while the test
  // is enabled.
  renderContext.setDepthFunction(CompareFunction::LESS);
}

void resetColorWrites(RenderContext& renderContext) {
  devSetBlendEnable(renderContext, false);
  renderContext.setBlendFunction(BlendFunction::ADD);
  // ONE and ZERO under ADD give the source unchanged: 0.25 drawn over 0.75 stays 0.25.
  renderContext.setBlendSourceFactor(BlendFactor::ONE);
  renderContext.setBlendDestFactor(BlendFactor::ZERO);
  renderContext.setSeparateAlphaBlendEnable(false);
  renderContext.setBlendAlphaFunction(BlendFunction::ADD);
  renderContext.setBlendAlphaSourceFactor(BlendFactor::ONE);
  renderContext.setBlendAlphaDestFactor(BlendFactor::ZERO);
  renderContext.setBlendColor(TRANSPARENT_BLACK);
  renderContext.setLogicOpEnable(false);
  renderContext.setDitherEnable(true);
  renderContext.setDitherOffset(0, 0);
  // Target 0 alone gets a mask here; devUpdateColorMask sends one for each slot.
  renderContext.setColorWriteMask(0, {});
  renderContext.setColorWriteEnable(true);
}

}  // namespace

void devResetHardwareState(DevContext& context) {
  RenderContext& renderContext = context.renderContext();
  resetDevicePart(context);
  devApplyClipRectangle(context, INITIAL_RECT, ClipKind::INITIAL_BOUNDS);
  devApplyClipRectangle(context, INITIAL_RECT, ClipKind::INITIAL_SCISSOR);
  if (context.dev.platform.platformId < PlatformId::P4) renderContext.setLegacyStateFlag(true);
  resetRasterization(renderContext);
  resetShading(renderContext);
  resetTests(renderContext);
  resetColorWrites(renderContext);
  // resetColorWrites has switched the logic operation off, and this sends which operation the
  // OpenGL state holds.
  devUpdateLogicOp(context);
  context.hooks().resetTextureUnitBindings(context);
}

}  // namespace dev
