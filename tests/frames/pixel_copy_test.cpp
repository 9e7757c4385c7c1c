/*
 * Copies a block of depths, colours or stencil values across a two-coloured window under many
 * combinations of GL state, and checks which side did the copy and what it left behind. A table of
 * cases, extended by generated ones, is run for each chip family and for both vertex paths, with a
 * new stage each time. One routine paints the two halves, applies the case's state, makes the
 * copy, undoes what was meant for the copy alone and then draws a probe that shows depth and
 * stencil as colour. The test then compares the layer's count of software draws with the case's
 * expectation and asks the stage for differences.
 */
#include <algorithm>
#include <iterator>
#include <vector>

#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using norl3d::PlatformId;
using enum CompareIndex;
using enum StencilOpIndex;

// What a copied colour's fragment goes through before the tests: nothing more, or the stage of the application.
enum class FragmentStage { NONE, ARB_PROGRAM, GLSL_SHADER, TEXTURE_2D, FOG, COLOR_SUM };

// Each pixel of a copy becomes a fragment that goes through the application's tests and masks: a copied depth with
// the raster colour, a copied colour with the raster position's depth. What the chip cannot copy so is the layer's,
// whose stand-in draws nothing: then every buffer stays as it was.
struct CopyCase {
  const char* name;
  // With the other defaults, a case is a plain depth copy that always passes and writes no
  // colours, so an entry in the table names just what departs from that.
  u32 type = GL_DEPTH;
  bool fromFarSide = false;  // the right half into the left one, rather than the other way
  bool depthTest = true;
  CompareIndex depthFunction = ALWAYS;
  bool depthMask = true;
  // All off by default, because a depth copy that also writes the raster colour is expected to be
  // left to the layer, even with a single channel on.
  std::array<u8, 4> colorMask = {0, 0, 0, 0};
  std::optional<StencilRecord> stencil;  // with the test on
  bool blends = false;
  bool alphaTest = false;
  // A negative zoom makes the copy run left or down from the raster position, and copyAcross moves
  // that position so that an unscaled copy still covers the same pixels.
  float zoomX = 1, zoomY = 1;
  bool scissored = false;  // to a box that takes part of the copy
  // Matters to the first entry: the plain depth copy is expected to be blitted at 16 bits but left
  // to the layer at 24.
  u32 depthBits = 24;
  // Chooses CopyEntry::BLIT_ONLY in place of ANY_ROUTE.
  bool byFirstEntry = false;
  FragmentStage fragmentStage = FragmentStage::NONE;
  // Into a window with a back buffer, which then holds the two halves and is read, through these draw buffers.
  std::vector<GlLayer::DrawBuffer> drawBuffers;
  u8 pixelTransfer = 0;        // PixelTransferFlag, for the copy alone
  bool coveredWindow = false;  // for the copy alone
  bool systemCopies = false;   // the layer keeps copies of the buffers in system memory, for the copy alone
  bool drawsFirst = false;     // a triangle away from the copy under its state, which sends that state to the chip
  // Decides two things that must agree: copyAcross calls the layer's copy directly instead of
  // through the stage, and the test expects exactly one software draw instead of none.
  bool leftToLayer = false;
};

