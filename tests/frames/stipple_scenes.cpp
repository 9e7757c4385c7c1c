#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/support/seeds.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

using Pattern = std::array<u8, sizeof(GlContext::polygonStipple)>;

// Random rows, so that a pattern turned over or moved shows in what it leaves out.
Pattern randomPattern(u64 seed) {
  Random random(seed);
  Pattern pattern;
  for (u8& byte : pattern) byte = static_cast<u8>(random.below(256));
  return pattern;
}

void usePattern(Stage& stage, const Pattern& pattern) {
  std::ranges::copy(pattern, stage.gl().polygonStipple);
  stage.layer().validate(GROUP_POLYGON_STIPPLE);
}

void setPolygonModes(Stage& stage, PolygonMode front, PolygonMode back) {
  stage.gl().frontPolygonMode = front;
  stage.gl().backPolygonMode = back;
  stage.layer().validate(GROUP_POLYGON);
}

std::vector<GlVertex> shape(std::initializer_list<std::array<float, 3>> corners) {
  constexpr Vec4 COLORS[] = {RED, GREEN, BLUE, AMBER, WHITE};
  std::vector<GlVertex> vertices;
  for (const auto& [x, y, z] : corners)
    vertices.push_back(vertexAt(x, y, z, 1, COLORS[vertices.size() % std::size(COLORS)]));
  return vertices;
}

// Each polygon primitive, with faces that turn either way, over one cell of a grid.
const std::pair<PrimitiveMode, std::vector<GlVertex>> POLYGON_RUNS[] = {
    {TRIANGLES,
     shape({{-0.9f, -0.9f, 0}, {0.9f, -0.9f, 0.2f}, {-0.9f, 0.9f, -0.2f}, {0.9f, 0.9f, 0}, {-0.8f, 0.9f, 0}})},
    {TRIANGLE_STRIP, shape({{-0.9f, -0.9f, 0}, {-0.9f, 0.9f, 0.3f}, {0, -0.9f, 0}, {0.2f, 0.9f, 0}, {0.9f, -0.5f, 0}})},
    {TRIANGLE_FAN, shape({{0, -0.9f, 0}, {0.9f, 0.5f, 0}, {0, 0.9f, 0.5f}, {-0.9f, 0.6f, 0}, {-0.3f, -0.2f, 0}})},
    {QUADS, shape({{-0.9f, -0.9f, 0}, {0.9f, -0.9f, 0}, {0.9f, 0.9f, 0.4f}, {-0.9f, 0.9f, 0}})},
    {QUAD_STRIP,
     shape({{-0.9f, -0.9f, 0}, {-0.9f, 0.9f, 0}, {0, -0.9f, 0}, {0, 0.9f, 0}, {0.9f, -0.7f, 0.1f}, {0.9f, 0.7f, 0}})},
    {POLYGON, shape({{-0.9f, -0.5f, 0}, {-0.2f, -0.9f, 0}, {0.9f, -0.3f, 0.3f}, {0.6f, 0.9f, 0}, {-0.7f, 0.8f, 0}})},
};

}  // namespace

// Each polygon primitive under a pattern of its own, one under a pattern without a bit and one with the stipple off,
// then one triangle across them all under yet another pattern. The depth test shows that what the pattern leaves out
// keeps its depth.
void drawStippledPolygons(Stage& stage) {
  struct Cell {
    std::optional<u64> patternSeed;  // none: all zero
    bool isStippled = true;
  };
  const Cell cells[std::size(POLYGON_RUNS)] = {{1}, {2}, {std::nullopt}, {3}, {4, false}, {1}};
  stage.layer().enable(GL_DEPTH_TEST);
  for (u32 cell = 0; const auto& [mode, vertices] : POLYGON_RUNS) {
    const auto& [patternSeed, isStippled] = cells[cell];
    useCell(stage, cell++, 3, 2);
    usePattern(stage, patternSeed ? randomPattern(*patternSeed) : Pattern{});
    stage.layer().enable(GL_POLYGON_STIPPLE, isStippled);
    stage.layer().validate(GROUP_ENABLES);
    stage.draw(mode, vertices);
  }
  stage.programs().matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  usePattern(stage, randomPattern(5));
  stage.draw(TRIANGLES,
             {vertexAt(-1, -1, -0.1f, 1, WHITE), vertexAt(1, -0.6f, 0.1f, 2, AMBER), vertexAt(-0.4f, 1, 0, 1, BLUE)});
}

