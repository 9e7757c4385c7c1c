// The calls of a program that change where its vertices or primitives go, each made as the layer makes it, with the
// pixels that OpenGL's rules give.

#include "testkit/gl_layer/gl_state_calls.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

// A stage on every family, with each vertex path.
void onEveryStage(const std::function<void(Stage&)>& scene) {
  for (const auto& [family, errata] : FAMILIES) {
    for (const VertexPath path : PATHS) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << ", vertices by the "
                                      << (path == VertexPath::CHIP ? "chip" : "layer"));
      Stage stage({family, path});
      scene(stage);
      if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A draw that the library must leave to the layer's own routines: nothing of it reaches the chip or the buffers.
void expectLeftToTheLayer(Stage& stage, PrimitiveMode mode, const std::vector<GlVertex>& vertices) {
  const u32 drawsBefore = stage.activity().draws, softwareBefore = stage.layer().softwareDraws;
  GlDrawing& drawing = stage.layer().part<GlDrawing>();
  drawing.vertexStage = stage.vertexStage;
  EXPECT_EQ(drawing.draw(mode, vertices), DrawResult::DRAWN);
  EXPECT_GT(stage.layer().softwareDraws, softwareBefore);
  EXPECT_EQ(stage.activity().draws, drawsBefore);
}

// A draw of the chip's, transformed by the chip where the chip has the vertices.
void expectDrawnByTheChip(Stage& stage, PrimitiveMode mode, const std::vector<GlVertex>& vertices) {
  const ChipActivity before = stage.activity();
  const u32 softwareBefore = stage.layer().softwareDraws;
  stage.draw(mode, vertices);
  const ChipActivity after = stage.activity();
  EXPECT_GT(after.pixels, before.pixels);
  EXPECT_EQ(after.shadedVertices > before.shadedVertices, stage.path == VertexPath::CHIP);
  EXPECT_EQ(stage.layer().softwareDraws, softwareBefore);
}

// A rectangle at one depth between two corners in the coordinates of a cell.
std::vector<GlVertex> rectangle(float x0, float y0, float x1, float y1, const Vec4& color) {
  const GlVertex a = vertexAt(x0, y0, 0, 1, color), b = vertexAt(x1, y0, 0, 1, color),
                 c = vertexAt(x1, y1, 0, 1, color), d = vertexAt(x0, y1, 0, 1, color);
  return {a, b, c, a, c, d};
}

std::vector<GlVertex> lineAcross(const Vec4& color) {
  return {vertexAt(-0.9f, -0.7f, 0, 1, color), vertexAt(0.2f, 0.8f, 0, 2, color), vertexAt(0.9f, -0.4f, 0, 1, color)};
}

// In select and feedback modes the layer keeps what the vertices hit or give, so nothing reaches the buffers; back in
// render mode the chip draws again, and transforms the vertices again where it did before.
TEST(StateCalls, DrawNothingInSelectionOrFeedbackAndAllAfterIt) {
  onEveryStage([](Stage& stage) {
    stage.clear(BLUE);
    u32 cell = 0;
    useCell(stage, cell++, 3, 1);
    expectDrawnByTheChip(stage, TRIANGLES, slantedTriangle());
    for (const GlRenderMode mode : {GL_SELECT, GL_FEEDBACK}) {
      renderMode(stage.layer(), mode);
      useCell(stage, cell, 3, 1);
      expectLeftToTheLayer(stage, TRIANGLE_FAN, slantedTriangle());
      renderMode(stage.layer(), GL_RENDER);
      useCell(stage, cell++, 3, 1);
      expectDrawnByTheChip(stage, TRIANGLES, slantedTriangle());
    }
  });
}

// A pattern without a gap leaves stippled lines to the chip, which draws them whole; one with gaps leaves them to the
// layer. Each change of the pattern while stippling is on moves them.
TEST(StateCalls, MoveStippledLinesWithEachChangeOfThePattern) {
  onEveryStage([](Stage& stage) {
    stage.clear(BLUE);
    stage.layer().enable(GL_LINE_STIPPLE);
    u32 cell = 0;
    for (const u16 pattern : {u16{0xFFFF}, u16{0x0F0F}, u16{0xFFFF}, u16{0x8001}, u16{0xFFFF}}) {
      lineStipple(stage.layer(), pattern);
      useCell(stage, cell++, 3, 2);
      if (pattern == 0xFFFF) {
        expectDrawnByTheChip(stage, LINE_STRIP, lineAcross(AMBER));
      } else {
        expectLeftToTheLayer(stage, LINE_STRIP, lineAcross(RED));
      }
    }
    // Switched off, stippling leaves every pattern to the chip.
    lineStipple(stage.layer(), 0x0F0F);
    stage.layer().disable(GL_LINE_STIPPLE);
    useCell(stage, cell, 3, 2);
    expectDrawnByTheChip(stage, LINE_STRIP, lineAcross(WHITE));
  });
}

// Blending stays on while only the equations change, so that each cell's reach the chip by their own call.
TEST(StateCalls, BlendByEachEquationWhileBlendingStaysOn) {
  using enum BlendEquationIndex;
  const std::pair<BlendEquationIndex, BlendEquationIndex> EQUATIONS[] = {
      {SUBTRACT, SUBTRACT}, {MIN, MAX}, {REVERSE_SUBTRACT, ADD}, {MAX, MIN}, {ADD, REVERSE_SUBTRACT}, {MIN, MIN}};
  onEveryStage([&](Stage& stage) {
    stage.clear({0.3f, 0.8f, 0.45f, 0.6f});
    blendFunction(stage.layer(), BlendFactorIndex::ONE, BlendFactorIndex::ONE);
    stage.layer().enable(GL_BLEND);
    for (u32 cell = 0; const auto& [color, alpha] : EQUATIONS) {
      blendEquation(stage.layer(), color, alpha);
      useCell(stage, cell++, 3, 2);
      stage.draw(TRIANGLES, rectangle(-0.9f, -0.9f, 0.9f, 0.9f, {0.55f, 0.25f, 0.9f, 0.2f}));
    }
  });
}

// Each call that changes the stencil state alone, between two draws that the state sent before it decides: the second
// draw and the one after it follow the call. The stencil buffer starts at 0x5A, and each cell draws three rectangles:
// the first under the state before the call, the second after it, the third where the stencil holds 0x33.
TEST(StateCalls, DrawByEachCallThatChangesTheStencilAlone) {
  using enum CompareIndex;
  using enum StencilOpIndex;
  const auto separately = [](auto call) { return [call](Stage& stage) { call(stage.layer()); }; };
  const struct {
    const char* call;
    std::function<void(Stage&)> before, change;
  } CASES[] = {
      {"glStencilFuncSeparate",
       separately([](GlLayer& layer) { stencilOpSeparate(layer, GL_FRONT_AND_BACK, KEEP, KEEP, REPLACE); }),
       separately([](GlLayer& layer) { stencilFuncSeparate(layer, GL_FRONT_AND_BACK, NEVER, 0x33, 0xFF); })},
      {"glStencilOpSeparate", nullptr,
       separately([](GlLayer& layer) { stencilOpSeparate(layer, GL_FRONT_AND_BACK, KEEP, KEEP, REPLACE); })},
      {"glStencilMaskSeparate", separately([](GlLayer& layer) {
         stencilOpSeparate(layer, GL_FRONT_AND_BACK, KEEP, KEEP, REPLACE);
         stencilMaskSeparate(layer, GL_FRONT_AND_BACK, 0);
       }),
       separately([](GlLayer& layer) { stencilMaskSeparate(layer, GL_FRONT_AND_BACK, 0xFF); })},
      {"glPopAttrib",
       [](Stage& stage) {
         stage.layer().part<GlStencilAttributes>().push();
         stencilFuncSeparate(stage.layer(), GL_FRONT_AND_BACK, NEVER, 0x33, 0xFF);
       },
       [](Stage& stage) { stage.layer().part<GlStencilAttributes>().pop(); }},
      {"glEnable of GL_STENCIL_TEST_TWO_SIDE_EXT",
       [](Stage& stage) {
         GlTwoSidedStencil& extension = stage.layer().part<GlTwoSidedStencil>();
         for (const MaterialFace face : {GL_FRONT, GL_BACK}) {
           extension.activeFace(face);
           extension.function(ALWAYS, 0x33, 0xFF);
           extension.operations(KEEP, KEEP, REPLACE);
         }
       },
       [](Stage& stage) { stage.layer().part<GlTwoSidedStencil>().enable(true); }},
      {"glDisable of GL_STENCIL_TEST_TWO_SIDE_EXT",
       [](Stage& stage) {
         GlTwoSidedStencil& extension = stage.layer().part<GlTwoSidedStencil>();
         extension.enable(true);
         extension.function(NEVER, 0x33, 0xFF);
         stencilOpSeparate(stage.layer(), GL_FRONT_AND_BACK, KEEP, KEEP, REPLACE);
       },
       [](Stage& stage) { stage.layer().part<GlTwoSidedStencil>().enable(false); }},
  };
  for (const auto& [call, before, change] : CASES) {
    SCOPED_TRACE(call);
    onEveryStage([&](Stage& stage) {
      stage.gl().clearStencil = 0x5A;
      stage.clear(BLUE, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      stage.layer().enable(GL_STENCIL_TEST);
      stencilFuncSeparate(stage.layer(), GL_FRONT_AND_BACK, ALWAYS, 0x33, 0xFF);
      if (before) before(stage);
      stage.draw(TRIANGLES, rectangle(-1, -1, 0, 0, RED));
      change(stage);
      stage.draw(TRIANGLES, rectangle(-0.5f, -0.5f, 0.5f, 0.5f, GREEN));
      stage.layer().part<GlTwoSidedStencil>().enable(false);
      stencilFuncSeparate(stage.layer(), GL_FRONT_AND_BACK, EQUAL, 0x33, 0xFF);
      stencilOpSeparate(stage.layer(), GL_FRONT_AND_BACK, KEEP, KEEP, KEEP);
      stage.draw(TRIANGLES, rectangle(-0.8f, -0.8f, 0.8f, 0.8f, AMBER));
    });
  }
}

// A vertex program whose parameters read its locals out of order: the layer sends each local by the parameter that
// reads it. The layer takes the vertices between draws and gives them back, and a local set while it has them, which
// the library's entry keeps, reaches the chip with the next draw that the chip transforms.
TEST(StateCalls, SendAVertexProgramsLocalsAcrossChangesOfThePath) {
  for (const auto& [family, errata] : FAMILIES) {
    SCOPED_TRACE(testing::Message() << "family " << valueOf(family));
    Stage stage({family, VertexPath::CHIP});
    GlPrograms& programs = stage.programs();
    programs.use(ArbProgramKind::VERTEX,
                 "OPTION ARB_position_invariant; MAD result.color, vertex.color, program.local[1], program.local[0];");
    Vec4 scale{}, offset{};
    stage.vertexStage = [&](GlVertex& vertex) {
      stage.transform(vertex);
      vertex.color = vertex.color * scale + offset;
    };
    const auto setLocals = [&](const Vec4& newScale, const Vec4& newOffset) {
      programs.setVertexLocal(0, offset = newOffset);
      programs.setVertexLocal(1, scale = newScale);
    };
    stage.clear(BLUE);
    const struct {
      bool inLayer;
      Vec4 scale, offset;
    } DRAWS[] = {
        {false, {0.5f, 1, 0.25f, 1}, {0.1f, 0, 0.3f, 0}},  {true, {1, 0.5f, 0.5f, 1}, {0, 0.2f, 0.1f, 0}},
        {false, {0.25f, 0.25f, 1, 1}, {0.3f, 0.1f, 0, 0}}, {true, {1, 1, 1, 1}, {0, 0, 0, 0}},
        {true, {0.5f, 0.5f, 0.5f, 1}, {0.4f, 0, 0.2f, 0}}, {false, {0.75f, 0.5f, 0.25f, 1}, {0, 0.3f, 0.1f, 0}},
    };
    for (u32 cell = 0; const auto& draw : DRAWS) {
      SCOPED_TRACE(testing::Message() << "draw " << cell);
      // The locals change while the path is still the last draw's, then the path changes; with the vertices back on
      // the chip, one of them changes again, and the other waits in the library from before.
      setLocals(draw.scale, draw.offset);
      programs.transformVerticesInLayer(draw.inLayer);
      if (!draw.inLayer) programs.setVertexLocal(1, scale = draw.scale * Vec4{0.5f, 0.75f, 0.5f, 1});
      useCell(stage, cell++, 3, 2);
      const ChipActivity before = stage.activity();
      stage.draw(TRIANGLES, slantedTriangle());
      EXPECT_EQ(stage.activity().shadedVertices > before.shadedVertices, !draw.inLayer);
    }
    if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
    if (testing::Test::HasFailure()) return;
  }
}

// A local set while the chip's path is off for another reason than the layer's own transformation: in select or
// feedback mode, which the layer chose, or after a flat quad that the library left to the layer. The next draw that
// the chip transforms reads the local set last.
TEST(StateCalls, SendAVertexProgramsLocalSetWhileThePathIsOff) {
  const struct {
    const char* way;
    std::function<void(Stage&)> off, on;
  } WAYS[] = {
      {"select mode", [](Stage& stage) { renderMode(stage.layer(), GL_SELECT); },
       [](Stage& stage) { renderMode(stage.layer(), GL_RENDER); }},
      {"feedback mode", [](Stage& stage) { renderMode(stage.layer(), GL_FEEDBACK); },
       [](Stage& stage) { renderMode(stage.layer(), GL_RENDER); }},
      {"a flat quad",
       [](Stage& stage) {
         stage.gl().smoothShading = 0;
         stage.layer().validate();
         useCell(stage, 2, 3, 1);
         const ChipActivity before = stage.activity();
         stage.draw(QUADS, {vertexAt(-0.8f, -0.8f, 0, 1, RED), vertexAt(0.8f, -0.8f, 0, 1, GREEN),
                            vertexAt(0.8f, 0.8f, 0, 1, AMBER), vertexAt(-0.8f, 0.8f, 0, 1, WHITE)});
         EXPECT_EQ(stage.activity().shadedVertices, before.shadedVertices);
       },
       [](Stage& stage) {
         stage.gl().smoothShading = 1;
         stage.layer().validate();
       }},
  };
  for (const auto& [way, off, on] : WAYS) {
    SCOPED_TRACE(way);
    for (const auto& [family, errata] : FAMILIES) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family));
      Stage stage({family, VertexPath::CHIP});
      GlPrograms& programs = stage.programs();
      programs.use(ArbProgramKind::VERTEX,
                   "OPTION ARB_position_invariant; MUL result.color, vertex.color, program.local[0];");
      Vec4 scale{1, 1, 1, 1};
      stage.vertexStage = [&](GlVertex& vertex) {
        stage.transform(vertex);
        vertex.color = vertex.color * scale;
      };
      stage.clear(BLUE);
      programs.setVertexLocal(0, scale);
      useCell(stage, 0, 3, 1);
      stage.draw(TRIANGLES, slantedTriangle());
      off(stage);
      programs.setVertexLocal(0, scale = {0.5f, 0.25f, 1, 1});
      on(stage);
      useCell(stage, 1, 3, 1);
      const ChipActivity before = stage.activity();
      stage.draw(TRIANGLES, slantedTriangle());
      EXPECT_GT(stage.activity().shadedVertices, before.shadedVertices);
      if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
      if (testing::Test::HasFailure()) break;
    }
  }
}

}  // namespace
}  // namespace testkit
