/*
 * Changes fixed-function state by storing the new value in the context's record and then calling
 * the library's entry for that state. The entries are handed the context and not the new values,
 * so the store has to come first. Stencil calls share one table of entries, indexed by slot, and
 * work on two records of faces, one for the separate calls and one for the two-sided extension,
 * with a selector word to tell them apart. The attribute stack saves both records with their
 * switches, and the render mode swaps whole dispatch tables around its entry.
 */
#include "testkit/gl_layer/gl_state_calls.h"

namespace testkit {

using namespace dev;

namespace {

// The layer's stencil slots: validation calls the first three, which are glStencilFunc's, glStencilOp's and
// glStencilMask's.
enum StencilSlot : u32 {
  FUNCTION = 0,
  OPERATIONS = 1,
  WRITE_MASK = 2,
  FUNCTION_SEPARATE = 3,
  OPERATIONS_SEPARATE = 4,
  WRITE_MASK_SEPARATE = 5,
  POPPED_ATTRIBUTES = 6,
  TWO_SIDED = 7,
};

// Only GL_BACK spares the front face and only GL_FRONT spares the back one, so GL_FRONT_AND_BACK
// applies the change to both. The slot is called once, after the faces are written.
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

// The context keeps the address of selector_, so the part must neither move nor go while the
// library may still read the word.
GlTwoSidedStencil::GlTwoSidedStencil(GlLayer& layer) : layer_(layer) { layer.gl().stencilSelector = &selector_; }

// Turns one bit and keeps the rest of the word. The entry needs no argument for it, since the
// context already points at the word.
void GlTwoSidedStencil::enable(bool on) {
  selector_ = on ? selector_ | USE_TWO_SIDED_STENCIL_RECORD : selector_ & ~USE_TWO_SIDED_STENCIL_RECORD;
  layer_.procs().updateStencil[TWO_SIDED](layer_.context());
}

void GlTwoSidedStencil::activeFace(MaterialFace face) { activeFace_ = face; }

StencilFace& GlTwoSidedStencil::active() {
  StencilRecord& record = layer_.gl().twoSidedStencil;
  return activeFace_ == GL_BACK ? record.back : record.front;
}

// Writes the two-sided record whether or not the switch is on, and calls the plain call's slot,
// not the separate one's.
void GlTwoSidedStencil::function(CompareIndex function, u32 reference, u32 testMask) {
  StencilFace& face = active();
  face.function = function;
  face.reference = reference;
  face.testMask = testMask;
  layer_.procs().updateStencil[FUNCTION](layer_.context());
}

void GlTwoSidedStencil::operations(StencilOpIndex fail, StencilOpIndex depthFail, StencilOpIndex pass) {
  StencilFace& face = active();
  face.failOp = fail;
  face.depthFailOp = depthFail;
  face.passOp = pass;
  layer_.procs().updateStencil[OPERATIONS](layer_.context());
}

void GlTwoSidedStencil::writeMask(u32 writeMask) {
  active().writeMask = writeMask;
  layer_.procs().updateStencil[WRITE_MASK](layer_.context());
}

void GlStencilAttributes::push() {
  GlContext& gl = layer_.gl();
  // Null where the context has no such part, which is then saved as switched off with GL_FRONT
  // chosen.
  const GlTwoSidedStencil* extension = layer_.find<GlTwoSidedStencil>();
  const OutsideLibrary outside;
  saved_.push_back({.testEnabled = gl.isEnabled(ENABLE_STENCIL_TEST),
                    .clearValue = gl.clearStencil,
                    .faces = gl.stencil,
                    .twoSidedFaces = gl.twoSidedStencil,
                    .twoSided = extension && extension->enabled(),
                    .chosenFace = extension ? extension->chosenFace() : GL_FRONT});
}

void GlStencilAttributes::pop() {
  if (saved_.empty()) return;
  // A copy, because pop_back() destroys the element while its values are still needed below.
  const Saved saved = saved_.back();
  {
    // The guard covers only the vector's change and ends before the library's entries are called.
    const OutsideLibrary outside;
    saved_.pop_back();
  }
  GlContext& gl = layer_.gl();
  gl.clearStencil = saved.clearValue;
  gl.stencil = saved.faces;
  gl.twoSidedStencil = saved.twoSidedFaces;
  // Both records are back in place before this one call, which stands for the two of them.
  layer_.procs().updateStencil[POPPED_ATTRIBUTES](layer_.context());
  // A part made after the push is reset too: the push saved it as off with GL_FRONT, so an
  // extension enabled in between is switched off here.
  if (GlTwoSidedStencil* extension = layer_.find<GlTwoSidedStencil>()) {
    extension->activeFace(saved.chosenFace);
    if (extension->enabled() != saved.twoSided) extension->enable(saved.twoSided);
  }
  // The switch goes through the layer only when it differs, so a pop that changes nothing makes no
  // call for it.
  if (gl.isEnabled(ENABLE_STENCIL_TEST) != saved.testEnabled) layer_.enable(GL_STENCIL_TEST, saved.testEnabled);
}

void lineStipple(GlLayer& layer, u16 pattern) {
  layer.gl().lineStipplePattern = pattern;
  layer.procs().updateLineStipple(layer.context());
}

void fogCoordinateSource(GlLayer& layer, u32 source) {
  layer.gl().fogCoordinateSource = source;
  layer.procs().updateFog(layer.context(), GL_FOG_COORDINATE_SOURCE);
}

void renderMode(GlLayer& layer, GlRenderMode mode) { layer.part<GlRenderModes>().change(mode); }

// The library writes the entries that it restores into the table that the layer names active, before and after the
// change: the table that draws on entering either mode, and the one that waits on leaving it.
void GlRenderModes::change(GlRenderMode mode) {
  GlContext& gl = layer_.gl();
  // Both are worked out before the record takes the new mode. From GL_SELECT to GL_FEEDBACK both
  // are false, so neither branch runs and libraryEntries_ is not overwritten with the layer's own
  // routines.
  const bool rasterises = gl.renderMode == GL_RENDER, willRasterise = mode == GL_RENDER;
  if (rasterises && !willRasterise) {
    // The library's table is set aside and the active pointer moved before the entry runs, so that
    // what the library writes there lands in the waiting table and not over the layer's routines.
    libraryEntries_ = std::exchange(gl.dispatch, gl.layerDraw);
    gl.activeDrawTable = &libraryEntries_;
  }
  gl.renderMode = mode;
  layer_.procs().updateRenderMode(layer_.context());
  if (!rasterises && willRasterise) {
    // Copied back only after the entry has run, so that the entries it wrote into the waiting
    // table come along.
    gl.dispatch = libraryEntries_;
    gl.activeDrawTable = &gl.dispatch;
  }
}

}  // namespace testkit
