#include "opengl/hw4/dev/state/pixel_operations.h"

#include <algorithm>
#include <bit>

#include <xmmintrin.h>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/queries.h"
#include "opengl/hw4/dev/draw/clear.h"
#include "opengl/hw4/dev/draw/draw_entries.h"
#include "opengl/hw4/dev/state/conversions.h"
#include "opengl/hw4/dev/state/path_switches.h"

namespace dev {

using namespace norl3d;

namespace {

constexpr bool readsDestinationAlpha(BlendFactorIndex factor) {
  using enum BlendFactorIndex;
  return factor == DEST_ALPHA || factor == ONE_MINUS_DEST_ALPHA || factor == SOURCE_ALPHA_SATURATE;
}

// The channels of the blend colour that a factor reads, as bits from red up: a constant colour's red, green and blue
// for the colour's channels and its alpha for the alpha's, and a constant alpha its alpha for all.
constexpr u32 CONSTANT_RGB_BITS = 0x7, CONSTANT_ALPHA_BIT = 0x8;
constexpr u32 constantChannelsRead(BlendFactorIndex factor, bool forAlpha) {
  using enum BlendFactorIndex;
  switch (factor) {
    case CONSTANT_COLOR:
    case ONE_MINUS_CONSTANT_COLOR: return forAlpha ? CONSTANT_ALPHA_BIT : CONSTANT_RGB_BITS;
    case CONSTANT_ALPHA:
    case ONE_MINUS_CONSTANT_ALPHA: return CONSTANT_ALPHA_BIT;
    default: return 0;
  }
}

// The channels, as bits from red up, that lie outside [+0, 1]: those whose bits, read as an unsigned integer, lie above
// those of 1, as every negative number and every number above 1 does, NaN included.
u32 channelsOutsideUnit(const float (&color)[4]) {
  u32 outside = 0;
  for (u32 c = 0; c < 4; ++c) outside |= u32{std::bit_cast<u32>(color[c]) > std::bit_cast<u32>(1.0f)} << c;
  return outside;
}

struct BlendTerms {
  BlendFunction function;
  BlendFactor source, dest;
};

bool ignoresFactors(BlendEquationIndex equation) { return equation >= BlendEquationIndex::MIN; }

// The chip applies the factors even to the minimum and the maximum.
BlendTerms blendTerms(BlendEquationIndex equation, BlendFactorIndex source, BlendFactorIndex dest, bool hasAlpha) {
  if (ignoresFactors(equation)) return {convert(equation), BlendFactor::ONE, BlendFactor::ONE};
  return {convert(equation), convert(source, hasAlpha), convert(dest, hasAlpha)};
}

bool blendsAlphaSeparately(const GlContext& gl) {
  if (gl.blendAlphaEquation != gl.blendEquation) return true;
  return !ignoresFactors(gl.blendEquation) &&
         (gl.blendAlphaSource != gl.blendSource || gl.blendAlphaDest != gl.blendDest);
}

// Where the draw buffers differ in what one of these operations depends on, the chip, which applies it alike to every
// target, would be wrong for some: a logic operation, which OpenGL applies to no float buffer; the colour's factors
// reading the destination's alpha, which a buffer without alpha reads as 1; or a factor reading a channel of a blend
// colour outside [0, 1], which OpenGL clamps for a fixed-point buffer alone. Each equation reads its own factors, and
// none under the minimum or the maximum. The alpha's factors change only the alpha: what they read of the destination's
// alpha reaches no buffer without alpha, and what they read of the blend colour is its alpha.
[[gnu::cold]] bool mixesFragmentOperations(const DevContext& context) {
  const GlContext& gl = context.gl;
  const DrawnFormats& drawn = context.dev.drawnFormats;
  if (gl.isEnabled(ENABLE_COLOR_LOGIC_OP)) return drawn.mixesFloat();
  if (!gl.isEnabled(ENABLE_BLEND)) return false;
  const bool colorWeighs = !ignoresFactors(gl.blendEquation);
  const bool alphaWeighs = !ignoresFactors(gl.blendAlphaEquation);
  const bool readsAlpha = colorWeighs && (readsDestinationAlpha(gl.blendSource) || readsDestinationAlpha(gl.blendDest));
  u32 constantRead = 0;
  if (colorWeighs)
    constantRead |= constantChannelsRead(gl.blendSource, false) | constantChannelsRead(gl.blendDest, false);
  if (alphaWeighs)
    constantRead |= constantChannelsRead(gl.blendAlphaSource, true) | constantChannelsRead(gl.blendAlphaDest, true);
  const bool readsHeldConstant = (constantRead & channelsOutsideUnit(gl.blendColor)) != 0;
  return (drawn.mixesAlpha() && readsAlpha) || (drawn.mixesFloat() && readsHeldConstant);
}

// Draw buffers of one kind close it for nothing; a change of what they store sets it anew (takeDrawnFormats).
void updateFragmentOperationsGate(DevContext& context) {
  if (context.dev.drawnFormats.mixes()) [[unlikely]]
    devSetDrawGate(context, GATE_FRAGMENT_OPERATIONS, mixesFragmentOperations(context));
}

// A fixed-point buffer holds the colour in [0, 1]. The clamp is one vector's: maxps and minps give their second
// operand wherever the first is not above or below it, as std::clamp gives the colour, so a NaN and -0 pass as they
// are.
Float4 blendColorFor(const GlContext& gl, DrawnFormats drawn) {
  __m128 color = _mm_loadu_ps(gl.blendColor);
  if (!drawn.isAllFloat()) color = _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), color));
  Float4 sent;
  _mm_storeu_ps(sent.data(), color);
  return sent;
}

