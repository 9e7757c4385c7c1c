/*
 * Supplies a table of independent changes to a rendering context's state, and the objects that
 * some of those changes bind. Setting::set() seeds a generator with the setting's value and hands
 * it to the row's function, which draws its arguments from it, so a value stands for the same
 * draws whenever it is applied. The helpers up front keep the draws within small ranges, and some
 * narrow them by platform. Rows that bind something ask Scene for a kind and a variant; Scene
 * creates the object on first request and returns the same handle until destroy() drops it.
 */
#include "tests/device/context/settings.h"

namespace norl3d {
namespace {

using testkit::Random;
using enum ObjectKind;
using enum ShaderStage;

bool flag(Random& r) { return r.oneIn(2); }
// Yields 0, 0.25, 0.5, 0.75 or 1, all exact in binary, so equal draws give equal bits. The cast
// comes before the division because dividing the integers would leave only 0 and 1.
float fraction(Random& r) { return static_cast<float>(r.below(5)) / 4; }
// A braced list is evaluated from left to right, which ties each component to its own draw. The
// arguments of a plain call have no such order, and two draws there could change places between
// compilers.
Float4 color(Random& r) { return {fraction(r), fraction(r), fraction(r), fraction(r)}; }
// Each pair starts at 0 to 7 and ends at 16 to 23, so the rectangle spans at least 9 pixels both
// ways and is never empty or reversed.
PixelRect rect(Random& r) { return {r.below(8), 16 + r.below(8), r.below(8), 16 + r.below(8)}; }
bool isP2(const RenderContext& c) { return c.platformId() == PlatformId::P2; }

// Platform 8's setup supplies no colour but these as constants, and keeps the one before for any other.
Float4 constantColor(Random& r, const RenderContext& c) {
  // Four separate draws can give, say, {0.25, 1, 0, 0.5}. Platform 8 makes one draw instead, among
  // all zeros, zeros with a last component of 1, and all ones.
  if (c.platformId() != PlatformId::P8) return color(r);
  return r.pick({Float4{}, Float4{0.0f, 0.0f, 0.0f, 1.0f}, filledArray<4>(1.0f)});
}

// The last value belongs to the range: a last value of 3 leads to below(4), hence 0 to 3. The
// number is simply cast, so this suits enumerations whose values run from 0 to last without a gap.
template <typename Enum>
Enum upTo(Random& r, Enum last) {
  return static_cast<Enum>(r.below(valueOf(last) + 1));
}
CompareFunction comparison(Random& r) { return upTo(r, CompareFunction::GREATER_EQUAL); }
StencilOp stencilOp(Random& r) { return upTo(r, StencilOp::INVERT); }
// The flag settles half of the draws on SOLID, and only the rest go through the range.
FillMode fillMode(Random& r) { return flag(r) ? FillMode::SOLID : upTo(r, FillMode::POINTS); }
InterpolationMode shading(Random& r) { return flag(r) ? InterpolationMode::PERSPECTIVE : InterpolationMode::FLAT; }
// Platform 2's range stops at ONE_MINUS_CONSTANT_ALPHA, so it is not given
// ONE_MINUS_SOURCE1_ALPHA, where the range of the others ends.
BlendFactor factor(Random& r, const RenderContext& c) {
  return upTo(r, isP2(c) ? BlendFactor::ONE_MINUS_CONSTANT_ALPHA : BlendFactor::ONE_MINUS_SOURCE1_ALPHA);
}

Topology topology(Random& r) {
  using enum Topology;
  // TRIANGLE_LIST stands here twice and so comes up in 2 of 13 draws. A topology that is left off
  // this list is never drawn.
  return r.pick({POINT_LIST, LINE_LIST, LINE_STRIP, LINE_LOOP, TRIANGLE_LIST, TRIANGLE_LIST, TRIANGLE_STRIP,
                 TRIANGLE_FAN, QUAD_LIST, QUAD_STRIP, POLYGON, RECTANGLE_LIST, TRIANGLE_STRIP_ADJACENCY});
}

VertexElement colorElement(Random& r) {
  return {DeclarationKind::COLOR, 0, SurfaceFormat::BGRA8_UNORM, 0, 16, !r.oneIn(4)};
}

// Platform 2 takes no point size behind a coordinate.
VertexElement lastElement(Random& r, const RenderContext& c) {
  // The flag is drawn before the platform is looked at. That uses up one draw on any platform, so
  // the flag in the next statement comes out the same everywhere for a given seed.
  const DeclarationKind usage = flag(r) && !isP2(c) ? DeclarationKind::POINT_SIZE : DeclarationKind::TEXCOORD;
  return {usage, 1, SurfaceFormat::R32_FLOAT, 0, 48, flag(r)};
}

Handle any(Scene& s, Random& r, ObjectKind kind) { return s.object(kind, r.below(Scene::VARIANTS)); }
// One draw in five unbinds the slot by giving NO_HANDLE, and then no object is created.
Handle mostly(Scene& s, Random& r, ObjectKind kind) { return r.oneIn(5) ? NO_HANDLE : any(s, r, kind); }

// Platform 2 stores the coefficients in the format of the source that it has at the time.
void setFog(Scene&, RenderContext& c, Random& r) {
  // The three calls form one setting, in this order, because separate settings could store
  // coefficients under one source and then switch to another, which makes the outcome depend on
  // the order in which settings are applied.
  c.setFogSource(upTo(r, FogSource::W));
  c.setFogLinearCoefficients(flag(r), 0.5f);
  c.setFogDensity(flag(r));
}

// All 256 entries are equal, so there are just three different tables, filled with 0, 1 or 2.
std::array<u32, 256> table(Random& r) { return filledArray<256>(r.below(3)); }

// The lambda captures nothing, which lets it convert to the plain function pointer in
// Setting::apply. Its parameter names are part of the contract: the rows below refer to s, c and
// r. The scene and the context may go unused in a row, but each row draws from r.
#define DOES(...) []([[maybe_unused]] Scene& s, [[maybe_unused]] RenderContext& c, Random& r) { __VA_ARGS__; }
// The arguments are variadic because the commas of a braced list would otherwise split it into
// several macro arguments. The name is the setter alone, so rows that set different slots, such as
// the two for setVertexStream, share it.
#define SETS(setter, ...) \
  { #setter, DOES(c.setter(__VA_ARGS__)) }
// The name includes the argument text, which tells apart the rows that bind the same kind of
// object to different stages and slots. The closing true sets bindsObject.
#define BINDS(binder, ...) \
  { #binder "(" #__VA_ARGS__ ")", DOES(c.binder(__VA_ARGS__)), true }

// A row makes at most one draw outside a braced list, so the compiler's order for call arguments
// cannot change what a seed means; keep that when adding rows. The ranges also fit together
// whichever rows have been applied: index offsets of 0, 4 or 8 suit both index formats, the
// smallest vertex stride is 64, and the point size minimum of 1 to 2 stays below the maximum of 8
// to 9. The colour write mask holds one component at true, so it never masks out everything.
const Setting SETTINGS[] = {
    BINDS(bindVertexShader, mostly(s, r, VERTEX_SHADER)),
    BINDS(bindGeometryShader, r.oneIn(4) ? any(s, r, GEOMETRY_SHADER) : NO_HANDLE),
    BINDS(bindPixelShader, mostly(s, r, PIXEL_SHADER)),
    BINDS(bindSampler, any(s, r, SAMPLER), FRAGMENT, 0),
    BINDS(bindSampler, any(s, r, SAMPLER), FRAGMENT, 1),
    BINDS(bindSampler, any(s, r, SAMPLER), VERTEX, 0),
    BINDS(bindShaderView, any(s, r, TEXTURE), FRAGMENT, 0),
    BINDS(bindShaderView, mostly(s, r, TEXTURE), FRAGMENT, 1),
    BINDS(bindShaderView, mostly(s, r, TEXTURE), VERTEX, 0),
    BINDS(bindRenderTarget, any(s, r, TARGET), 0),
    BINDS(bindRenderTarget, mostly(s, r, TARGET), 1),
    BINDS(bindDepthStencil, mostly(s, r, DEPTH_BUFFER)),

    SETS(setPrimitiveTopology, topology(r)),
    SETS(setIndexStream, s.buffer(r.below(3))),
    SETS(setIndexStreamOffset, r.below(3) * 4),
    SETS(setIndexFormat, flag(r) ? SurfaceFormat::R16_UINT : SurfaceFormat::R32_UINT),
    SETS(setIndexCutEnable, flag(r)),
    SETS(setVertexStream, 0, s.buffer(r.below(3))),
    SETS(setVertexStream, 1, flag(r) ? s.buffer(r.below(3)) : nullptr),
    SETS(setVertexStreamOffset, 0, r.below(3) * 64),
    SETS(setVertexStreamStride, 0, 64 + r.below(3) * 16),
    SETS(setVertexBufferStepMode, 1, upTo(r, StepMode::PER_INSTANCE)),
    SETS(setVertexBufferStepRate, 1, r.below(3)),
    SETS(setVertexElement, 1, colorElement(r)),
    SETS(setVertexElement, 3, lastElement(r, c)),
    SETS(setVertexStateFlag, flag(r)),
    SETS(setVertexAttributeMapping, 1, r.between(1, 2)),

    SETS(setVertexShaderConstant, 1, color(r)),
    SETS(setPixelShaderConstant, 1, color(r)),
    SETS(setVertexTransformFlag, r.oneIn(4)),
    SETS(setStateFloatA, fraction(r)),
    SETS(setVertexBypassFlag, flag(r)),
    SETS(setStateColorA, constantColor(r, c)),
    SETS(setStateColorB, constantColor(r, c)),
    SETS(setStateColorC, color(r)),
    SETS(setStateFlagC, flag(r)),
    SETS(setStateFlagD, flag(r)),
    SETS(setStateFlagE, flag(r)),
    SETS(setStateFlagF, flag(r)),
    SETS(setShadeMode, shading(r)),
    SETS(setAuxShadeMode, shading(r)),
    SETS(setTexCoordShadeMode, shading(r)),
    SETS(setTextureUnitCoordSet, 0, r.below(2)),
    SETS(setTexCoordWrapMode, 0, flag(r), false, false),
    SETS(setFogEnable, flag(r)),
    SETS(setFogMode, upTo(r, FogMode::LINEAR)),
    SETS(setFogColor, color(r)),
    {"fog source and coefficients", setFog},

    SETS(setVertexPositionSpace, upTo(r, PositionSpace::SCREEN)),
    SETS(setGuardBandEnable, flag(r)),
    SETS(setGuardBandRectangle, {-100.0f - fraction(r), 100.0f, -50.0f, 50.0f}),
    SETS(setViewportXyClipEnable, flag(r)),
    SETS(setViewportZClipEnable, flag(r)),
    SETS(setViewport, 0, {r.between(-4, 4), 0, 64, r.between(30, 32), {0.0f, fraction(r)}}),
    SETS(setDepthRange, 0, {0.0f, fraction(r)}),
    SETS(setScissorEnable, flag(r)),
    SETS(setScissorRectangle, 0, rect(r)),
    SETS(setDrawingRectangle, rect(r)),
    SETS(setDrawingOrigin, r.between(0, 2), 1),
    SETS(setLegacyStateFlag, flag(r)),

    SETS(setCullMode, upTo(r, CullMode::BACK)),
    SETS(setFrontFaceWinding, upTo(r, Winding::COUNTER_CLOCKWISE)),
    {"fill mode", DOES(const FillMode mode = fillMode(r); c.setFrontFillMode(mode); c.setBackFillMode(mode))},
    SETS(setPointSize, 1 + 4 * fraction(r)),
    SETS(setPointSizeMin, 1 + fraction(r)),
    SETS(setPointSizeMax, 8 + fraction(r)),
    SETS(setPointSpriteCoordReplace, 0, flag(r)),
    SETS(setPointSpriteCoordOrigin, 0, upTo(r, SpriteOrigin::LOWER_LEFT)),
    SETS(setLineWidth, 1 + 4 * fraction(r)),
    SETS(setLineLastPixelEnable, flag(r)),
    SETS(setLineAntialiasEnable, flag(r)),
    SETS(setLineAaRegionWidth, upTo(r, AaRegionWidth::FOUR_PIXELS)),
    SETS(setLineEndCapAaRegionWidth, upTo(r, AaRegionWidth::FOUR_PIXELS)),
    SETS(setLineStippleEnable, flag(r)),
    SETS(setLineStipplePattern, r.below(3)),
    SETS(setLineStippleRepeat, 1 + r.below(3)),
    SETS(setPolygonStippleEnable, flag(r)),
    SETS(setPolygonStippleOffset, r.below(3), 1),
    SETS(setPolygonStipplePattern, filledArray<STIPPLE_ROW_COUNT>(r.below(3))),
    SETS(setDepthBiasEnable, flag(r)),
    SETS(setDepthBiasConstant, fraction(r)),
    SETS(setDepthBiasScale, fraction(r)),
    SETS(setDepthBiasClamp, fraction(r)),
    SETS(setChromaKey, 1, color(r), {1, 1, 1, 1}),
    SETS(loadPaletteEntries, table(r)),
    SETS(setSamplerFilterParameters, 1 + r.below(3), 2),

    SETS(setAlphaTestEnable, flag(r)),
    SETS(setAlphaFunction, comparison(r)),
    SETS(setAlphaReference, fraction(r)),
    SETS(setDepthTestEnable, flag(r)),
    SETS(setDepthFunction, comparison(r)),
    SETS(setDepthWriteEnable, flag(r)),
    SETS(setEarlyDepthTestEnable, flag(r)),
    SETS(setStencilTestEnable, flag(r)),
    SETS(setStencilWriteEnable, flag(r)),
    SETS(setTwoSidedStencilEnable, flag(r)),
    SETS(setStencilFunction, comparison(r)),
    SETS(setStencilFailOp, stencilOp(r)),
    SETS(setStencilDepthFailOp, stencilOp(r)),
    SETS(setStencilDepthPassOp, stencilOp(r)),
    SETS(setStencilReference, r.below(3)),
    SETS(setStencilTestMask, r.below(3)),
    SETS(setStencilWriteMask, r.below(3)),
    SETS(setBackStencilFunction, comparison(r)),
    SETS(setBackStencilDepthPassOp, stencilOp(r)),
    SETS(setBackStencilReference, r.below(3)),
    SETS(setBackStencilWriteMask, r.below(3)),
    SETS(setPixelUnitControl, r.oneIn(4)),
    SETS(setPixelStageForced, r.oneIn(4)),
    SETS(setPixelUnitWord, 1 + r.below(2)),

    SETS(setBlendEnable, 0, flag(r)),
    SETS(setBlendFunction, upTo(r, BlendFunction::MAXIMUM)),
    SETS(setBlendSourceFactor, factor(r, c)),
    SETS(setBlendDestFactor, factor(r, c)),
    SETS(setSeparateAlphaBlendEnable, flag(r)),
    SETS(setBlendAlphaFunction, upTo(r, BlendFunction::MAXIMUM)),
    SETS(setBlendAlphaSourceFactor, factor(r, c)),
    SETS(setBlendAlphaDestFactor, factor(r, c)),
    SETS(setBlendColor, color(r)),
    SETS(setPreBlendClampEnable, flag(r)),
    SETS(setPostBlendClampEnable, flag(r)),
    SETS(setColorClampRange, upTo(r, ColorClampRange::TARGET_FORMAT)),
    SETS(setDitherEnable, flag(r)),
    SETS(setDitherOffset, r.below(4), 1),
    SETS(setLogicOpEnable, flag(r)),
    SETS(setLogicOp, upTo(r, LogicOp::SET)),
    SETS(setColorWriteEnable, !r.oneIn(4)),
    SETS(setColorWriteMask, 0, {flag(r), flag(r), true, flag(r)}),
    SETS(setStatisticsEnable, flag(r)),
    SETS(setStatisticsUnitMask, StatisticsUnits::fromBits(r.below(0x80))),
};

}  // namespace

// The span refers to static storage, so it may be kept, and a row's position can serve as its
// index.
std::span<const Setting> settings() { return SETTINGS; }

Handle Scene::object(ObjectKind kind, u32 variant) {
  // One lookup both finds and inserts. Whatever create() returns is remembered, and later requests
  // get it back without another attempt.
  const auto [entry, isNew] = objects_.try_emplace({kind, variant});
  if (isNew) entry->second = create(kind, variant);
  return entry->second;
}

void Scene::destroy(ObjectKind kind, u32 variant) {
  // Extracting takes the entry out of the map but keeps the handle at hand for the call below. The
  // next object() call for this pair then creates a new object. A pair that was never created, or
  // is already destroyed, gives an empty node and nothing happens.
  const auto entry = objects_.extract({kind, variant});
  if (!entry) return;
  switch (kind) {
    case VERTEX_SHADER: return context().destroyVertexShader(entry.mapped());
    case GEOMETRY_SHADER: return context().destroyGeometryShader(entry.mapped());
    case PIXEL_SHADER: return context().destroyPixelShader(entry.mapped());
    case SAMPLER: return context().destroySampler(entry.mapped());
    // Textures, targets and depth buffers all come from texture() and are destroyed as views.
    default: return context().destroyView(entry.mapped());
  }
}

Resource* Scene::buffer(u32 variant) {
  // The first request for a variant inserts an empty pointer, which is filled in place. The scene
  // keeps the reference, so callers get a borrowed pointer, and destroy() does not touch buffers.
  RefPtr<Resource>& buffer = buffers_[variant];
  if (buffer) return buffer.get();
  // Variant 2 lies at 0x41020000. Starts are 0x10000 apart and each buffer is 0x1000 long, so they
  // do not overlap.
  EXPECT_OK(createBufferResource(ResourceKind::BUFFER, 0x41000000 + (variant << 16), 0x1000, buffer));
  return buffer.get();
}

Handle Scene::create(ObjectKind kind, u32 variant) {
  using enum SurfaceFormat;
  const bool odd = variant % 2 != 0;
  // Variants 0 to 5 get the filter values 0, 1, BOX, 1, 0 and 1; on platform 2, variant 2 falls
  // back to 0.
  const TextureFilter filter = variant == 2 && !isP2(context()) ? TextureFilter::BOX : static_cast<TextureFilter>(odd);
  switch (kind) {
    case VERTEX_SHADER: return createVertexShader(variant);
    case GEOMETRY_SHADER: return geometryShader();
    case PIXEL_SHADER: return createPixelShader(variant);
    case SAMPLER:
      // The address modes repeat after four variants, so 0 and 4 agree in mode and filter and
      // differ only in the border colour, whose third component is 0 for one and 0.5 for the
      // other.
      return sampler({.addressU = static_cast<AddressMode>(variant % 4),
                      .magFilter = filter,
                      .minFilter = filter,
                      .borderColor = {0, 0, static_cast<float>(variant) / 8, 1},
                      .chromaKeyEnable = variant == 5});
    // Widths run from 8 to 13 here, from 64 to 69 for targets and from 128 to 133 for depth
    // buffers. They never coincide, so a width identifies the object.
    case TEXTURE: return texture(8 + variant, 8);
    case TARGET: return texture(64 + variant, 32 + variant, odd && !isP2(context()) ? RGBA32_FLOAT : BGRA8_UNORM);
    default: return texture(128 + variant, 32, odd ? R16_UNORM : DEPTH24_X8);
  }
}

Handle Scene::createVertexShader(u32 variant) {
  // The lowest bit of the variant and its upper part are independent: variant 5 has the bit set
  // and 5 / 2 = 2, so it both multiplies by the constant and samples. The six variants thus cover
  // all pairings of two and three choices.
  return vertexShader([=](TokenProgram& program, TokenBuilder& b) {
    if (variant & 1) {
      // Constant 1 is the register that the setVertexShaderConstant row changes. The program has
      // to be told of the use as well as given the instruction.
      program.markPushedConstantUsed(1);
      b.emit(TokenOpcode::MUL, tok::output(1), tok::input(1), tok::constant(1));
    }
    if (variant / 2 == 1) {
      program.declareOutput(3, DeclarationKind::POINT_SIZE, 0, MASK_XYZW);
      b.emit(TokenOpcode::MOVE, tok::output(3), tok::input(2));
    }
    if (variant / 2 == 2) {
      // Sampler 0 and resource 0 match the vertex stage slots that the table binds.
      program.markSamplerUsed(0);
      program.declareResource(0, ResourceDimension::TEXTURE_2D);
      b.emit(TokenOpcode::SAMPLE, tok::output(2), tok::input(2), tok::resource(0), tok::sampler(0));
    }
  });
}

Handle Scene::createPixelShader(u32 variant) {
  const FragmentBody secondTarget = [](FragmentTokenProgram& program, TokenBuilder& b) {
    program.declareOutput(1, DeclarationKind::COLOR, 1, MASK_XYZW);
    b.emit(TokenOpcode::MOVE, tok::output(1), tok::temp(0));
  };
  // The position is the variant, so a variant must stay below VARIANTS; nothing checks it here.
  // Constant 1 and textures 0 and 1 are the ones that the table sets for this stage. The last body
  // writes a second colour output, except on platform 2, which gets another scale.
  const FragmentBody bodies[VARIANTS] = {{},
                                         scaledBy(0.5f),
                                         timesConstant(1),
                                         timesTextures({0}),
                                         timesTextures({0, 1}),
                                         isP2(context()) ? scaledBy(2.0f) : secondTarget};
  return pixelShader(bodies[variant]);
}

}  // namespace norl3d