// Puts the case's fragment stage in place for the copy, and takes it away again when the result goes.
class UsedFragmentStage {
 public:
  // Does not validate the layer, so the caller must do it before copying. The destructor does
  // validate, after taking the stage away.
  UsedFragmentStage(Stage& stage, FragmentStage used) : stage_(stage), used_(used) {
    GlLayer& layer = stage.layer();
    switch (used) {
      case FragmentStage::NONE: break;
      case FragmentStage::ARB_PROGRAM:
        // Swaps red and blue, so a copy that skipped the program would show in the colours.
        stage.programs().use(ArbProgramKind::FRAGMENT, "MOV result.color, fragment.color.bgra;");
        break;
      case FragmentStage::GLSL_SHADER: {
        // Passes the colour through unchanged. The copy is still expected to be left to the layer,
        // because a shader is in use at all.
        GlslShader shader(layer);
        const GlslOperand out = shader.output(), color = shader.color();
        (void)shader.assign(out, color);
        layer.part<GlShaders>().use(shader.finish());
        break;
      }
      // The texture is kept in a member because the stage is given the address of its object,
      // which must stay valid until the destructor unbinds it.
      case FragmentStage::TEXTURE_2D: stage.bindTexture(0, &texture_.emplace(stage.addTexture(4, 4)).object); break;
      case FragmentStage::FOG:
        useLinearFog(stage.gl(), 0.0f, 1.0f);
        // One fog coordinate serves the whole copy. Linear fog from 0 to 1 gives it the factor (1
        // - 0.25) / (1 - 0) = 0.75, so a quarter of each result is fog colour.
        stage.gl().rasterFog = 0.25f;
        layer.enable(GL_FOG);
        break;
      case FragmentStage::COLOR_SUM:
        stage.programs().setSeparateSpecular(true);
        // Three different amounts, so that channels added in the wrong order would show.
        std::ranges::copy(std::array{0.0f, 0.25f, 0.5f}, stage.gl().rasterSecondaryColor);
        break;
    }
  }
  // A copy would undo the stage a second time, and its texture would not be the one that was
  // bound.
  UsedFragmentStage(const UsedFragmentStage&) = delete;
  // The body runs before texture_ is destroyed, so the texture is unbound while it still exists.
  ~UsedFragmentStage() {
    GlLayer& layer = stage_.layer();
    switch (used_) {
      case FragmentStage::NONE: break;
      case FragmentStage::ARB_PROGRAM: stage_.programs().useFixedFunction(ArbProgramKind::FRAGMENT); break;
      case FragmentStage::GLSL_SHADER: layer.part<GlShaders>().use(nullptr); break;
      case FragmentStage::TEXTURE_2D: stage_.bindTexture(0, nullptr); break;
      case FragmentStage::FOG: layer.disable(GL_FOG); break;
      case FragmentStage::COLOR_SUM: stage_.programs().setSeparateSpecular(false); break;
    }
    layer.validate();
  }

 private:
  Stage& stage_;
  FragmentStage used_;
  std::optional<StageTexture> texture_;
};

// The operations come in the order of glStencilOp: stencil test failed, depth test failed, both
// passed. The two 0xFF fields are the same for every face made here.
constexpr StencilFace stencilFace(CompareIndex function, u32 reference, StencilOpIndex fail, StencilOpIndex depthFail,
                                  StencilOpIndex pass) {
  return {0xFF, function, reference, 0xFF, fail, depthFail, pass};
}

// With equal faces the result does not depend on which way a primitive or a zoomed copy is turned.
constexpr StencilRecord oneSided(const StencilFace& face) { return {face, face}; }

std::vector<GlVertex> wholeWindow(const Vec4& color) {
  return {vertexAt(-1, -1, 0, 1, color), vertexAt(1, -1, 0, 1, color), vertexAt(1, 1, 0, 1, color),
          vertexAt(-1, -1, 0, 1, color), vertexAt(1, 1, 0, 1, color),  vertexAt(-1, 1, 0, 1, color)};
}

