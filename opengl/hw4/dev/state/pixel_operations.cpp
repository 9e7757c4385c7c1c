#include "opengl/hw4/dev/state/pixel_operations.h"

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/clear.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/state/conversions.h"

namespace dev {

using namespace norl3d;

namespace {

// From what the context took of its buffers with its views, as the window may close on another thread.
bool drawsToFixedPointBuffer(const DevContext& context) {
  if (!context.framebuffer()) return true;
  const DrawableViews::Places& places = context.dev.drawableViews.known();
  return std::any_of(context.gl.drawBuffers, context.gl.drawBuffers + context.gl.drawBufferCount,
                     [&](u32 place) { return places.buffer(place).isPresent && !places.buffer(place).isFloat; });
}

struct BlendTerms {
  BlendFunction function;
  BlendFactor source, dest;
};

bool ignoresFactors(BlendEquationIndex equation) { return equation >= BlendEquationIndex::MIN; }

// The chip applies the factors even to the minimum and the maximum.
BlendTerms blendTerms(const DevContext& context, BlendEquationIndex equation, BlendFactorIndex source,
                      BlendFactorIndex dest) {
  if (ignoresFactors(equation)) return {convert(equation), BlendFactor::ONE, BlendFactor::ONE};
  const bool hasAlpha = context.dev.hasDestinationAlpha;
  return {convert(equation), convert(source, hasAlpha), convert(dest, hasAlpha)};
}

bool blendsAlphaSeparately(const GlContext& gl) {
  if (gl.blendAlphaEquation != gl.blendEquation) return true;
  return !ignoresFactors(gl.blendEquation) &&
         (gl.blendAlphaSource != gl.blendSource || gl.blendAlphaDest != gl.blendDest);
}

}  // namespace

void devUpdateAlphaFunc(DevContext& context) {
  // Half a step more makes the chip's truncation round.
  float reference = 0.5f / context.gl.colorScale[3] + context.gl.alphaReference;
  if (reference > 1.0f && drawsToFixedPointBuffer(context)) reference = 1.0f;
  context.renderContext().setAlphaFunction(convert(context.gl.alphaFunction));
  context.renderContext().setAlphaReference(reference);
}

void devUpdateDepthFunc(DevContext& context) {
  RenderContext& renderContext = context.renderContext();
  const bool tests = context.gl.isEnabled(ENABLE_DEPTH_TEST);
  if (tests) renderContext.setDepthFunction(convert(context.gl.depthFunction));
  renderContext.setDepthTestEnable(tests);
  if (!tests || context.gl.depthMask) renderContext.setDepthWriteEnable(tests);
}

void devUpdateDepthMask(DevContext& context) {
  if (!context.gl.depthMask || context.gl.isEnabled(ENABLE_DEPTH_TEST))
    context.renderContext().setDepthWriteEnable(context.gl.depthMask);
}

void devSetBlendEnable(RenderContext& renderContext, bool enable) {
  for (u32 target = 0; target < MAX_DRAW_BUFFERS; ++target) renderContext.setBlendEnable(target, enable);
}

void devUpdateBlendState(DevContext& context) {
  const GlContext& gl = context.gl;
  RenderContext& renderContext = context.renderContext();
  devSetBlendEnable(renderContext, gl.isEnabled(ENABLE_BLEND) && !gl.isEnabled(ENABLE_COLOR_LOGIC_OP));
  if (!gl.isEnabled(ENABLE_BLEND)) return;

  const bool isSeparate = blendsAlphaSeparately(gl);
  renderContext.setSeparateAlphaBlendEnable(isSeparate);
  if (isSeparate) {
    const BlendTerms alpha = blendTerms(context, gl.blendAlphaEquation, gl.blendAlphaSource, gl.blendAlphaDest);
    renderContext.setBlendAlphaSourceFactor(alpha.source);
    renderContext.setBlendAlphaDestFactor(alpha.dest);
    renderContext.setBlendAlphaFunction(alpha.function);
  }
  const BlendTerms color = blendTerms(context, gl.blendEquation, gl.blendSource, gl.blendDest);
  renderContext.setBlendSourceFactor(color.source);
  renderContext.setBlendDestFactor(color.dest);
  renderContext.setBlendFunction(color.function);
}

void devUpdateBlendColor(DevContext& context) {
  context.renderContext().setBlendColor(std::to_array(context.gl.blendColor));
}

void devUpdateLogicOp(DevContext& context) { context.renderContext().setLogicOp(convertLogicOp(context.gl.logicOp)); }

void devUpdateColorMask(DevContext& context) {
  const GlContext& gl = context.gl;
  ColorWriteMask mask = colorWriteMask(gl.colorMask);
  if (devFragmentProgramActive(context)) {
    const ColorWriteMask written = colorWriteMask(gl.fragmentProgram->object->channelMask);
    mask = {mask.red && written.red, mask.green && written.green, mask.blue && written.blue,
            mask.alpha && written.alpha};
  }

  RenderContext& renderContext = context.renderContext();
  renderContext.setColorWriteEnable(mask.any() && devSetDrawBufferMasks(renderContext, gl, mask));
}

bool devSetDrawBufferMasks(RenderContext& renderContext, const GlContext& gl, const ColorWriteMask& mask) {
  const ColorWriteMask maskIfBuffer[] = {{false, false, false, false}, mask};
  bool named = false;
  for (u32 target = 0; target < MAX_DRAW_BUFFERS; ++target) {
    const bool hasBuffer = gl.drawBufferNames[target] != 0;
    renderContext.setColorWriteMask(target, maskIfBuffer[hasBuffer]);
    named |= hasBuffer;
  }
  return named;
}

void devUpdateDrawBuffers(DevContext& context) {
  GlContext& gl = context.gl;
  devRebuildClearProgram(context);
  // With no buffer to draw into, the chip still needs a target.
  if (gl.drawBufferNames[0] == 0 && !gl.drawBufferChosen && context.framebuffer()) {
    gl.drawBuffers[0] = context.framebuffer()->doubleBuffered ? BACK_BUFFER : FRONT_BUFFER;
  }
  std::copy_n(gl.drawBuffers, gl.drawBufferCount, context.dev.drawBufferTargets.begin());
  devUpdateColorMask(context);
}

void devMarkStencilDirty(DevContext& context) {
  context.markAllClasses(DIRTY_STENCIL);
  devRestoreDrawEntries(context);
}

void devSendStencilFaces(RenderContext& renderContext, const StencilFace& front, const StencilFace& back) {
  renderContext.setStencilWriteMask(front.writeMask);
  renderContext.setStencilReference(front.reference);
  renderContext.setStencilFunction(convert(front.function));
  renderContext.setStencilTestMask(front.testMask);
  renderContext.setStencilFailOp(convert(front.failOp));
  renderContext.setStencilDepthFailOp(convert(front.depthFailOp));
  renderContext.setStencilDepthPassOp(convert(front.passOp));
  renderContext.setBackStencilWriteMask(back.writeMask);
  renderContext.setBackStencilReference(back.reference);
  renderContext.setBackStencilFunction(convert(back.function));
  renderContext.setBackStencilTestMask(back.testMask);
  renderContext.setBackStencilFailOp(convert(back.failOp));
  renderContext.setBackStencilDepthFailOp(convert(back.depthFailOp));
  renderContext.setBackStencilDepthPassOp(convert(back.passOp));
}

void devSendStencilState(DevContext& context, bool swapFaces) {
  RenderContext& renderContext = context.renderContext();
  const StencilRecord& stencil = context.gl.activeStencil();
  const bool isTwoSided = stencil.front != stencil.back;
  if (isTwoSided != (context.gl.twoSidedStencilActive != 0)) {
    renderContext.setTwoSidedStencilEnable(isTwoSided);
    context.gl.twoSidedStencilActive = isTwoSided;
    context.markAllClasses(DIRTY_STENCIL, isTwoSided);
    devRestoreDrawEntries(context);
  }
  devSendStencilFaces(renderContext, swapFaces ? stencil.back : stencil.front,
                      swapFaces ? stencil.front : stencil.back);
}

}  // namespace dev