// From what the context took of its buffers with its views, as the window may close on another thread. The gate
// follows at once; what else depends on the formats is for the caller to send. True where they have changed.
[[gnu::always_inline]] inline bool takeDrawnFormats(DevContext& context) {
  const DrawnFormats drawn = context.dev.drawableViews.known().formatsAt(context.dev.drawnPlaces);
  if (drawn == context.dev.drawnFormats) return false;
  context.dev.drawnFormats = drawn;
  devSetDrawGate(context, GATE_FRAGMENT_OPERATIONS, mixesFragmentOperations(context));
  return true;
}

// True where the places drawn into have changed.
[[gnu::always_inline]] inline bool placeDrawBuffers(DevContext& context) {
  GlContext& gl = context.gl;
  devRebuildClearProgram(context);
  // With no buffer to draw into, the chip still needs a target.
  if (gl.drawBufferNames[0] == 0 && !gl.drawBufferChosen && context.framebuffer()) {
    gl.drawBuffers[0] = context.framebuffer()->doubleBuffered ? BACK_BUFFER : FRONT_BUFFER;
  }
  std::copy_n(gl.drawBuffers, MAX_DRAW_BUFFERS, context.dev.drawBufferTargets.begin());
  devUpdateColorMask(context);
  u32 drawnPlaces = 0;
  for (u32 target = 0; target < std::min(gl.drawBufferCount, MAX_DRAW_BUFFERS); ++target)
    drawnPlaces |= u32{gl.drawBufferNames[target] != 0} << gl.drawBuffers[target];
  return std::exchange(context.dev.drawnPlaces, drawnPlaces) != drawnPlaces;
}

// Family 8's colour calculator tests the alpha that it takes in, held to the first target's range, and its kernels test
// none. Where the layer's word leaves colours unclamped, OpenGL compares the alpha and the reference as they are, which
// a fixed-point target's range cannot hold, so such a test is the layer's; one that holds or fails whatever the values
// stays on the chip. Families 3 to 7 test such an alpha in the pixel kernel.
[[gnu::cold, gnu::noinline]] void setAlphaTestGate(DevContext& context) {
  const GlContext& gl = context.gl;
  const bool comparesValues = gl.isEnabled(ENABLE_ALPHA_TEST) && gl.alphaFunction != CompareIndex::ALWAYS &&
                              gl.alphaFunction != CompareIndex::NEVER;
  const bool unclampedOverFixedPoint = !clampsFragmentColors(gl) && !context.dev.drawnFormats.isAllFloat();
  devSetDrawGate(context, GATE_ALPHA_TEST,
                 comparesValues && unclampedOverFixedPoint && context.dev.platform.platformId == PlatformId::P8);
}

}  // namespace

