#include <cmath>

#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

// A vertex at a place in the window, when the viewport is the whole window. Lines put their ends on the centres of
// pixels along their major axis, where OpenGL leaves it open whether the last pixel is drawn, and off the centres
// across it, where OpenGL does not.
GlVertex atPixel(float x, float y, float w, const Vec4& color) {
  return vertexAt(2 * x / Stage::WIDTH - 1, 2 * y / Stage::HEIGHT - 1, 0.25f - x / 100, w, color);
}

void setPointSize(Stage& stage, i32 size) {
  stage.gl().pointSize = static_cast<float>(size);
  stage.gl().aliasedPointSize = size;
  stage.layer().validate(GROUP_POINT);
}

void setLineWidth(Stage& stage, i32 width) {
  stage.gl().lineWidth = static_cast<float>(width);
  stage.gl().aliasedLineWidth = width;
  stage.layer().validate(GROUP_LINE);
}

// Points of several sizes, smooth and flat, each at a place that is not a pixel's centre, with one outside the window.
// A flat point takes its colour from its own vertex, whatever vertex a strip would take it from.
void points(Stage& stage) {
  struct Row {
    i32 size;
    bool isFlat;
    std::vector<GlVertex> vertices;
  };
  const Row rows[] = {
      {1, false, {atPixel(2.3f, 3.7f, 1, RED), atPixel(5.6f, 3.2f, 2, GREEN), atPixel(8.5f, 25.1f, 1, BLUE)}},
      {2, true, {atPixel(12.2f, 4.4f, 1, AMBER), atPixel(15.7f, 4.6f, 3, WHITE)}},
      {3, true, {atPixel(20.4f, 6.3f, 2, GREEN), atPixel(25.5f, 12.5f, 1, RED), atPixel(-3, 8, 1, BLUE)}},
      {6, false, {atPixel(33.1f, 20.8f, 1, BLUE), atPixel(6.6f, 16.2f, 4, AMBER)}},
  };
  for (const auto& [size, isFlat, vertices] : rows) {
    setPointSize(stage, size);
    stage.gl().smoothShading = !isFlat;
    stage.layer().validate(GROUP_SHADING);
    stage.draw(POINTS, vertices);
  }
}

// Lists, strips and loops, smooth and flat, of widths that the chip draws and of one that the library widens itself.
void lines(Stage& stage) {
  struct Row {
    PrimitiveMode mode;
    i32 width;
    bool isFlat;
    std::vector<GlVertex> vertices;
  };
  const Row rows[] = {
      {LINES,
       1,
       false,
       {atPixel(1.5f, 1.3f, 1, RED), atPixel(20.5f, 7.2f, 2, GREEN), atPixel(3.2f, 2.5f, 1, BLUE),
        atPixel(9.7f, 27.5f, 3, WHITE)}},
      {LINE_STRIP,
       3,
       true,
       {atPixel(22.5f, 2.2f, 1, AMBER), atPixel(38.5f, 4.7f, 2, BLUE), atPixel(30.4f, 14.5f, 1, RED)}},
      {LINE_LOOP,
       2,
       false,
       {atPixel(13.5f, 13.2f, 2, GREEN), atPixel(26.5f, 18.3f, 1, RED), atPixel(16.5f, 25.3f, 1, WHITE)}},
      {LINES, 5, true, {atPixel(30.5f, 24.3f, 1, BLUE), atPixel(39.5f, 26.6f, 2, AMBER)}},
      {LINE_STRIP,
       9,
       true,
       {atPixel(2.5f, 20.4f, 1, GREEN), atPixel(10.5f, 23.6f, 2, RED), atPixel(17.5f, 29.3f, 1, BLUE)}},
  };
  for (const auto& [mode, width, isFlat, vertices] : rows) {
    setLineWidth(stage, width);
    stage.gl().smoothShading = !isFlat;
    stage.layer().validate(GROUP_SHADING);
    stage.draw(mode, vertices);
  }
}