// The left of the window holds red, depth 0.25 and stencil 2, the right green, depth 0.75 and stencil 1. A piece of one
// half is copied into the other under the case's state.
void copyAcross(Stage& stage, const CopyCase& copy) {
  GlContext& gl = stage.gl();
  GlLayer& layer = stage.layer();
  constexpr u32 ALL_BUFFERS = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  // The whole window gets the right half's values first, then a scissored clear overwrites the
  // left 20 columns. Both clears must come before the case's masks and draw buffers are set, since
  // a clear obeys them.
  gl.clearDepth = 0.75, gl.clearStencil = 1;
  stage.clear(GREEN, ALL_BUFFERS);
  gl.scissor = {0, 0, 20, Stage::HEIGHT};
  layer.enable(GL_SCISSOR_TEST);
  gl.clearDepth = 0.25, gl.clearStencil = 2;
  stage.clear(RED, ALL_BUFFERS);
  layer.disable(GL_SCISSOR_TEST);

  std::ranges::copy(copy.colorMask, gl.colorMask);
  gl.depthFunction = copy.depthFunction;
  gl.depthMask = copy.depthMask;
  gl.pixelZoomX = copy.zoomX, gl.pixelZoomY = copy.zoomY;
  // The depth of every copied colour. Under LESS it passes over the right half (0.5 < 0.75) and
  // fails over the left (0.5 < 0.25 is false).
  gl.rasterDepth = 0.5f;
  // The box, blend factors and alpha function are set in every case but take effect just where the
  // case enables them. Blending then adds source and destination, and NEVER would reject each
  // fragment.
  gl.scissor = {4, 6, 10, 9};
  gl.blendSource = gl.blendDest = gl.blendAlphaSource = gl.blendAlphaDest = BlendFactorIndex::ONE;
  gl.alphaFunction = NEVER;
  if (copy.stencil) gl.stencil = *copy.stencil;
  layer.enable(GL_DEPTH_TEST, copy.depthTest);
  layer.enable(GL_STENCIL_TEST, copy.stencil.has_value());
  layer.enable(GL_SCISSOR_TEST, copy.scissored);
  layer.enable(GL_BLEND, copy.blends);
  layer.enable(GL_ALPHA_TEST, copy.alphaTest);
  if (!copy.drawBuffers.empty()) layer.drawBuffers(copy.drawBuffers);
  std::optional<UsedFragmentStage> fragmentStage;
  // Held in an optional so that it can be ended right after the copy, before the last draw, rather
  // than at the end of the function.
  fragmentStage.emplace(stage, copy.fragmentStage);
  layer.validate();
  if (copy.drawsFirst) {
    stage.draw(PrimitiveMode::TRIANGLES, {vertexAt(-1, 0.6f, 0.2f, 1, WHITE), vertexAt(-0.6f, 0.6f, 0.2f, 1, WHITE),
                                          vertexAt(-1, 1, 0.2f, 1, WHITE)});
  }
  Framebuffer& framebuffer = *gl.drawDrawable->framebuffer;
  LayerOptions& options = layer.part<GlTextures>().options;
  // These three conditions are set after the preparing draws and undone straight after the copy,
  // so the clears, the early triangle and the last draw do not run under them.
  gl.pixelTransferFlags = copy.pixelTransfer;
  if (copy.coveredWindow) framebuffer.clipFlags |= Framebuffer::NEEDS_CLIPPING;
  options.keepsSystemCopies = copy.systemCopies;

  constexpr i32 SIZE = 12;
  // From the near side, columns 2 to 13 go to 24 to 35; from the far side, the reverse. Rows 4 to
  // 15 go to 8 to 19, so a copy that forgot the vertical offset would show. A zoom of 2 from the
  // far side covers columns 2 to 25 and so crosses the border at 20.
  const Box from{copy.fromFarSide ? 24 : 2, 4, SIZE, SIZE};
  // The raster position is the corner where the copy's first pixel goes, which a negative zoom puts on the right.
  const float toX = (copy.fromFarSide ? 2.0f : 24.0f) + (copy.zoomX < 0 ? -copy.zoomX * SIZE : 0);
  // With a zoom of -1 the position is 8 + 12 = 20, and the rows run down from there to 8.
  const float toY = 8.0f + (copy.zoomY < 0 ? -copy.zoomY * SIZE : 0);
  const auto entry = copy.byFirstEntry ? GlBuffers::CopyEntry::BLIT_ONLY : GlBuffers::CopyEntry::ANY_ROUTE;
  if (copy.leftToLayer) {
    // Goes past the stage, since a copy left to the layer must change no buffer.
    layer.part<GlBuffers>().copyPixels(from, toX, toY, std::nullopt, copy.type, entry);
  } else {
    stage.copyPixels(from, toX, toY, copy.type, entry);
  }
  // Must precede the last draw, which would otherwise go through the case's program, texture or
  // fog.
  fragmentStage.reset();
  gl.pixelTransferFlags = 0;
  framebuffer.clipFlags &= ~Framebuffer::NEEDS_CLIPPING;
  options.keepsSystemCopies = false;

  // Then blue wherever the stencil is 1 and the depth below the middle, under the application's state as it was.
  std::ranges::fill(gl.colorMask, 1);
  gl.pixelZoomX = gl.pixelZoomY = 1;
  // Before the copy no pixel would turn blue: the left has stencil 2, and the right has stencil 1
  // but depth 0.75. A near depth copied to the right makes 0.25 with stencil 1, which turns blue,
  // unless the copy also changed the stencil.
  gl.stencil = oneSided(stencilFace(EQUAL, 1, KEEP, KEEP, KEEP));
  // The incoming 0.5 passes where the stored depth is smaller.
  gl.depthFunction = GREATER;
  for (const GlCapability capability : {GL_SCISSOR_TEST, GL_BLEND, GL_ALPHA_TEST}) layer.disable(capability);
  layer.enable(GL_STENCIL_TEST);
  layer.enable(GL_DEPTH_TEST);
  layer.validate();
  stage.draw(PrimitiveMode::TRIANGLES, wholeWindow(BLUE));
}

