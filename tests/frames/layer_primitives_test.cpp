// The primitives that the layer hands over by its transformed vertices' indices, and the strip that it hands over from
// an odd triangle, as pixels.

#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

// Where the layer puts a vertex of clip space with w of 1 in a window that the viewport covers.
GlVertex inWindow(const Stage& stage, GlVertex vertex) {
  const auto map = [](float clip, float extent) { return (clip + 1) * 0.5f * extent; };
  vertex.position = {map(vertex.position[0], static_cast<float>(stage.width)),
                     map(vertex.position[1], static_cast<float>(stage.height)), map(vertex.position[2], 1), 1};
  return vertex;
}

// A pentagon whose corners lie out of order among the vertices, a triangle named by three of the others, and a strip
// of three triangles that starts on its odd one, under culling of back faces: the strip's first two triangles face the
// front only as a strip that starts on its odd triangle turns, and its third the back. Flat shading takes the colour of
// the vertex that the layer names for a polygon or a triangle, which OpenGL's rules give the first corner of a polygon
// and the last of a triangle.
TEST(LayerPrimitives, DrawTheFacesThatTheirIndicesAndRunsName) {
  constexpr std::array<u32, 5> PENTAGON = {5, 2, 7, 0, 3};
  constexpr u32 PENTAGON_COLOR = 7;  // the third corner
  constexpr std::array<u32, 3> TRIANGLE = {6, 1, 4};
  constexpr u32 TRIANGLE_COLOR = 1;  // the second corner
  constexpr u32 STRIP_FIRST = 8, STRIP_COUNT = 5;
  for (const auto& [family, errata] : FAMILIES) {
    SCOPED_TRACE(testing::Message() << "family " << valueOf(family));
    Stage stage({family, VertexPath::LAYER});
    GlDrawing& drawing = stage.layer().part<GlDrawing>();
    stage.clear(BLUE);
    stage.gl().cullFace = CullFaceIndex::BACK;
    stage.layer().enable(GL_CULL_FACE);
    stage.layer().validate(GROUP_POLYGON);
    for (const bool isSmooth : {true, false}) {
      stage.gl().smoothShading = isSmooth;
      stage.layer().validate(GROUP_SHADING);
      const float top = isSmooth ? 0.95f : -0.05f;
      const auto at = [&](float x, float y, const Vec4& color) { return vertexAt(x, top - y, 0.3f * x, 1, color); };
      std::vector<GlVertex> vertices(STRIP_FIRST);
      const std::array<GlVertex, 5> pentagon = {at(-0.7f, 0.05f, RED), at(-0.95f, 0.35f, GREEN),
                                                at(-0.85f, 0.85f, WHITE), at(-0.45f, 0.8f, AMBER),
                                                at(-0.35f, 0.4f, {0.3f, 0.9f, 0.6f, 1})};
      // Counter-clockwise, as OpenGL's window counts with y growing upwards.
      for (u32 corner = 0; corner < PENTAGON.size(); ++corner) vertices[PENTAGON[corner]] = pentagon[corner];
      vertices[TRIANGLE[0]] = at(-0.25f, 0.85f, RED);
      vertices[TRIANGLE[1]] = at(0.25f, 0.8f, GREEN);
      vertices[TRIANGLE[2]] = at(0.0f, 0.1f, AMBER);
      // Zigzag, but for the last vertex, which folds the third triangle back over the second.
      for (u32 v = 0; v < STRIP_COUNT; ++v) {
        const Vec4 color{0.2f * v, 1 - 0.2f * v, 0.5f, 1};
        const bool isLast = v + 1 == STRIP_COUNT;
        vertices.push_back(at(isLast ? 0.6f : 0.35f + 0.15f * v, isLast ? 0.5f : v % 2 ? 0.1f : 0.85f, color));
      }
      std::vector<GlVertex> placed;
      for (const GlVertex& vertex : vertices) placed.push_back(inWindow(stage, vertex));
      drawing.loadTransformed(placed);
      EXPECT_EQ(drawing.drawIndexedPolygon(PENTAGON, PENTAGON_COLOR), DrawResult::DRAWN);
      EXPECT_EQ(drawing.drawIndexedTriangle(TRIANGLE, TRIANGLE_COLOR), DrawResult::DRAWN);
      EXPECT_EQ(drawing.drawRun(TRIANGLE_STRIP_REVERSED, STRIP_FIRST, STRIP_COUNT), DrawResult::DRAWN);

      // The same faces, each with its colour vertex where OpenGL's rules take the flat colour from. A smooth polygon is
      // cut into triangles from its first corner, which decides how its colours are interpolated.
      std::vector<GlVertex> polygon;
      const u32 firstCorner = isSmooth ? 0 : 2;
      for (u32 corner = 0; corner < PENTAGON.size(); ++corner)
        polygon.push_back(vertices[PENTAGON[(firstCorner + corner) % PENTAGON.size()]]);
      stage.expect(POLYGON, polygon);
      stage.expect(TRIANGLES, {vertices[TRIANGLE[2]], vertices[TRIANGLE[0]], vertices[TRIANGLE[1]]});
      std::vector<GlVertex> strip;
      for (u32 k = 0; k + 2 < STRIP_COUNT; ++k) {
        const u32 first = STRIP_FIRST + k;
        for (const u32 v : {k % 2 ? first : first + 1, k % 2 ? first + 1 : first, first + 2})
          strip.push_back(vertices[v]);
      }
      stage.expect(TRIANGLES, strip);
    }
    EXPECT_NE(stage.activity().pixels, 0u);
    EXPECT_EQ(stage.layer().softwareDraws, 0u);
    if (const std::string differences = stage.differences(); !differences.empty()) ADD_FAILURE() << differences;
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace testkit