// Sprites, whose coordinates a fragment program shows, from either origin, and a unit that keeps its own.
void pointSprites(Stage& stage) {
  struct Row {
    i32 size;
    bool fromBelow;
    std::vector<GlVertex> vertices;
  };
  const auto sprite = [](float x, float y, float w) {
    GlVertex vertex = atPixel(x, y, w, WHITE);
    vertex.texCoords[0] = {0.9f, 0.2f, 0.7f, 1};
    vertex.texCoords[1] = {0.3f, 0.6f, 0.1f, 1};
    return vertex;
  };
  const Row rows[] = {
      {4, false, {sprite(4.3f, 5.6f, 1), sprite(14.5f, 6.2f, 2)}},
      {5, true, {sprite(25.6f, 6.3f, 1), sprite(7.2f, 20.7f, 3)}},
      {8, false, {sprite(28.4f, 20.5f, 2)}},
  };
  stage.programs().use(ArbProgramKind::FRAGMENT, "ADD result.color, fragment.texcoord[0], fragment.texcoord[1];");
  stage.gl().enables |= ENABLE_POINT_SPRITE;
  stage.gl().textureEnvironments[0].coordReplace = 1;
  for (const auto& [size, fromBelow, vertices] : rows) {
    setPointSize(stage, size);
    stage.gl().pointSpriteOrigin = fromBelow;
    stage.draw(
        POINTS, vertices, [](const GlVertex& f) { return f.texCoords[0] + f.texCoords[1]; },
        TEXTURED | 1u << (ATTRIBUTE_TEX_COORD0 + 1));
  }
}

// Sprites of 16 pixels over a board of 4x4 texels, looked up projectively, which a q of 1 at the sprites' corners
// leaves as they are: by the texture environment, whose coordinates have four components, on the left, and by TXP, from
// the lower left origin, on the right. The vertices' own coordinates would divide by 2.
void projectiveSprites(Stage& stage) {
  const StageTexture board = stage.addTexture(4, 4);
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  stage.bindTexture(0, &board.object);
  stage.gl().enables |= ENABLE_POINT_SPRITE;
  stage.gl().textureEnvironments[0].coordReplace = 1;
  setPointSize(stage, 16);
  const auto sprite = [](float x, float y, float w) {
    GlVertex vertex = atPixel(x, y, w, WHITE);
    vertex.texCoords[0] = {0.3f, 0.6f, 0, 2};
    return vertex;
  };
  const Shading lookup = [&](const GlVertex& f) { return board.at(projected(f.texCoords[0])); };
  stage.draw(POINTS, {sprite(10, 14, 1)}, lookup, TEXTURED);
  stage.programs().use(ArbProgramKind::FRAGMENT, "TXP result.color, fragment.texcoord[0], texture[0], 2D;");
  stage.gl().pointSpriteOrigin = 1;
  stage.draw(POINTS, {sprite(30, 14, 2)}, lookup, TEXTURED);
}

// Smooth lines across, along and aslant the axes, in widths whose coverage falls off on the pixels' centres and
// between them, with blending off: their coverage shows in the alpha that they leave.
void smoothLines(Stage& stage) {
  constexpr Vec4 MINT{0.2f, 0.9f, 0.5f, 1};
  struct Row {
    PrimitiveMode mode;
    float width;
    bool isFlat;
    std::vector<GlVertex> vertices;
  };
  const Row rows[] = {
      {LINES, 1, false, {atPixel(2.2f, 3.5f, 1, RED), atPixel(18.7f, 3.5f, 2, WHITE)}},
      {LINES, 2, false, {atPixel(2.5f, 7.2f, 1, WHITE), atPixel(19.3f, 12.6f, 1, MINT)}},
      {LINE_STRIP,
       3,
       false,
       {atPixel(24.5f, 2.3f, 2, AMBER), atPixel(24.5f, 14.6f, 1, RED), atPixel(37.2f, 25.7f, 1, WHITE)}},
      {LINES, 2.5f, true, {atPixel(3.4f, 17.5f, 1, MINT), atPixel(17.6f, 26.1f, 2, RED)}},
  };
  stage.layer().enable(GL_LINE_SMOOTH);
  for (const auto& [mode, width, isFlat, vertices] : rows) {
    stage.gl().lineWidth = width;
    stage.gl().aliasedLineWidth = static_cast<i32>(std::lround(width));
    stage.gl().smoothShading = !isFlat;
    stage.layer().validate(GROUP_LINE | GROUP_SHADING);
    stage.draw(mode, vertices);
  }
}