// What no copy may take the chip's way under, by either entry: the second is tried zoomed, where it would draw the
// rectangle, and the first unzoomed, where it would blit, each with the depth test off and every channel written.
// Where depths too are left to the layer, the first entry is tried with them.
struct LeftToLayer {
  // Indexed by byFirstEntry: the zoomed copy's name first, then the first entry's.
  const char* byEachEntry[2];
  CopyCase condition;
  // Null where depths are not tried under the condition.
  const char* depthsByFirstEntry = nullptr;
};

// Makes two colour cases from each of the four conditions and one depth case from the two that
// name it, ten in all.
std::vector<CopyCase> copiesLeftToLayer() {
  const LeftToLayer CONDITIONS[] = {
      {{"colours scaled, zoomed", "colours scaled, from the first entry"}, {.pixelTransfer = TRANSFER_COLOR}},
      {{"colours through a table, zoomed", "colours through a table, from the first entry"},
       {.pixelTransfer = TRANSFER_TABLES}},
      {{"colours of a covered window, zoomed", "colours of a covered window, from the first entry"},
       {.coveredWindow = true},
       "depths of a covered window, from the first entry"},
      {{"colours kept in system memory too, zoomed", "colours kept in system memory too, from the first entry"},
       {.systemCopies = true},
       "depths kept in system memory too, from the first entry"},
  };
  std::vector<CopyCase> cases;
  for (const auto& [names, condition, depthsByFirstEntry] : CONDITIONS) {
    CopyCase colors = condition;
    colors.type = GL_COLOR;
    // With no depth test and all channels on, the condition itself is the one reason left for the
    // layer to take the copy. A masked channel, for example, would already keep the first entry
    // from blitting.
    colors.depthTest = false;
    colors.colorMask = {1, 1, 1, 1};
    colors.leftToLayer = true;
    for (const bool byFirstEntry : {false, true}) {
      // The reference holds until the next emplace_back, which may move the elements, so each case
      // is filled in before another is added.
      CopyCase& copy = cases.emplace_back(colors);
      copy.name = names[byFirstEntry];
      copy.byFirstEntry = byFirstEntry;
      copy.zoomX = byFirstEntry ? 1 : 2;
    }
    if (depthsByFirstEntry) {
      // Starts from the bare condition, not from the colour case, so it keeps the depth test on
      // and the colours masked. At 16 bits that is the copy which the first entry blits when no
      // condition is set.
      CopyCase& depths = cases.emplace_back(condition);
      depths.name = depthsByFirstEntry;
      depths.depthBits = 16;
      depths.byFirstEntry = true;
      depths.leftToLayer = true;
    }
  }
  return cases;
}

// One test for each family, so that the families' runs share the processors out.
class CopyPixels : public testing::TestWithParam<Family> {};

