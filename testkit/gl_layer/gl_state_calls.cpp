#include "testkit/gl_layer/gl_state_calls.h"

namespace testkit {

using namespace dev;

namespace {

// The layer's stencil slots after the three that validation calls for glStencilFunc, glStencilOp and glStencilMask.
enum StencilSlot : u32 { FUNCTION_SEPARATE = 3, OPERATIONS_SEPARATE = 4, WRITE_MASK_SEPARATE = 5 };

template <typename Change>
void changeStencil(GlLayer& layer, MaterialFace faces, StencilSlot slot, Change change) {
  StencilRecord& record = layer.gl().stencil;
  if (faces != GL_BACK) change(record.front);
  if (faces != GL_FRONT) change(record.back);
  layer.procs().updateStencil[slot](layer.context());
}

}  // namespace

void polygonOffset(GlLayer& layer, float factor, float units) {
  layer.gl().polygonOffsetFactor = factor;
  layer.gl().polygonOffsetUnits = units;
  layer.procs().updatePolygonOffset(layer.context());
}

void blendFunction(GlLayer& layer, BlendFactorIndex source, BlendFactorIndex dest, BlendFactorIndex alphaSource,
                   BlendFactorIndex alphaDest) {
  GlContext& gl = layer.gl();
  gl.blendSource = source;
  gl.blendDest = dest;
  gl.blendAlphaSource = alphaSource;
  gl.blendAlphaDest = alphaDest;
  layer.procs().updateBlendFunction(layer.context());
}

void blendColor(GlLayer& layer, const Vec4& color) {
  std::ranges::copy(color, layer.gl().blendColor);
  layer.procs().updateBlendColor(layer.context());
}

void blendEquation(GlLayer& layer, BlendEquationIndex color, BlendEquationIndex alpha) {
  layer.gl().blendEquation = color;
  layer.gl().blendAlphaEquation = alpha;
  layer.procs().updateBlendEquation(layer.context());
}

void colorMask(GlLayer& layer, const std::array<bool, 4>& channels) {
  std::ranges::copy(channels, layer.gl().colorMask);
  layer.procs().updateColorMask(layer.context());
}

void stencilFuncSeparate(GlLayer& layer, MaterialFace faces, CompareIndex function, u32 reference, u32 testMask) {
  changeStencil(layer, faces, FUNCTION_SEPARATE, [&](StencilFace& face) {
    face.function = function;
    face.reference = reference;
    face.testMask = testMask;
  });
}

void stencilOpSeparate(GlLayer& layer, MaterialFace faces, StencilOpIndex fail, StencilOpIndex depthFail,
                       StencilOpIndex pass) {
  changeStencil(layer, faces, OPERATIONS_SEPARATE, [&](StencilFace& face) {
    face.failOp = fail;
    face.depthFailOp = depthFail;
    face.passOp = pass;
  });
}

void stencilMaskSeparate(GlLayer& layer, MaterialFace faces, u32 writeMask) {
  changeStencil(layer, faces, WRITE_MASK_SEPARATE, [&](StencilFace& face) { face.writeMask = writeMask; });
}

void lineStipple(GlLayer& layer, u16 pattern) {
  layer.gl().lineStipplePattern = pattern;
  layer.procs().updateLineStipple(layer.context());
}

void fogCoordinateSource(GlLayer& layer, u32 source) {
  layer.gl().fogCoordinateSource = source;
  layer.procs().updateFog(layer.context(), GL_FOG_COORDINATE_SOURCE);
}

void renderMode(GlLayer& layer, GlRenderMode mode) {
  layer.gl().renderMode = mode;
  layer.procs().updateRenderMode(layer.context());
}

}  // namespace testkit