// Slanted smooth lines of every width from 1 to 4, x-major and y-major, drawn both ways and starting off the pixel
// centres, so that pixels just beyond their sides and ends are left alone.
void slantedSmoothLines(Stage& stage) {
  struct Row {
    float width;
    float x0, y0, x1, y1;
  };
  const Row rows[] = {
      {1, 2.5f, 12.5f, 20.5f, 14.5f}, {1, 2.2f, 20.5f, 20.5f, 22.5f},  {2, 20.5f, 4.5f, 2.5f, 7.3f},
      {3, 24.5f, 2.5f, 26.5f, 12.5f}, {1, 23.5f, 16.5f, 25.2f, 27.5f}, {4, 36.3f, 24.5f, 32.5f, 4.5f},
  };
  stage.layer().enable(GL_LINE_SMOOTH);
  for (const auto& [width, x0, y0, x1, y1] : rows) {
    stage.gl().lineWidth = width;
    stage.gl().aliasedLineWidth = static_cast<i32>(std::lround(width));
    stage.layer().validate(GROUP_LINE);
    stage.draw(LINES, {atPixel(x0, y0, 1, RED), atPixel(x1, y1, 2, WHITE)});
  }
}

// Points drawn while both faces are outlined and lines are smooth, before and after a smooth line. The faces' modes
// outline polygons only: a point brings no line coverage, and its kernel must not wait for any.
void pointsAmongSmoothOutlines(Stage& stage) {
  stage.layer().enable(GL_LINE_SMOOTH);
  stage.gl().frontPolygonMode = PolygonMode::LINE;
  stage.gl().backPolygonMode = PolygonMode::LINE;
  stage.layer().validate(GROUP_POLYGON | GROUP_LINE);
  setPointSize(stage, 3);
  stage.draw(POINTS, {atPixel(5.5f, 5.5f, 1, RED), atPixel(11.2f, 6.7f, 2, AMBER)});
  stage.draw(LINES, {atPixel(2.2f, 12.5f, 1, RED), atPixel(18.7f, 12.5f, 2, WHITE)});
  stage.draw(POINTS, {atPixel(24.5f, 5.5f, 1, GREEN), atPixel(30.6f, 20.3f, 1, BLUE)});
}

constexpr u32 WITH_EDGE_FLAGS = attributeBits({ATTRIBUTE_POSITION, ATTRIBUTE_COLOR, ATTRIBUTE_EDGE_FLAG});

// Triangles drawn as their edges or their corners, in both windings, smooth and flat, and with faces that differ, which
// the library draws edge by edge, and with lines wider than the chip draws. An edge flag leaves out one edge or one
// corner of each second triangle.
void outlinedTriangles(Stage& stage) {
  struct Row {
    PolygonMode front, back;
    bool isFlat;
    i32 width;   // of the lines, and the size of the points
    float x, y;  // where the cell starts, in pixels
  };
  const Row rows[] = {
      {PolygonMode::LINE, PolygonMode::LINE, true, 9, 20, 0},
      {PolygonMode::LINE, PolygonMode::LINE, false, 2, 0, 0},
      {PolygonMode::POINT, PolygonMode::POINT, false, 2, 0, 14},
      {PolygonMode::LINE, PolygonMode::POINT, false, 2, 20, 14},
  };
  for (const auto& [front, back, isFlat, width, x, y] : rows) {
    setPointSize(stage, width);
    setLineWidth(stage, width);
    // The faces' modes are sent only when they change, so that the wide lines have to give them back.
    const bool changesModes = stage.gl().frontPolygonMode != front || stage.gl().backPolygonMode != back;
    stage.gl().frontPolygonMode = front;
    stage.gl().backPolygonMode = back;
    stage.gl().smoothShading = !isFlat;
    stage.layer().validate(GROUP_SHADING | (changesModes ? u32{GROUP_POLYGON} : 0));
    std::vector<GlVertex> vertices = {atPixel(x + 1.5f, y + 1.2f, 1, RED), atPixel(x + 9.5f, y + 3.3f, 2, GREEN),
                                      atPixel(x + 3.3f, y + 10.5f, 1, BLUE)};
    std::vector<GlVertex> reversed = vertices;
    for (GlVertex& vertex : reversed) vertex.position[0] += 20.0f / Stage::WIDTH * vertex.position[3];
    std::swap(reversed[0], reversed[1]);
    reversed[1].edgeFlag = false;
    vertices.insert(vertices.end(), reversed.begin(), reversed.end());
    stage.draw(TRIANGLES, vertices, primaryColor, WITH_EDGE_FLAGS);
  }
  // Filled again, on the chip of every family, though family 8's outlines none.
  stage.gl().frontPolygonMode = stage.gl().backPolygonMode = PolygonMode::FILL;
  stage.layer().validate(GROUP_POLYGON);
  stage.draw(TRIANGLES,
             {atPixel(12.5f, 26.2f, 1, RED), atPixel(19.5f, 26.4f, 2, GREEN), atPixel(14.5f, 28.6f, 1, BLUE)});
}