TEST_P(CopyPixels, SendsEachPixelThroughTheFragmentOperations) {
  // Each outcome leaves its own value. Near depths over stencil 1 give 2 under LESS, where both
  // tests pass, and 0xFE under GREATER, where the depth test fails. Far depths land on stencil 2,
  // fail the stencil test and give 0.
  const StencilRecord EQUAL_ONE_INCREMENTS = oneSided(stencilFace(EQUAL, 1, ZERO, INVERT, INCREMENT));
  const StencilRecord ALWAYS_REPLACES = oneSided(stencilFace(ALWAYS, 3, ZERO, INVERT, REPLACE));
  // Tells the faces apart: the front leaves 5, the back 0. A zoom negative on both axes is a half
  // turn and keeps the winding, while one negative axis reverses it.
  const StencilRecord FRONT_REPLACES = {stencilFace(ALWAYS, 5, ZERO, ZERO, REPLACE),
                                        stencilFace(ALWAYS, 4, ZERO, ZERO, ZERO)};
  // Many cases come in pairs that differ in one condition, such as the side copied from, the entry
  // or the depth bits, so a failure points to that condition.
  const CopyCase CASES[] = {
      {.name = "depths always written"},
      {.name = "depths always written, by a blit", .depthBits = 16},
      {.name = "depths always written, by a blit from the first entry", .depthBits = 16, .byFirstEntry = true},
      {.name = "depths always written, from the first entry", .byFirstEntry = true, .leftToLayer = true},
      {.name = "depths without the depth test", .depthTest = false},
      {.name = "depths without the depth test, under the stencil test", .depthTest = false, .stencil = ALWAYS_REPLACES},
      {.name = "near depths under LESS", .depthFunction = LESS},
      {.name = "far depths under LESS", .fromFarSide = true, .depthFunction = LESS},
      {.name = "near depths under GREATER", .depthFunction = GREATER},
      {.name = "far depths under GREATER", .fromFarSide = true, .depthFunction = GREATER},
      {.name = "far depths under GREATER, 16 bits", .fromFarSide = true, .depthFunction = GREATER, .depthBits = 16},
      {.name = "far depths under LESS from the first entry",
       .fromFarSide = true,
       .depthFunction = LESS,
       .depthBits = 16,
       .byFirstEntry = true,
       .leftToLayer = true},
      {.name = "near depths under LESS, masked", .depthFunction = LESS, .depthMask = false, .stencil = ALWAYS_REPLACES},
      {.name = "near depths under LESS, under the stencil test",
       .depthFunction = LESS,
       .stencil = EQUAL_ONE_INCREMENTS},
      {.name = "far depths under LESS, under the stencil test",
       .fromFarSide = true,
       .depthFunction = LESS,
       .stencil = EQUAL_ONE_INCREMENTS},
      {.name = "near depths under GREATER, under the stencil test",
       .depthFunction = GREATER,
       .stencil = EQUAL_ONE_INCREMENTS},
      {.name = "depths under a two-sided stencil, turned round by the zoom",
       .stencil = FRONT_REPLACES,
       .zoomX = -1,
       .zoomY = -1},
      {.name = "depths under a two-sided stencil after a draw, turned to the back by the zoom",
       .stencil = FRONT_REPLACES,
       .zoomX = -1,
       .drawsFirst = true},
      {.name = "far depths under LESS, zoomed across both halves and scissored",
       .fromFarSide = true,
       .depthFunction = LESS,
       .zoomX = 2,
       .scissored = true},
      {.name = "depths whose colours are written",
       .depthFunction = LESS,
       .colorMask = {1, 1, 1, 1},
       .leftToLayer = true},
      {.name = "depths with one colour channel written",
       .colorMask = {0, 0, 1, 0},
       .depthBits = 16,
       .leftToLayer = true},
      {.name = "depths whose colours are written into the second draw buffer",
       .colorMask = {1, 1, 1, 1},
       .drawBuffers = {{BACK_BUFFER, false}, {FRONT_BUFFER}},
       .leftToLayer = true},
      {.name = "depths whose colours are written into the second draw buffer, from the first entry",
       .colorMask = {1, 1, 1, 1},
       .depthBits = 16,
       .byFirstEntry = true,
       .drawBuffers = {{BACK_BUFFER, false}, {FRONT_BUFFER}},
       .leftToLayer = true},
      {.name = "depths whose colours go to no draw buffer",
       .colorMask = {1, 1, 1, 1},
       .drawBuffers = {{BACK_BUFFER, false}, {FRONT_BUFFER, false}}},
      {.name = "depths under the alpha test", .alphaTest = true, .depthBits = 16, .leftToLayer = true},
      {.name = "stencil", .type = GL_STENCIL, .leftToLayer = true},
      {.name = "stencil from the first entry", .type = GL_STENCIL, .byFirstEntry = true, .leftToLayer = true},
      {.name = "colours", .type = GL_COLOR, .depthTest = false, .colorMask = {1, 1, 1, 1}},
      {.name = "colours with green masked", .type = GL_COLOR, .depthTest = false, .colorMask = {1, 0, 1, 1}},
      {.name = "colours with green masked, from the first entry",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 0, 1, 1},
       .byFirstEntry = true,
       .leftToLayer = true},
      {.name = "colours into two draw buffers",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .drawBuffers = {{FRONT_BUFFER}, {BACK_BUFFER}}},
      {.name = "colours into two draw buffers, from the first entry",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .byFirstEntry = true,
       .drawBuffers = {{FRONT_BUFFER}, {BACK_BUFFER}},
       .leftToLayer = true},
      {.name = "colours into a draw buffer that names none",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .drawBuffers = {{BACK_BUFFER, false}}},
      {.name = "colours into a draw buffer that names none, from the first entry",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .byFirstEntry = true,
       .drawBuffers = {{BACK_BUFFER, false}},
       .leftToLayer = true},
      {.name = "colours under LESS", .type = GL_COLOR, .depthFunction = LESS, .colorMask = {1, 1, 1, 1}},
      {.name = "colours from the far side under LESS",
       .type = GL_COLOR,
       .fromFarSide = true,
       .depthFunction = LESS,
       .colorMask = {1, 1, 1, 1}},
      {.name = "colours under the stencil test",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .stencil = EQUAL_ONE_INCREMENTS},
      {.name = "colours blended", .type = GL_COLOR, .depthTest = false, .colorMask = {1, 1, 1, 1}, .blends = true},
      {.name = "colours under an ARB fragment program",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .fragmentStage = FragmentStage::ARB_PROGRAM,
       .leftToLayer = true},
      {.name = "colours under a GLSL fragment shader",
       .type = GL_COLOR,
       .depthFunction = LESS,
       .colorMask = {1, 1, 1, 1},
       .fragmentStage = FragmentStage::GLSL_SHADER,
       .leftToLayer = true},
      {.name = "colours under a 2D texture",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .fragmentStage = FragmentStage::TEXTURE_2D,
       .leftToLayer = true},
      {.name = "colours under a 2D texture, zoomed",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .zoomX = 2,
       .fragmentStage = FragmentStage::TEXTURE_2D,
       .leftToLayer = true},
      {.name = "colours fogged",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .fragmentStage = FragmentStage::FOG},
      {.name = "colours fogged, under LESS",
       .type = GL_COLOR,
       .depthFunction = LESS,
       .colorMask = {1, 1, 1, 1},
       .fragmentStage = FragmentStage::FOG},
      {.name = "colours with the colour sum",
       .type = GL_COLOR,
       .depthTest = false,
       .colorMask = {1, 1, 1, 1},
       .fragmentStage = FragmentStage::COLOR_SUM},
  };
  std::vector<CopyCase> cases(std::begin(CASES), std::end(CASES));
  std::ranges::copy(copiesLeftToLayer(), std::back_inserter(cases));
  for (const CopyCase& copy : cases) {
    for (const VertexPath path : PATHS) {
      StageSetup setup{GetParam().id, path};
      setup.depthBits = copy.depthBits;
      // Cases without draw buffers of their own run in a window without a back buffer.
      setup.backBuffer = !copy.drawBuffers.empty();
      SCOPED_TRACE(testing::Message() << "vertices by the " << (path == VertexPath::CHIP ? "chip" : "layer") << ", "
                                      << copy.name);
      // A new stage for each run keeps state from leaking between cases and lets softwareDraws be
      // compared with 0 or 1 directly.
      Stage stage(setup);
      copyAcross(stage, copy);
      // Also covers the clears and the draws around the copy: if one of them fell back to
      // software, the count would be too high.
      EXPECT_EQ(stage.layer().softwareDraws, copy.leftToLayer ? 1u : 0u);
      // Compared with an empty string so that a failure prints the differences.
      EXPECT_EQ(stage.differences(), "");
    }
  }
}

// The letter in front of the family's number makes a readable test name, and the numbers must
// differ for the names to be unique.
INSTANTIATE_TEST_SUITE_P(Families, CopyPixels, testing::ValuesIn(FAMILIES),
                         [](const auto& info) { return "P" + std::to_string(valueOf(info.param.id)); });

}  // namespace
}  // namespace testkit
