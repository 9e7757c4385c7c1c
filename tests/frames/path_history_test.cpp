#include <algorithm>

#include "testkit/gl_layer/gl_shaders.h"
#include "tests/frames/scenes.h"

// A context that has lived through some state changes and draws must end as a new context that is given only the state
// that they end in: with the same pixels, and with the vertices of its last scene transformed on the same side.
namespace testkit {
namespace {

using namespace dev;
using enum Construct;
using enum PrimitiveMode;
using norl3d::PlatformId;

struct History {
  const char* name;
  // What happens before the end, in the context that lives through it.
  void (*lived)(Stage&);
  // The state that both contexts end in, then the last scene, which starts where `sceneStarts` is called.
  void (*ending)(Stage&, const std::function<void()>& sceneStarts);
  // Whether the chip may transform the last scene's vertices, where the stage lets it.
  bool onChip;

  friend std::ostream& operator<<(std::ostream& out, const History& history) { return out << history.name; }
};

// A quad over the viewport, and two triangles over it.
void drawScene(Stage& stage, const Shading& shading = primaryColor, u32 attributes = GlDrawing::POSITION_AND_COLOR) {
  const std::vector quad{vertexAt(-1, -1, 0, 1, RED, {0.1f, 0.2f, 0, 2}), vertexAt(1, -1, 0, 1, GREEN, {0.9f, 0, 0, 1}),
                         vertexAt(1, 1, 0, 1, BLUE, {1.3f, 0.8f, 0, 3}), vertexAt(-1, 1, 0, 1, AMBER, {0, 1, 0, 1})};
  stage.draw(TRIANGLE_FAN, quad, shading, attributes);
  for (u32 cell : {1, 2}) {
    useCell(stage, cell, 2, 2);
    stage.draw(TRIANGLES, slantedTriangle(), shading, attributes);
  }
}

void drawTriangle(Stage& stage) { stage.draw(TRIANGLES, slantedTriangle()); }

// ---- Gates that close the chip's path while they are closed.

void livedWithSmoothPoints(Stage& stage) {
  stage.layer().enable(GL_POINT_SMOOTH);
  stage.layer().validate();
  drawTriangle(stage);
}

void livedWithStippledLines(Stage& stage) {
  stage.gl().lineStipplePattern = 0x0F0F;
  stage.layer().enable(GL_LINE_STIPPLE);
  stage.layer().validate();
  drawTriangle(stage);
}

void endsWithoutGates(Stage& stage, const std::function<void()>& sceneStarts) {
  stage.layer().disable(GL_POINT_SMOOTH);
  stage.layer().disable(GL_LINE_STIPPLE);
  stage.layer().validate();
  sceneStarts();
  drawScene(stage);
}

// The layer transforms while points are smooth, so it works out the factors, and the chip must not expect to.
void endsFoggedWithSmoothPoints(Stage& stage, const std::function<void()>& sceneStarts) {
  GlContext& gl = stage.gl();
  useLinearFog(gl, 0.2f, 1.5f);
  stage.layer().enable(GL_POINT_SMOOTH);
  stage.layer().enable(GL_FOG);
  stage.layer().validate();
  stage.vertexStage = [&](GlVertex& vertex) {
    vertex.fogCoordinate = vertex.color[1] + vertex.color[2];
    stage.transform(vertex);
    vertex.fogFactor = std::clamp((gl.fogEnd - vertex.fogCoordinate) * gl.fogScale, 0.0f, 1.0f);
  };
  sceneStarts();
  drawScene(
      stage, [&](const GlVertex& f) { return fogged(gl, f.color, f.fogFactor); },
      GlDrawing::POSITION_AND_COLOR | 1u << ATTRIBUTE_FOG);
}

// gl_FragColor = texture2D(sampler, gl_TexCoord[0].xy), the sampler on unit 0.
void useSamplingProgram(Stage& stage) {
  GlslShader s(stage.layer());
  const auto sampler = s.uniform(vec(1, GlslTypeCode::SAMPLER_2D));
  s.assign(s.output(), TEXTURE_2D, {sampler, s.texCoord().swizzle("xy")});
  ProgramObject* program = s.finish();
  ASSERT_NE(program, nullptr);
  stage.layer().part<GlShaders>().use(program);
}

// The program samples a depth texture in a mode that the chip cannot read, and the draw is refused.
void livedWithAnUnreadableTexture(Stage& stage) {
  drawTriangle(stage);
  GlTextures& textures = stage.layer().part<GlTextures>();
  GlTexture& depth = textures.create({.internalFormat = GL_DEPTH_COMPONENT16}, Bytes(32));
  depth.depthTextureMode = 0;
  stage.bindTexture(0, &depth);
  useSamplingProgram(stage);
  stage.layer().validate();
  EXPECT_EQ(stage.layer().part<GlDrawing>().draw(TRIANGLES, slantedTriangle(), TEXTURED), DrawResult::FAILED);
}

void endsSamplingInAProgram(Stage& stage, const std::function<void()>& sceneStarts) {
  const StageTexture texture = stage.addTexture(4, 4);
  stage.bindTexture(0, &texture.object);
  useSamplingProgram(stage);
  stage.layer().validate();
  sceneStarts();
  drawScene(
      stage, [&](const GlVertex& f) { return texture.at(f.texCoords[0]); }, TEXTURED);
}

// ---- Vertex programs that the chip could not have.

constexpr const char* TRANSFORM = R"(
  PARAM mvp[4] = {state.matrix.mvp};
  DP4 result.position.x, mvp[0], vertex.position;
  DP4 result.position.y, mvp[1], vertex.position;
  DP4 result.position.z, mvp[2], vertex.position;
  DP4 result.position.w, mvp[3], vertex.position;
  MOV result.color, vertex.color;)";

// One temporary more than the translator has registers for. The layer's stage stands in for it.
void livedWithAnUntranslatableProgram(Stage& stage) {
  std::string text = TRANSFORM;
  for (u32 index = 0; index < 32; ++index)
    text += "TEMP r" + std::to_string(index) + "; MOV r" + std::to_string(index) + ", 1;";
  GlPrograms& programs = stage.programs();
  ArbProgramRecord& program = *programs.create(ArbProgramKind::VERTEX);
  programs.define(program, text);
  EXPECT_NE(programs.load(program), 0u);
  programs.bind(program);
  drawTriangle(stage);
}

void livedWithALayerThatWritesNoProgram(Stage& stage) {
  drawTriangle(stage);
  stage.programs().refusesTexts = true;
  // Another key, for which there is no program yet.
  stage.draw(TRIANGLES, slantedTriangle(), primaryColor, TEXTURED);
}

void livedWithALayerThatMakesNoProgram(Stage& stage) {
  stage.programs().refusesPrograms = true;
  drawTriangle(stage);
}

void endsWithFixedFunction(Stage& stage, const std::function<void()>& sceneStarts) {
  stage.programs().refusesTexts = stage.programs().refusesPrograms = false;
  stage.programs().useFixedFunction(ArbProgramKind::VERTEX);
  sceneStarts();
  drawScene(stage);
}

// The application's own program, which has no part in the fixed-function one that could not be made.
void endsWithAnApplicationProgram(Stage& stage, const std::function<void()>& sceneStarts) {
  stage.programs().refusesTexts = stage.programs().refusesPrograms = false;
  stage.programs().use(ArbProgramKind::VERTEX, TRANSFORM);
  sceneStarts();
  drawScene(stage);
}

// ---- Primitives that the layer takes alone.

void livedWithFlatQuads(Stage& stage, PrimitiveMode mode) {
  stage.gl().smoothShading = 0;
  stage.layer().validate();
  std::vector quad{vertexAt(-0.9f, -0.8f, 0, 1, RED), vertexAt(0.8f, -0.9f, 0, 1, GREEN),
                   vertexAt(0.9f, 0.7f, 0, 1, BLUE), vertexAt(-0.7f, 0.9f, 0, 1, AMBER)};
  if (mode == QUAD_STRIP) std::swap(quad[2], quad[3]);
  stage.draw(mode, quad);
}

void livedWithMixedPolygonModes(Stage& stage) {
  stage.gl().frontPolygonMode = PolygonMode::LINE;
  stage.layer().validate();
  drawTriangle(stage);
}

// The chip would outline the two triangles of the quad.
void livedWithOutlinedQuads(Stage& stage) {
  stage.gl().frontPolygonMode = stage.gl().backPolygonMode = PolygonMode::LINE;
  stage.layer().validate();
  stage.draw(QUADS, {vertexAt(-0.9f, -0.8f, 0, 1, RED), vertexAt(0.8f, -0.9f, 0, 1, GREEN),
                     vertexAt(0.9f, 0.7f, 0, 1, BLUE), vertexAt(-0.7f, 0.9f, 0, 1, AMBER)});
}

// Four coordinates switch the texture environment to projective lookups.
void endsWithProjectiveLookups(Stage& stage, const std::function<void()>& sceneStarts) {
  stage.gl().smoothShading = 1;
  stage.gl().frontPolygonMode = stage.gl().backPolygonMode = PolygonMode::FILL;
  const StageTexture texture = stage.addTexture(4, 4);
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  stage.bindTexture(0, &texture.object);
  stage.layer().validate();
  sceneStarts();
  drawScene(
      stage, [&](const GlVertex& f) { return texture.at(projected(f.texCoords[0])); }, TEXTURED);
}

const History HISTORIES[] = {
    {"SmoothPointsSwitchedOff", livedWithSmoothPoints, endsWithoutGates, true},
    {"StippledLinesSwitchedOff", livedWithStippledLines, endsWithoutGates, true},
    {"FogAfterSmoothPoints", livedWithSmoothPoints, endsFoggedWithSmoothPoints, false},
    {"ProgramTextureReadableAgain", livedWithAnUnreadableTexture, endsSamplingInAProgram, true},
    {"UntranslatableVertexProgramLeft", livedWithAnUntranslatableProgram, endsWithFixedFunction, true},
    {"FixedFunctionTextRefusedOnce", livedWithALayerThatWritesNoProgram, endsWithFixedFunction, true},
    {"FixedFunctionProgramRefusedOnce", livedWithALayerThatMakesNoProgram, endsWithFixedFunction, true},
    {"ApplicationProgramAfterRefusedText", livedWithALayerThatWritesNoProgram, endsWithAnApplicationProgram, true},
    {"ApplicationProgramAfterRefusedProgram", livedWithALayerThatMakesNoProgram, endsWithAnApplicationProgram, true},
    {"ProjectiveAfterFlatQuads", [](Stage& stage) { livedWithFlatQuads(stage, QUADS); }, endsWithProjectiveLookups,
     true},
    {"ProjectiveAfterFlatQuadStrip", [](Stage& stage) { livedWithFlatQuads(stage, QUAD_STRIP); },
     endsWithProjectiveLookups, true},
    {"ProjectiveAfterMixedPolygonModes", livedWithMixedPolygonModes, endsWithProjectiveLookups, true},
    {"ProjectiveAfterOutlinedQuads", livedWithOutlinedQuads, endsWithProjectiveLookups, true},
};

struct Ending {
  bool chipTransformed = false;
  u32 softwareDraws = 0;
};

Ending liveThrough(const StageSetup& setup, const History& history, bool fromTheStart) {
  SCOPED_TRACE(fromTheStart ? "in a new context" : "after the history");
  Stage stage(setup);
  if (!fromTheStart) history.lived(stage);
  u32 shaded = 0, softwareDraws = 0;
  history.ending(stage, [&] {
    shaded = stage.activity().shadedVertices;
    softwareDraws = stage.layer().softwareDraws;
  });
  const Ending ending{stage.activity().shadedVertices != shaded, stage.layer().softwareDraws - softwareDraws};
  if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
  return ending;
}

class PathHistories : public testing::TestWithParam<History> {};

TEST_P(PathHistories, EndAsANewContextDoes) {
  const History& history = GetParam();
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family.id) << ", vertices by the "
                                      << (path == VertexPath::CHIP ? "chip" : "layer"));
      const Ending fresh = liveThrough({family.id, path}, history, true);
      const Ending lived = liveThrough({family.id, path}, history, false);
      EXPECT_EQ(fresh.chipTransformed, path == VertexPath::CHIP && history.onChip);
      EXPECT_EQ(lived.chipTransformed, fresh.chipTransformed);
      EXPECT_EQ(lived.softwareDraws, fresh.softwareDraws);
      if (testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, PathHistories, testing::ValuesIn(HISTORIES), testing::PrintToStringParamName());

}  // namespace
}  // namespace testkit