// Primitives listed together in one draw, the front faces outlined and the back ones filled, after a filled draw. The
// library learns of each primitive's mode as it begins: a quad behind which a line is listed is still outlined by the
// layer, and a line listed ahead of a triangle is drawn on its own path before the triangle goes to the layer. Under
// fog, the fixed function's or a fragment program's, who works the factor out goes with the path that each waiting
// primitive is drawn on; the coordinate is the same at every vertex, so that the layer's factors and the chip's agree.
enum class QueuedFog { NONE, FIXED, PROGRAM };
void drawQueuedMixedModes(Stage& stage, QueuedFog fog) {
  using Listed = std::vector<std::pair<PrimitiveMode, std::vector<GlVertex>>>;
  const auto quad = [](float x, float y) {
    return std::vector{vertexAt(x, y, 0, 1, RED), vertexAt(x + 0.5f, y, 0, 1, GREEN),
                       vertexAt(x + 0.5f, y + 0.8f, 0, 1, BLUE), vertexAt(x, y + 0.8f, 0, 1, WHITE)};
  };
  const auto line = [](float x, float y) {
    return std::vector{vertexAt(x, y, 0, 1, AMBER), vertexAt(x + 0.4f, y + 0.7f, 0, 1, GREEN)};
  };
  // Two triangles that turn either way.
  const auto triangles = [](float x, float y) {
    return std::vector{vertexAt(x, y, 0, 1, RED),          vertexAt(x + 0.25f, y, 0, 1, GREEN),
                       vertexAt(x, y + 0.8f, 0, 1, BLUE),  vertexAt(x + 0.5f, y + 0.8f, 0, 1, WHITE),
                       vertexAt(x + 0.5f, y, 0, 1, AMBER), vertexAt(x + 0.3f, y + 0.8f, 0, 1, RED)};
  };
  const Listed draws[] = {
      {{QUADS, quad(-0.9f, 0.1f)}, {LINES, line(-0.3f, 0.1f)}},
      {{LINES, line(0.2f, 0.1f)}, {TRIANGLES, triangles(0.4f, 0.1f)}},
      {{POLYGON, quad(-0.9f, -0.9f)},
       {LINES, line(-0.35f, -0.9f)},
       {QUAD_STRIP, quad(0.1f, -0.9f)},
       {POINTS, line(0.7f, -0.9f)}},
  };
  constexpr float FOG_COORDINATE = 1.25f, FOG_FACTOR = 0.75f, FOG_END = 3.5f;
  GlContext& gl = stage.gl();
  u32 attributes = GlDrawing::POSITION_AND_COLOR;
  Shading shading = primaryColor;
  if (fog != QueuedFog::NONE) {
    useLinearFog(gl, FOG_END - (FOG_END - FOG_COORDINATE) / FOG_FACTOR, FOG_END);
    gl.fogCoordinateSource = GL_FOG_COORDINATE;
    if (fog == QueuedFog::FIXED) stage.layer().enable(GL_FOG);
    // Under a fragment program, the fog of its option is the one drawn, whatever the mode that is set.
    if (fog == QueuedFog::PROGRAM) {
      gl.fogMode = static_cast<u32>(FogModeIndex::EXP);
      stage.programs().use(ArbProgramKind::FRAGMENT, "OPTION ARB_fog_linear; MOV result.color, fragment.color;");
    }
    stage.layer().validate();
    stage.vertexStage = [&](GlVertex& vertex) {
      stage.transform(vertex);
      vertex.fogFactor = (gl.fogEnd - vertex.fogCoordinate) * gl.fogScale;
    };
    attributes |= 1u << ATTRIBUTE_FOG;
    shading = [&](const GlVertex& f) { return fogged(gl, f.color, FOG_FACTOR); };
  }
  const auto fromArrays = [&](std::vector<GlVertex> vertices) {
    for (GlVertex& vertex : vertices) vertex.fogCoordinate = FOG_COORDINATE;
    return vertices;
  };

  setPointSize(stage, 2);
  stage.draw(
      TRIANGLES,
      fromArrays({vertexAt(-1, -1, 0, 1, WHITE), vertexAt(-0.9f, -1, 0, 1, WHITE), vertexAt(-1, -0.9f, 0, 1, WHITE)}),
      shading, attributes);
  gl.frontPolygonMode = PolygonMode::LINE;
  gl.backPolygonMode = PolygonMode::FILL;
  stage.layer().validate(GROUP_POLYGON);
  GlDrawing& drawing = stage.layer().part<GlDrawing>();
  drawing.vertexStage = stage.vertexStage;
  for (const Listed& listed : draws) {
    std::vector<GlVertex> vertices;
    for (const auto& [mode, run] : listed) vertices.insert(vertices.end(), run.begin(), run.end());
    drawing.loadStores(fromArrays(vertices), attributes);
    for (u32 first = 0; const auto& [mode, run] : listed) {
      const auto count = static_cast<u32>(run.size());
      if (&run == &listed.back().second) {
        EXPECT_EQ(drawing.drawArrays(mode, first, count), DrawResult::DRAWN);
      } else {
        drawing.queue(mode, first, count);
      }
      first += count;
    }
    for (const auto& [mode, run] : listed) stage.expect(mode, fromArrays(run), shading);
  }
}

