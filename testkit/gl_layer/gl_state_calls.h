#pragma once

#include <array>
#include <vector>

#include "testkit/gl_layer/fixed_vertex_stage.h"
#include "testkit/gl_layer/gl_layer.h"

namespace testkit {

// The OpenGL calls that change one piece of fixed-function state, each as the layer makes it: it keeps the value in
// its record and calls the one entry of the library's table that the call names, with nothing validated. Validation
// reaches none of the polygon offset, the fog coordinate's source, the line stipple pattern or the render mode, so a
// context is told of those only by these calls.

// glPolygonOffset.
void polygonOffset(GlLayer& layer, float factor, float units);

// glBlendFuncSeparate, and glBlendFunc where the alpha factors are the colour's.
void blendFunction(GlLayer& layer, dev::BlendFactorIndex source, dev::BlendFactorIndex dest,
                   dev::BlendFactorIndex alphaSource, dev::BlendFactorIndex alphaDest);
inline void blendFunction(GlLayer& layer, dev::BlendFactorIndex source, dev::BlendFactorIndex dest) {
  blendFunction(layer, source, dest, source, dest);
}
// glBlendColor.
void blendColor(GlLayer& layer, const Vec4& color);
// glBlendEquationSeparate, and glBlendEquation where the alpha takes the colour's.
void blendEquation(GlLayer& layer, dev::BlendEquationIndex color, dev::BlendEquationIndex alpha);
inline void blendEquation(GlLayer& layer, dev::BlendEquationIndex both) { blendEquation(layer, both, both); }

// glColorMask: red, green, blue and alpha.
void colorMask(GlLayer& layer, const std::array<bool, 4>& channels);

// glStencilFuncSeparate, glStencilOpSeparate and glStencilMaskSeparate for the front face, the back face or both, in
// the record that the plain calls set. Each has a stencil slot of its own after the three that validation calls, and
// so have a pop of the stencil attributes and the switch of EXT_stencil_two_side.
void stencilFuncSeparate(GlLayer& layer, MaterialFace faces, dev::CompareIndex function, u32 reference, u32 testMask);
void stencilOpSeparate(GlLayer& layer, MaterialFace faces, dev::StencilOpIndex fail, dev::StencilOpIndex depthFail,
                       dev::StencilOpIndex pass);
void stencilMaskSeparate(GlLayer& layer, MaterialFace faces, u32 writeMask);

// EXT_stencil_two_side. While it is on, the record whose faces it sets is the one that the library reads, and
// glStencilFunc, glStencilOp and glStencilMask set the face that glActiveStencilFaceEXT chose; the record of the
// separate calls waits until it is off. The part holds the layer's word that selects the record, and points the
// context at it when it is made. The face chosen changes nothing that a draw reads, so the library hears nothing of it.
class GlTwoSidedStencil final : public LayerPart {
 public:
  explicit GlTwoSidedStencil(GlLayer& layer);

  // glEnable and glDisable of GL_STENCIL_TEST_TWO_SIDE_EXT.
  void enable(bool on);
  // glActiveStencilFaceEXT, of GL_FRONT or GL_BACK.
  void activeFace(MaterialFace face);
  void function(dev::CompareIndex function, u32 reference, u32 testMask);
  void operations(dev::StencilOpIndex fail, dev::StencilOpIndex depthFail, dev::StencilOpIndex pass);
  void writeMask(u32 writeMask);

  bool enabled() const { return (selector_ & dev::USE_TWO_SIDED_STENCIL_RECORD) != 0; }
  MaterialFace chosenFace() const { return activeFace_; }

 private:
  dev::StencilFace& active();

  GlLayer& layer_;
  u32 selector_ = 0;
  MaterialFace activeFace_ = GL_FRONT;
};

// glPushAttrib and glPopAttrib of GL_STENCIL_BUFFER_BIT: the test's switch, the clear value, the records of faces of
// the plain and separate calls and of EXT_stencil_two_side, and that extension's switch and face. A pop hands the faces
// over through a stencil slot of its own, and each switch that it turns through that switch's own entry.
class GlStencilAttributes final : public LayerPart {
 public:
  explicit GlStencilAttributes(GlLayer& layer) : layer_(layer) {}
  void push();
  // Nothing pushed, nothing popped.
  void pop();

 private:
  struct Saved {
    bool testEnabled;
    u32 clearValue;
    dev::StencilRecord faces, twoSidedFaces;
    bool twoSided;
    MaterialFace chosenFace;
  };

  GlLayer& layer_;
  std::vector<Saved> saved_;
};

// glLineStipple. The repeat factor is the layer's alone: it draws every stippled line itself but those of a pattern
// without a gap, which the chip draws whole.
void lineStipple(GlLayer& layer, u16 pattern);

// glFogi(GL_FOG_COORDINATE_SOURCE, GL_FOG_COORDINATE or GL_FRAGMENT_DEPTH).
void fogCoordinateSource(GlLayer& layer, u32 source);

// glRenderMode. In GL_SELECT and GL_FEEDBACK the library leaves the vertices to the layer, which keeps what they hit or
// give and rasterises nothing: it dispatches to its own routines, and has the library keep its draw entries up to date
// in a table that it takes up again once the mode is GL_RENDER.
void renderMode(GlLayer& layer, dev::GlRenderMode mode);

// The layer's part in that: the library's entries while the layer rasterises nothing.
class GlRenderModes final : public LayerPart {
 public:
  explicit GlRenderModes(GlLayer& layer) : layer_(layer) {}
  void change(dev::GlRenderMode mode);

 private:
  GlLayer& layer_;
  dev::DrawTable libraryEntries_{};
};

}  // namespace testkit
