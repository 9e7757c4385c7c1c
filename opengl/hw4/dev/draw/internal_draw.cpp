/*
 * Supplies what the driver's own rectangles need: a state shadow for the length of a scope, a
 * vertex layout, a neutral fixed state and small pixel programs. The programs share
 * buildPixelShader, which creates a token program, lets the caller's function fill it and makes a
 * shader from it. The layout and the programs meet in the element numbers: a program reads an
 * element that the layout of the same draw must contain.
 */
#include "opengl/hw4/dev/draw/internal_draw.h"

#include "norl3d/device/context/render_context.h"
#include "norl3d/tokens/token_builder.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/state/pixel_operations.h"

namespace dev {

using namespace norl3d;
using namespace norl3d::tok;

namespace {

// Texture coordinates have two floats and the others four, so the rectangle's vertices must be
// written to match.
VertexElement describeElement(FixedElement element, u32 offset) {
  using enum DeclarationKind;
  const auto present = [&](DeclarationKind usage, SurfaceFormat format = SurfaceFormat::RGBA32_FLOAT) {
    return VertexElement{.usage = usage, .format = format, .offset = offset, .enabled = true};
  };
  switch (element) {
    case POSITION_ELEMENT: return present(POSITION);
    case COLOR_ELEMENT: return present(COLOR);
    case SECONDARY_COLOR_ELEMENT: return present(SECONDARY_COLOR);
    case FIRST_TEX_COORD_ELEMENT: return present(TEXCOORD, SurfaceFormat::RG32_FLOAT);
    default: return {};
  }
}

// Yields NO_HANDLE when the token program cannot be created or does not end well, so a caller
// learns of either failure from the handle alone.
template <class Write>
Handle buildPixelShader(DevContext& context, TokenProfile profile, Write write) {
  RefPtr<FragmentTokenProgram> program;
  if (createFragmentTokenProgram(profile, program).failed()) return NO_HANDLE;
  TokenBuilder b(*program);
  write(*program, b);
  Handle shader = NO_HANDLE;
  if (b.end().ok()) (void)context.renderContext().createPixelShader(program.get(), shader);
  return shader;
}

}  // namespace

ScopedStateShadow::ScopedStateShadow(DevContext& context, Handle shadow) : context_(context) {
  context_.renderContext().selectStateShadow(shadow);
}

// Selects the default shadow, whatever was selected before. Scopes must therefore not be nested,
// or the rest of the outer one would run in the default shadow.
ScopedStateShadow::~ScopedStateShadow() { context_.renderContext().selectStateShadow(DEFAULT_STATE_SHADOW); }

// Offsets follow the order of the list, without gaps: position, texture coordinate and secondary
// colour lie at 0, 16 and 24 bytes.
void devSetRectVertexLayout(DevContext& context, std::initializer_list<FixedElement> elements) {
  std::array<VertexElement, MAX_VERTEX_ELEMENTS> layout;
  u32 offset = 0;
  for (FixedElement element : elements) {
    layout[element] = describeElement(element, offset);
    offset += bytesPerElement(layout[element].format);
  }
  // Every element is sent, including those not listed, so that none remains from an earlier
  // layout.
  for (u32 index = 0; index < layout.size(); ++index) context.renderContext().setVertexElement(index, layout[index]);
}

// Turns off what could alter or reject the rectangle's pixels. State is set in whichever shadow is
// selected, so a caller that wants to keep its normal state selects another one first.
void devSetPassThroughState(DevContext& context, Winding frontFace) {
  RenderContext& renderContext = context.renderContext();
  renderContext.setCullMode(CullMode::NONE);
  renderContext.setFrontFaceWinding(frontFace);
  renderContext.setShadeMode(InterpolationMode::FLAT);
  renderContext.setFogEnable(false);
  renderContext.setLogicOpEnable(false);
  renderContext.setDitherEnable(false);
  renderContext.setAlphaTestEnable(false);
  devSetBlendEnable(renderContext, false);
  // With all three operations on REPLACE, the reference value is written however the tests turn
  // out. The stencil enable, the reference and the masks are not set by these calls and are left
  // to the caller.
  renderContext.setStencilFunction(CompareFunction::ALWAYS);
  renderContext.setStencilDepthPassOp(StencilOp::REPLACE);
  renderContext.setStencilDepthFailOp(StencilOp::REPLACE);
  renderContext.setStencilFailOp(StencilOp::REPLACE);
  renderContext.setDepthTestEnable(false);
  renderContext.setDepthFunction(CompareFunction::ALWAYS);
  context.hooks().resetRangePair(renderContext);
}

// Writes the vertex colour to each target. The number of targets is fixed in the program, so
// another number of draw buffers needs another program.
Handle devBuildClearProgram(DevContext& context, u32 targetCount) {
  return buildPixelShader(context, PROFILE_INTERNAL, [&](FragmentTokenProgram& program, TokenBuilder& b) {
    // SHADE_MODE leaves the interpolation to the render state, which devSetPassThroughState sets
    // to flat.
    program.declareInput(COLOR_ELEMENT, DeclarationKind::COLOR, 0, MASK_XYZW, InterpolationMode::SHADE_MODE);
    for (u32 target = 0; target < targetCount; ++target) {
      program.declareOutput(target, DeclarationKind::COLOR, target, MASK_XYZW);
      b.emit(TokenOpcode::MOVE, output(target), input(COLOR_ELEMENT));
    }
  });
}

// Needs no vertex inputs besides the position, and writes an alpha of 1.
Handle devBuildBlackProgram(DevContext& context) {
  return buildPixelShader(context, PROFILE_STANDARD, [](FragmentTokenProgram& program, TokenBuilder& b) {
    program.declareOutput(0, DeclarationKind::COLOR, 0, MASK_XYZW);
    b.emit(TokenOpcode::MOVE, output(0), imm(0.0f, 0.0f, 0.0f, 1.0f));
  });
}

// The target count must be at least 1, since with none the colour would go to an output that was
// never declared.
Handle devBuildTexelProgram(DevContext& context, TokenProfile profile, InterpolationMode interpolation,
                            ColorSum colorSum, u32 targetCount) {
  return buildPixelShader(context, profile, [&](FragmentTokenProgram& program, TokenBuilder& b) {
    program.declareInput(FIRST_TEX_COORD_ELEMENT, DeclarationKind::TEXCOORD, 0, MASK_XY, interpolation);
    program.markSamplerUsed(0);
    program.declareResource(0, ResourceDimension::TEXTURE_2D);
    for (u32 target = 0; target < targetCount; ++target)
      program.declareOutput(target, DeclarationKind::COLOR, target, MASK_XYZW);
    // Several targets take copies of one colour, worked out in a register of its own.
    const u32 colorTemp = colorSum == ColorSum::NO ? 0 : 1;
    if (targetCount > 1) program.markTempUsed(colorTemp);
    // A single target is written directly, which saves a register and a move. With three targets
    // the colour goes to a temporary, and three moves copy it out. That is temporary 1 when there
    // is a colour sum, because 0 then holds the texel.
    const TokenOperand color = targetCount > 1 ? temp(colorTemp) : output(0);
    if (colorSum == ColorSum::NO) {
      b.emit(TokenOpcode::SAMPLE, color, input(FIRST_TEX_COORD_ELEMENT), resource(0), sampler(0));
    } else {
      // The secondary colour has no alpha: its fourth component carries the fog.
      program.declareInput(SECONDARY_COLOR_ELEMENT, DeclarationKind::SECONDARY_COLOR, 0, MASK_XYZ, interpolation);
      program.markTempUsed(0);
      b.emit(TokenOpcode::SAMPLE, temp(0), input(FIRST_TEX_COORD_ELEMENT), resource(0), sampler(0));
      // The sum can exceed 1, so it is clamped: 0.75 + 0.5 gives 1. Alpha is the texel's own,
      // clamped in the same way, while the path without a sum does not clamp at all.
      b.emit(TokenOpcode::ADD, color.masked(MASK_XYZ).saturated(), temp(0), input(SECONDARY_COLOR_ELEMENT));
      b.emit(TokenOpcode::MOVE, color.masked(MASK_W).saturated(), temp(0));
    }
    for (u32 target = 0; targetCount > 1 && target < targetCount; ++target)
      b.emit(TokenOpcode::MOVE, output(target), color);
  });
}

// Writes the texel as colour and its first component as depth as well. One sample serves both, so
// it is kept in a temporary.
Handle devBuildDepthTexelProgram(DevContext& context) {
  return buildPixelShader(context, PROFILE_STANDARD, [](FragmentTokenProgram& program, TokenBuilder& b) {
    program.declareInput(FIRST_TEX_COORD_ELEMENT, DeclarationKind::TEXCOORD, 0, MASK_XY,
                         InterpolationMode::PERSPECTIVE);
    program.markSamplerUsed(0);
    program.declareResource(0, ResourceDimension::TEXTURE_2D);
    program.declareOutput(0, DeclarationKind::COLOR, 0, MASK_XYZW);
    // Output 1 is the depth here and not a second colour target.
    program.declareOutput(1, DeclarationKind::DEPTH, 0, MASK_Z);
    program.markTempUsed(0);
    b.emit(TokenOpcode::SAMPLE, temp(0), input(FIRST_TEX_COORD_ELEMENT), resource(0), sampler(0));
    b.emit(TokenOpcode::MOVE, output(0), temp(0));
    // Depth is taken from the z component of its output, so x is spread over the source and the
    // mask lets only z through.
    b.emit(TokenOpcode::MOVE, output(1).masked(MASK_Z), temp(0).x());
  });
}

}  // namespace dev