void queuedMixedModes(Stage& stage) { drawQueuedMixedModes(stage, QueuedFog::NONE); }
void queuedMixedModesUnderFog(Stage& stage) { drawQueuedMixedModes(stage, QueuedFog::FIXED); }
void queuedMixedModesUnderProgramFog(Stage& stage) { drawQueuedMixedModes(stage, QueuedFog::PROGRAM); }

// Wide lines and the outlines of polygons drawn after a width that the chip draws, with the front faces outlined and
// the back ones filled, flat, one after the other and listed together in one draw ahead of a point, whose check must
// not give the faces' modes back to the chip while the lines wait there as quads to fill.
void wideLinesAfterAnotherWidth(Stage& stage) {
  setLineWidth(stage, 2);
  stage.draw(TRIANGLES,
             {vertexAt(-1, -1, 0, 1, WHITE), vertexAt(-0.9f, -1, 0, 1, WHITE), vertexAt(-1, -0.9f, 0, 1, WHITE)});
  setLineWidth(stage, 9);
  stage.gl().frontPolygonMode = PolygonMode::LINE;
  stage.gl().backPolygonMode = PolygonMode::FILL;
  stage.gl().smoothShading = false;
  stage.layer().validate(GROUP_POLYGON | GROUP_SHADING);
  const std::vector<GlVertex> polygon = {atPixel(4.5f, 4.2f, 1, RED), atPixel(17.5f, 5.3f, 2, GREEN),
                                         atPixel(15.5f, 14.5f, 1, BLUE), atPixel(5.3f, 12.5f, 1, WHITE)};
  const std::vector<GlVertex> strip = {atPixel(23.5f, 3.3f, 1, AMBER), atPixel(35.5f, 6.2f, 2, GREEN),
                                       atPixel(30.2f, 14.5f, 1, RED)};
  stage.draw(POLYGON, polygon);
  stage.draw(LINE_STRIP, strip);
  std::vector<GlVertex> listed = polygon;
  for (GlVertex& vertex : listed) vertex.position[1] += 15.0f * 2 / Stage::HEIGHT * vertex.position[3];
  const std::vector<GlVertex> lines = {atPixel(23.5f, 19.3f, 1, WHITE), atPixel(35.5f, 26.2f, 2, BLUE)};
  const std::vector<GlVertex> point = {atPixel(30.5f, 28.5f, 1, GREEN)};
  GlDrawing& drawing = stage.layer().part<GlDrawing>();
  drawing.vertexStage = stage.vertexStage;
  std::vector<GlVertex> vertices = listed;
  vertices.insert(vertices.end(), lines.begin(), lines.end());
  vertices.insert(vertices.end(), point.begin(), point.end());
  drawing.loadStores(vertices);
  drawing.queue(QUADS, 0, 4);
  drawing.queue(LINES, 4, 2);
  EXPECT_EQ(drawing.drawArrays(POINTS, 6, 1), DrawResult::DRAWN);
  stage.expect(QUADS, listed);
  stage.expect(LINES, lines);
  stage.expect(POINTS, point);
}

