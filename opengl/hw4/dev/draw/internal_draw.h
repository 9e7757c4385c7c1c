#pragma once

#include <initializer_list>

#include "norl3d/device/context/api_values.h"
#include "norl3d/tokens/stage_programs.h"
#include "opengl/hw4/dev/draw/vertex_formats.h"

// What the draws have in common that the library makes for itself: each is one rectangle in window coordinates, drawn
// in a state shadow of its own so that the application's state stays as it is.
namespace dev {

struct DevContext;

// The chip completes a rectangle from three corners.
constexpr u32 RECTANGLE_CORNERS = 3;

// Keeps another state shadow current while it lives.
class ScopedStateShadow {
 public:
  ScopedStateShadow(DevContext& context, norl3d::Handle shadow);
  ~ScopedStateShadow();
  ScopedStateShadow(const ScopedStateShadow&) = delete;
  ScopedStateShadow& operator=(const ScopedStateShadow&) = delete;

 private:
  DevContext& context_;
};

// Declares a vertex of just these elements, in this order: two floats for the coordinate and four for any other.
void devSetRectVertexLayout(DevContext& context, std::initializer_list<FixedElement> elements);

// Switches off everything that would cull, test or change a pixel. The stencil test, once enabled, only writes.
void devSetPassThroughState(DevContext& context, norl3d::Winding frontFace);

// Each answers NO_HANDLE when memory runs out.

// Writes the vertices' colour to this many targets.
norl3d::Handle devBuildClearProgram(DevContext& context, u32 targetCount);

// Writes opaque black, in place of an application's program that cannot run.
norl3d::Handle devBuildBlackProgram(DevContext& context);

// Writes the texel of unit 0, with the secondary colour added or not, to each of the targets.
enum class ColorSum { NO, YES };
norl3d::Handle devBuildTexelProgram(DevContext& context, norl3d::TokenProfile profile,
                                    norl3d::InterpolationMode interpolation, ColorSum colorSum, u32 targetCount = 1);

// Writes the red channel of unit 0's texel as the depth, and the texel as the colour of the first target.
norl3d::Handle devBuildDepthTexelProgram(DevContext& context);

}  // namespace dev