// Under the clamp, with the gate open, there is nothing to decide.
void devUpdateAlphaTestGate(DevContext& context) {
  if (!clampsFragmentColors(context.gl) || (context.dev.drawGateMask & GATE_ALPHA_TEST)) [[unlikely]]
    setAlphaTestGate(context);
}

void devSwitchAlphaTest(DevContext& context, bool on) {
  context.renderContext().setAlphaTestEnable(on);
  devUpdateAlphaTestGate(context);
}

// The reference goes as OpenGL gives it. The render context holds it to [0, 1] where the colour calculator holds the
// colour so, by the clamp that the layer's word selects, and compares it at the precision of the buffer drawn into.
void devUpdateAlphaFunc(DevContext& context) {
  context.renderContext().setAlphaFunction(convert(context.gl.alphaFunction));
  context.renderContext().setAlphaReference(context.gl.alphaReference);
  devUpdateAlphaTestGate(context);
}

void devFollowDrawnFormats(DevContext& context) {
  if (!takeDrawnFormats(context)) return;
  const DevProcTable& procs = context.gl.procs;
  procs.updateAlphaFunc(context);
  procs.updateBlendFunction(context);
  procs.updateBlendColor(context);
  devUpdateLogicOpEnable(context);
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
  updateFragmentOperationsGate(context);
  devSetBlendEnable(renderContext, gl.isEnabled(ENABLE_BLEND) && !gl.isEnabled(ENABLE_COLOR_LOGIC_OP));
  if (!gl.isEnabled(ENABLE_BLEND)) return;

  const bool hasAlpha = !context.dev.drawnFormats.lacksAlpha();
  const bool isSeparate = blendsAlphaSeparately(gl);
  renderContext.setSeparateAlphaBlendEnable(isSeparate);
  if (isSeparate) {
    const BlendTerms alpha = blendTerms(gl.blendAlphaEquation, gl.blendAlphaSource, gl.blendAlphaDest, hasAlpha);
    renderContext.setBlendAlphaSourceFactor(alpha.source);
    renderContext.setBlendAlphaDestFactor(alpha.dest);
    renderContext.setBlendAlphaFunction(alpha.function);
  }
  const BlendTerms color = blendTerms(gl.blendEquation, gl.blendSource, gl.blendDest, hasAlpha);
  renderContext.setBlendSourceFactor(color.source);
  renderContext.setBlendDestFactor(color.dest);
  renderContext.setBlendFunction(color.function);
}

// OpenGL clamps the blend colour for a fixed-point buffer, and uses it as it is for a float one.
void devUpdateBlendColor(DevContext& context) {
  context.renderContext().setBlendColor(blendColorFor(context.gl, context.dev.drawnFormats));
  updateFragmentOperationsGate(context);
}

void devUpdateLogicOp(DevContext& context) { context.renderContext().setLogicOp(convertLogicOp(context.gl.logicOp)); }

// A logic operation leaves a float buffer the colour as drawn.
void devSendLogicOpEnable(DevContext& context) {
  const bool isOn = context.gl.isEnabled(ENABLE_COLOR_LOGIC_OP);
  context.renderContext().setLogicOpEnable(isOn && !context.dev.drawnFormats.isAllFloat());
}

// A logic operation switches blending off.
void devUpdateLogicOpEnable(DevContext& context) {
  const GlContext& gl = context.gl;
  devSendLogicOpEnable(context);
  if (gl.isEnabled(ENABLE_BLEND)) devSetBlendEnable(context.renderContext(), !gl.isEnabled(ENABLE_COLOR_LOGIC_OP));
  updateFragmentOperationsGate(context);
}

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
  if (placeDrawBuffers(context)) devFollowDrawnFormats(context);
}

void devValidateDrawBuffers(DevContext& context) {
  if (placeDrawBuffers(context)) takeDrawnFormats(context);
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