// The corners of polygons drawn as points are sprites too: in a context that has drawn no points before, on faces of
// either side and from either origin, where the other face is filled, and after a draw that filled both faces. With the
// sprites switched off, the corners take the vertices' coordinates again, which name one texel of the 2x2 board.
void polygonsAsSprites(Stage& stage) {
  using enum PolygonMode;
  const StageTexture board = stage.addTexture(2, 2);
  stage.gl().textureEnvironments[0].mode = TexEnvMode::REPLACE;
  stage.bindTexture(0, &board.object);
  stage.gl().textureEnvironments[0].coordReplace = 1;
  setPointSize(stage, 4);
  const Shading lookup = [&](const GlVertex& f) { return board.at(f.texCoords[0]); };
  const auto corner = [](i32 x, i32 y) {
    GlVertex vertex = atPixel(static_cast<float>(x), static_cast<float>(y), 1, WHITE);
    vertex.texCoords[0] = {0.6f, 0.1f, 0, 1};
    return vertex;
  };
  // In a cell of 10 by 10 pixels, whose corners' squares do not meet.
  const auto front = [&](i32 column, i32 row) {
    const i32 x = 10 * column + 2, y = 10 * row + 2;
    return std::vector{corner(x, y), corner(x + 5, y), corner(x + 2, y + 5)};
  };
  const auto back = [&](i32 column, i32 row) {
    std::vector<GlVertex> vertices = front(column, row);
    std::swap(vertices[1], vertices[2]);
    return vertices;
  };
  const auto quad = [&](i32 column, i32 row) {
    const i32 x = 10 * column + 2, y = 10 * row + 2;
    return std::vector{corner(x, y), corner(x + 5, y), corner(x + 5, y + 5), corner(x, y + 5)};
  };
  const auto both = [](std::vector<GlVertex> first, const std::vector<GlVertex>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  const struct {
    PolygonMode front, back;
    bool sprites, fromBelow;
    PrimitiveMode mode;
    std::vector<GlVertex> vertices;
  } draws[] = {
      {POINT, POINT, true, false, TRIANGLES, front(0, 0)},
      {POINT, POINT, true, true, TRIANGLES, back(1, 0)},
      {POINT, POINT, true, false, QUADS, quad(2, 0)},
      {FILL, POINT, true, false, TRIANGLES, both(front(3, 0), back(0, 1))},
      {POINT, FILL, true, true, TRIANGLES, both(front(1, 1), back(2, 1))},
      {FILL, FILL, true, false, TRIANGLES, front(3, 1)},
      {POINT, POINT, true, true, TRIANGLES, front(0, 2)},
      {POINT, POINT, false, false, TRIANGLES, both(front(1, 2), back(2, 2))},
  };
  for (const auto& [frontMode, backMode, sprites, fromBelow, mode, vertices] : draws) {
    stage.gl().frontPolygonMode = frontMode;
    stage.gl().backPolygonMode = backMode;
    stage.gl().enables = sprites ? stage.gl().enables | ENABLE_POINT_SPRITE : stage.gl().enables & ~ENABLE_POINT_SPRITE;
    stage.gl().pointSpriteOrigin = fromBelow;
    stage.layer().validate();
    stage.draw(mode, vertices, lookup, TEXTURED);
  }
}

}  // namespace