namespace {

// Under a pattern without a bit, a clear, points and lines are drawn whole, and so are polygons drawn as points or
// lines, while the filled faces among them are left out. Front and back faces that differ take another route.
void stippleLeavesPointsAndLines(Stage& stage) {
  struct Row {
    PolygonMode front, back;
  };
  using enum PolygonMode;
  const Row rows[] = {{LINE, LINE}, {POINT, POINT}, {FILL, FILL}, {LINE, FILL}, {FILL, POINT}};
  usePattern(stage, Pattern{});
  stage.layer().enable(GL_POLYGON_STIPPLE);
  stage.gl().pointSize = 3;
  stage.gl().aliasedPointSize = 3;
  stage.layer().validate();
  stage.draw(TRIANGLES, slantedTriangle());
  stage.clear(AMBER);
  useCell(stage, 0, 3, 2);
  stage.draw(POINTS, shape({{-0.6f, -0.6f, 0}, {0.5f, 0.1f, 0}, {-0.2f, 0.7f, 0}}));
  stage.draw(LINES, shape({{-0.9f, -0.8f, 0}, {0.8f, 0.9f, 0}, {0.9f, -0.9f, 0}, {-0.9f, 0.4f, 0}}));
  for (u32 cell = 1; const auto& [front, back] : rows) {
    setPolygonModes(stage, front, back);
    useCell(stage, cell++, 3, 2);
    stage.draw(TRIANGLE_STRIP, POLYGON_RUNS[1].second);
  }
}

// A pixel rectangle is no polygon: neither the stipple, the culling, the polygon mode nor the polygon offset that
// polygons have on reach a copy that the chip draws as a rectangle, while the depth test does.
TEST(Frames, CopyPixelsPastThePolygonState) {
  constexpr Box FROM{3, 4, 8, 6};
  constexpr i32 TO_X = 25, TO_Y = 15;
  const struct {
    const char* name;
    void (*change)(Stage&);
  } CASES[] = {
      {"stipple",
       [](Stage& stage) {
         usePattern(stage, Pattern{});
         stage.layer().enable(GL_POLYGON_STIPPLE);
       }},
      {"culling",
       [](Stage& stage) {
         stage.gl().cullFace = CullFaceIndex::FRONT_AND_BACK;
         stage.layer().enable(GL_CULL_FACE);
       }},
      {"outlines", [](Stage& stage) { setPolygonModes(stage, PolygonMode::LINE, PolygonMode::LINE); }},
      {"offset",
       [](Stage& stage) {
         stage.gl().polygonOffsetUnits = 4;
         stage.layer().procs().updatePolygonOffset(stage.layer().context());
         stage.layer().enable(GL_POLYGON_OFFSET_FILL);
       }},
  };
  for (const auto& [name, change] : CASES) {
    for (const Family& family : FAMILIES) {
      SCOPED_TRACE(testing::Message() << name << ", family " << valueOf(family.id));
      Stage stage({family.id});
      GlContext& gl = stage.gl();
      gl.smoothShading = 1;
      stage.layer().validate();
      stage.draw(QUADS, {vertexAt(-1, -1, 0, 1, RED), vertexAt(1, -1, 0, 1, GREEN), vertexAt(1, 1, 0, 1, BLUE),
                         vertexAt(-1, 1, 0, 1, AMBER)});
      gl.clearDepth = 0.5;
      gl.rasterDepth = 0.5f;
      gl.depthFunction = CompareIndex::LESS_EQUAL;
      stage.clear({}, GL_DEPTH_BUFFER_BIT);
      stage.layer().enable(GL_DEPTH_TEST);
      change(stage);
      stage.layer().validate();
      stage.draw(TRIANGLES,
                 {vertexAt(-1, -1, 1, 1, WHITE), vertexAt(-0.9f, -1, 1, 1, WHITE), vertexAt(-1, -0.9f, 1, 1, WHITE)});
      GlBuffers& buffers = stage.layer().part<GlBuffers>();
      const std::vector<u32> before = buffers.read(FRONT_BUFFER);
      buffers.copyPixels(FROM, TO_X, TO_Y, GlBuffers::Copy::SHADED);

      const std::vector<u32> after = buffers.read(FRONT_BUFFER);
      EXPECT_EQ(stage.layer().softwareDraws, 0u);
      for (i32 y = 0; y < FROM.height; ++y) {
        for (i32 x = 0; x < FROM.width; ++x) {
          const u32 from = (FROM.y + y) * stage.width + FROM.x + x, to = (TO_Y + y) * stage.width + TO_X + x;
          ASSERT_NE(before[to], before[from]);
          ASSERT_EQ(after[to], before[from]) << "pixel " << TO_X + x << ", " << TO_Y + y;
        }
      }
    }
  }
}

}  // namespace

std::vector<Scene> stippleScenes() {
  return {{"StippledPolygons", drawStippledPolygons}, {"StippleLeavesPointsAndLines", stippleLeavesPointsAndLines}};
}

}  // namespace testkit