void drawFacesInTheirModes(Stage& stage, const FaceModes& modes) {
  constexpr Vec4 COLORS[] = {RED, GREEN, BLUE, AMBER, WHITE};
  const auto shape = [&](std::initializer_list<std::array<float, 2>> corners) {
    std::vector<GlVertex> vertices;
    for (const auto& [x, y] : corners) vertices.push_back(vertexAt(x, y, 0, 1, COLORS[vertices.size() % 5]));
    return vertices;
  };
  // Each has faces that turn either way, and corners at x = 0, where a switched-off edge flag read from the position
  // would be 0.
  const std::pair<PrimitiveMode, std::vector<GlVertex>> runs[] = {
      {TRIANGLES, shape({{-0.9f, -0.8f}, {0, -0.8f}, {-0.5f, 0.8f}, {0, 0.8f}, {0.9f, 0.8f}, {0.5f, -0.8f}})},
      {TRIANGLE_STRIP, shape({{-0.9f, -0.8f}, {-0.9f, 0.8f}, {0, -0.8f}, {0, 0.8f}, {0.5f, 0.8f}, {0.9f, -0.8f}})},
      {TRIANGLE_FAN, shape({{0, -0.8f}, {0.9f, 0.5f}, {0, 0.8f}, {-0.8f, 0.6f}, {-0.3f, 0.2f}})},
      {QUADS, shape({{-0.9f, -0.8f},
                     {-0.1f, -0.8f},
                     {-0.1f, 0.8f},
                     {-0.9f, 0.8f},
                     {0, -0.8f},
                     {0, 0.8f},
                     {0.9f, 0.8f},
                     {0.9f, -0.8f}})},
      {QUAD_STRIP, shape({{-0.9f, -0.8f}, {-0.9f, 0.8f}, {0, -0.8f}, {0, 0.8f}, {-0.5f, -0.5f}, {-0.5f, 0.5f}})},
      {POLYGON, shape({{-0.9f, -0.5f}, {-0.5f, -0.9f}, {0, -0.3f}, {-0.1f, 0.6f}, {-0.7f, 0.8f}})},
      {POLYGON, shape({{0.9f, -0.5f}, {0.5f, -0.9f}, {0.05f, -0.3f}, {0, 0.6f}, {0.7f, 0.8f}})},
  };
  setPointSize(stage, 3);
  stage.gl().frontPolygonMode = modes.front;
  stage.gl().backPolygonMode = modes.back;
  stage.gl().smoothShading = modes.isSmooth;
  stage.layer().enable(GL_CULL_FACE, modes.cullFace.has_value());
  stage.gl().cullFace = modes.cullFace.value_or(CullFaceIndex::BACK);
  stage.layer().validate(GROUP_POLYGON | GROUP_SHADING);
  for (u32 cell = 0; const auto& [mode, vertices] : runs) {
    useCell(stage, std::min(cell++, 5u), 3, 2);
    stage.draw(mode, vertices);
  }
  // Something to see where every face is culled.
  stage.programs().matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  stage.draw(LINES, {atPixel(1.5f, 0.4f, 1, WHITE), atPixel(39.5f, 0.4f, 1, WHITE)});
}

std::vector<Scene> primitiveScenes() {
  return {{"Points", points},
          {"PointSprites", pointSprites},
          {"ProjectiveSprites", projectiveSprites},
          {"PolygonsAsSprites", polygonsAsSprites},
          {"Lines", lines},
          {"SmoothLines", smoothLines},
          {"SlantedSmoothLines", slantedSmoothLines},
          {"PointsAmongSmoothOutlines", pointsAmongSmoothOutlines},
          {"OutlinedTriangles", outlinedTriangles},
          {"QueuedMixedModes", queuedMixedModes},
          {"QueuedMixedModesUnderFog", queuedMixedModesUnderFog},
          {"QueuedMixedModesUnderProgramFog", queuedMixedModesUnderProgramFog},
          {"WideLinesAfterAnotherWidth", wideLinesAfterAnotherWidth}};
}

}  // namespace testkit
