#include "testkit/gl_layer/gl_buffers.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "tests/frames/scenes.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::PlatformId;

std::string nameOf(const StageSetup& setup) {
  return "family " + std::to_string(valueOf(setup.family)) + ", vertices by the " +
         (setup.path == VertexPath::CHIP ? "chip" : "layer");
}

// ---- The scissor box.

std::vector<GlVertex> wholeWindow(const Vec4& color) {
  return {vertexAt(-1, -1, 0.2f, 1, color), vertexAt(1, -1, 0.2f, 1, color), vertexAt(1, 1, 0.2f, 1, color),
          vertexAt(-1, -1, 0.2f, 1, color), vertexAt(1, 1, 0.2f, 1, color),  vertexAt(-1, 1, 0.2f, 1, color)};
}

// A box that holds no pixel of the window, empty or beside it, lets no clear and no draw through, and the box before
// it stays closed too. What the chip must not draw goes to the layer, which has nothing to draw either.
u32 drawUnderBoxesWithoutPixels(Stage& stage) {
  constexpr u32 ALL_BUFFERS = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  const Box BOXES[] = {{10, 30, 0, 0}, {3, 4, 5, 0}, {Stage::WIDTH, 2, 6, 6}, {-20, -20, 10, 10}};
  const u32 MASKS[] = {GL_COLOR_BUFFER_BIT, GL_DEPTH_BUFFER_BIT, GL_STENCIL_BUFFER_BIT, ALL_BUFFERS};
  GlContext& gl = stage.gl();
  stage.clear(AMBER, ALL_BUFFERS);
  gl.scissor = {10, 10, 10, 10};
  stage.layer().enable(GL_SCISSOR_TEST);
  stage.clear(GREEN, GL_COLOR_BUFFER_BIT);

  u32 step = 0;
  for (const Box& box : BOXES) {
    gl.scissor = box;
    stage.layer().validate();
    for (const u32 mask : MASKS) {
      gl.clearDepth = 0.25 + 0.1 * ++step;
      gl.clearStencil = step;
      stage.clear({0.1f * step, 0.5f, 0.9f, 1}, mask);
    }
    stage.draw(TRIANGLES, wholeWindow(RED));
  }

  // A box with pixels lets both through again, and so does the test switched off.
  gl.scissor = {2, 3, 15, 12};
  stage.layer().validate();
  stage.clear(BLUE, ALL_BUFFERS);
  stage.draw(TRIANGLES, slantedTriangle());
  stage.layer().disable(GL_SCISSOR_TEST);
  gl.depthFunction = CompareIndex::ALWAYS;
  stage.layer().validate();
  useCell(stage, 3, 2, 2);
  stage.draw(TRIANGLES, slantedTriangle());
  return std::size(BOXES);
}

TEST(Scissor, ABoxWithoutPixelsStopsEveryClearAndDraw) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      const StageSetup setup{family.id, path};
      SCOPED_TRACE(nameOf(setup));
      Stage stage(setup);
      const u32 blockedDraws = drawUnderBoxesWithoutPixels(stage);
      EXPECT_NE(stage.activity().pixels, 0u);
      EXPECT_EQ(stage.layer().softwareDraws, blockedDraws);
      EXPECT_EQ(stage.differences(), "");
    }
  }
}

// A copy of pixels is cut to the box on every side, whichever way the library takes: a blit through either entry, of
// colours or of depths, or a textured rectangle where the copy is zoomed or goes to two draw buffers, which both take
// it, with a secondary colour of zero added or not. A box that runs off the window cuts the copy where it lies, and
// with the test off the whole copy goes through.
struct ScissoredCopy {
  const char* name;
  u32 type = GL_COLOR;
  bool byFirstEntry = false;
  float zoom = 1;
  bool intoBothBuffers = false;
  bool addsSecondaryColor = false;
};

void copyUnderTheBox(Stage& stage, const ScissoredCopy& copy) {
  GlContext& gl = stage.gl();
  if (copy.intoBothBuffers) {
    const GlLayer::DrawBuffer both[] = {{FRONT_BUFFER}, {BACK_BUFFER}};
    stage.layer().drawBuffers(both);
  }
  gl.pixelZoomX = copy.zoom;
  gl.separateSpecular = copy.addsSecondaryColor;
  gl.clearDepth = 0.75;
  stage.clear(GREEN);
  gl.scissor = {0, 0, 20, 20};
  stage.layer().enable(GL_SCISSOR_TEST);
  gl.clearDepth = 0.25;
  stage.clear(RED);
  const auto entry = copy.byFirstEntry ? GlBuffers::CopyEntry::BLIT_ONLY : GlBuffers::CopyEntry::ANY_ROUTE;
  // Copied depths replace the buffer's where the test always passes and no colour is written.
  if (copy.type == GL_DEPTH) {
    gl.depthFunction = CompareIndex::ALWAYS;
    std::ranges::fill(gl.colorMask, 0);
    stage.layer().enable(GL_DEPTH_TEST);
  }

  const Box BOXES[] = {{24, 2, 5, 5}, {33, 22, 20, 20}};
  for (const Box& box : BOXES) {
    gl.scissor = box;
    stage.layer().validate();
    stage.copyPixels({10, 8, 20, 20}, box.x - 3, box.y - 2, copy.type, entry);
  }
  stage.layer().disable(GL_SCISSOR_TEST);
  stage.copyPixels({16, 16, 6, 6}, 2, 22, copy.type, entry);
  std::ranges::fill(gl.colorMask, 1);
  stage.layer().disable(GL_DEPTH_TEST);
  stage.layer().validate();
  stage.draw(TRIANGLES,
             {vertexAt(-0.1f, -0.9f, 0, 1, BLUE), vertexAt(0.1f, -0.9f, 0, 1, BLUE), vertexAt(0, -0.7f, 0, 1, BLUE)});
}

TEST(Scissor, CutsEveryCopyOfPixels) {
  const ScissoredCopy CASES[] = {
      {"a blit"},
      {"a blit by the first entry", GL_COLOR, true},
      {"a blit of depths", GL_DEPTH},
      {"a blit of depths by the first entry", GL_DEPTH, true},
      {"a zoomed rectangle", GL_COLOR, false, 2},
      {"a rectangle into two draw buffers", GL_COLOR, false, 1, true},
      {"a rectangle with the secondary colour into two draw buffers", GL_COLOR, false, 1, true, true},
  };
  for (const ScissoredCopy& copy : CASES) {
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        StageSetup setup{family.id, path, {}, copy.intoBothBuffers};
        // A blit takes depths only from words that hold no stencil beside them.
        if (copy.type == GL_DEPTH) setup.depthBits = 16;
        SCOPED_TRACE(nameOf(setup) + ", " + copy.name);
        Stage stage(setup);
        copyUnderTheBox(stage, copy);
        EXPECT_NE(stage.activity().shadedVertices != 0, path == VertexPath::LAYER);
        EXPECT_EQ(stage.layer().softwareDraws, 0u);
        EXPECT_EQ(stage.differences(), "");
      }
    }
  }
}

// ---- The viewport.

// OpenGL cuts what it draws at the edges of the view volume, so that nothing lands beside the viewport, whatever the
// guard band lets through and wherever the viewport lies; the last one lies wholly beside the window, level with the
// row that the buffer keeps first. Each triangle reaches past one edge of the viewport, the last one past the guard
// band too.
TEST(Viewport, NothingIsDrawnBesideIt) {
  const Box VIEWPORTS[] = {{0, 0, 20, 14}, {9, 7, 21, 15}, {-12, -8, 66, 47}, {-30, 22, 20, 14}};
  const std::vector<GlVertex> TRIANGLES_PAST_ITS_EDGES{
      vertexAt(0.2f, -0.5f, 0.1f, 1, RED),    vertexAt(3, -0.3f, 0.1f, 1, GREEN),
      vertexAt(2.5f, 0.6f, 0.1f, 2, BLUE),    vertexAt(-0.4f, 0.3f, -0.2f, 1, AMBER),
      vertexAt(-0.2f, 2.5f, -0.2f, 1, RED),   vertexAt(-2.6f, 1.8f, -0.2f, 1, WHITE),
      vertexAt(-0.8f, -0.6f, 0.4f, 1, GREEN), vertexAt(-0.3f, -3, 0.4f, 1, BLUE),
      vertexAt(0.7f, -2.2f, 0.4f, 1, WHITE),  vertexAt(0.1f, 0.1f, 0.6f, 1, BLUE),
      vertexAt(700, 0.4f, 0.6f, 1, AMBER),    vertexAt(0.2f, -900, 0.6f, 1, RED)};
  // Thin lines are cut as the triangles are, and a point whose centre lies beside the viewport is not drawn.
  const std::vector<GlVertex> LINES_PAST_ITS_EDGES{
      vertexAt(-0.3f, 0.5f, 0, 1, WHITE), vertexAt(2.4f, 0.7f, 0, 1, RED),   vertexAt(0.5f, -0.2f, 0, 1, GREEN),
      vertexAt(0.8f, 3, 0, 1, BLUE),      vertexAt(-0.6f, -0.1f, 0, 1, RED), vertexAt(-0.9f, -1.6f, 0, 1, AMBER)};
  const std::vector<GlVertex> POINTS_BESIDE_IT{vertexAt(1.3f, 0.2f, 0, 1, WHITE), vertexAt(-0.5f, 1.2f, 0, 1, WHITE),
                                               vertexAt(0.3f, 0.3f, 0, 1, WHITE)};
  for (const Box& viewport : VIEWPORTS) {
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        const StageSetup setup{family.id, path};
        SCOPED_TRACE(nameOf(setup) + ", viewport at " + std::to_string(viewport.x) + "," + std::to_string(viewport.y) +
                     " of " + std::to_string(viewport.width) + " by " + std::to_string(viewport.height));
        Stage stage(setup);
        stage.gl().viewport = viewport;
        stage.layer().validate();
        stage.draw(TRIANGLES, TRIANGLES_PAST_ITS_EDGES);
        stage.draw(LINES, LINES_PAST_ITS_EDGES);
        stage.draw(POINTS, POINTS_BESIDE_IT);
        const bool overlapsTheWindow = viewport.x < Stage::WIDTH && viewport.x + viewport.width > 0 &&
                                       viewport.y < Stage::HEIGHT && viewport.y + viewport.height > 0;
        EXPECT_EQ(stage.activity().pixels != 0, overlapsTheWindow);
        EXPECT_EQ(stage.differences(), "");
      }
    }
  }
}

// Clears and copies of pixels keep to the scissor box alone, whether the library blits or draws a rectangle.
TEST(Viewport, LimitsNeitherClearsNorCopies) {
  for (const Family& family : FAMILIES) {
    for (const VertexPath path : PATHS) {
      const StageSetup setup{family.id, path};
      SCOPED_TRACE(nameOf(setup));
      Stage stage(setup);
      stage.draw(TRIANGLES, slantedTriangle());
      stage.gl().viewport = {3, 2, 12, 9};
      stage.layer().validate();
      stage.gl().scissor = {20, 0, 21, 29};
      stage.layer().enable(GL_SCISSOR_TEST);
      stage.clear(GREEN);
      stage.layer().disable(GL_SCISSOR_TEST);
      stage.copyPixels({4, 3, 10, 10}, 16, 12);
      stage.gl().pixelZoomX = 2;
      stage.copyPixels({6, 8, 6, 6}, 1, 20);
      EXPECT_EQ(stage.differences(), "");
    }
  }
}

// ---- User clip planes.

const std::vector<std::string> NONE;

// The first few, as column and row.
std::vector<std::string> wrongPixels(const std::vector<u32>& pixels, const std::vector<u32>& expected, i32 width) {
  std::vector<std::string> wrong;
  for (std::size_t k = 0; k < pixels.size() && wrong.size() < 8; ++k) {
    if (pixels[k] != expected[k]) wrong.push_back(std::to_string(k % width) + "," + std::to_string(k / width));
  }
  return wrong;
}

// The chip's rasteriser keeps a pixel whose centre lies on an edge only where the edge is a left or a top one. Where a
// plane cuts a polygon on a row or a column of pixel centres, the pixels must be those of the polygon that ends there.
struct PlaneCase {
  const char* name;
  Vec4 plane;  // in object space, as the corners
  std::array<Vec4, 4> whole;
  std::array<Vec4, 4> cut;  // what the plane leaves of it
  // A pixel whose centre lies on the plane, and whether the cut polygon draws it.
  std::array<i32, 2> onPlane;
  bool drawsOnPlane;
};

// The matrix halves x, so that the planes lie at x = +-0.25 and y = +-0.5 in clip space, on the centres of columns
// 13 and 22 and of rows 4 and 13, and x + y = 0 runs through the centres of the pixels whose column and row add up
// to 26.
constexpr i32 WIDE = 36, TALL = 18;
constexpr std::array<float, 16> HALVES_X{0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

constexpr u32 NO_PLANE = ~0u;

// The front buffer, after drawing the whole polygon with the plane on, or the polygon that the plane would leave of it.
// It is white, which comes out of perspective interpolation without rounding.
std::vector<u32> drawnPixels(const StageSetup& setup, const PlaneCase& test, bool clockwise, u32 plane = NO_PLANE) {
  Stage stage(setup);
  stage.programs().matrix = HALVES_X;
  const bool byPlane = plane != NO_PLANE;
  if (byPlane) {
    std::ranges::copy(test.plane, stage.gl().userClipPlanes[plane].plane);
    stage.gl().enabledClipPlanes = 1u << plane;
  }
  stage.layer().validate();
  std::vector<GlVertex> vertices;
  for (const Vec4& corner : byPlane ? test.whole : test.cut) vertices.push_back({.position = corner, .color = WHITE});
  if (clockwise) std::ranges::reverse(vertices);
  stage.draw(POLYGON, vertices);
  return stage.layer().part<GlBuffers>().read(FRONT_BUFFER);
}

TEST(UserPlanes, KeepAPixelOnThePlaneAsTheEdgeOfTheCutPolygonWould) {
  constexpr std::array<Vec4, 4> RECTANGLE{{{-2, -1, 0, 1}, {2, -1, 0, 1}, {2, 1, 0, 1}, {-2, 1, 0, 1}}};
  // The slanted edges of a trapezoid leave rounding in what is interpolated across it. A slanted plane grows along
  // both axes, and across the rows the other way than across the columns; in perspective, its distance over w does.
  const PlaneCase CASES[] = {
      {"x < 0.5",
       {-1, 0, 0, 0.5f},
       RECTANGLE,
       {{{-2, -1, 0, 1}, {0.5f, -1, 0, 1}, {0.5f, 1, 0, 1}, {-2, 1, 0, 1}}},
       {22, 9},
       false},
      {"x > -0.5",
       {1, 0, 0, 0.5f},
       RECTANGLE,
       {{{-0.5f, -1, 0, 1}, {2, -1, 0, 1}, {2, 1, 0, 1}, {-0.5f, 1, 0, 1}}},
       {13, 9},
       true},
      {"y < 0.5",
       {0, -1, 0, 0.5f},
       RECTANGLE,
       {{{-2, -1, 0, 1}, {2, -1, 0, 1}, {2, 0.5f, 0, 1}, {-2, 0.5f, 0, 1}}},
       {18, 13},
       true},
      {"y > -0.5",
       {0, 1, 0, 0.5f},
       RECTANGLE,
       {{{-2, -0.5f, 0, 1}, {2, -0.5f, 0, 1}, {2, 1, 0, 1}, {-2, 1, 0, 1}}},
       {18, 4},
       false},
      {"x < 0.5 across a trapezoid",
       {-1, 0, 0, 0.5f},
       {{{-2, -1, 0, 1}, {2, -0.5f, 0, 1}, {2, 0.5f, 0, 1}, {-2, 1, 0, 1}}},
       {{{-2, -1, 0, 1}, {0.5f, -0.6875f, 0, 1}, {0.5f, 0.6875f, 0, 1}, {-2, 1, 0, 1}}},
       {22, 9},
       false},
      {"y > -0.5 across a trapezoid",
       {0, 1, 0, 0.5f},
       {{{-2, -1, 0, 1}, {1.5f, -1, 0, 1}, {1, 1, 0, 1}, {-1.5f, 1, 0, 1}}},
       {{{-1.875f, -0.5f, 0, 1}, {1.375f, -0.5f, 0, 1}, {1, 1, 0, 1}, {-1.5f, 1, 0, 1}}},
       {18, 4},
       false},
      {"x + y > 0",
       {1, 1, 0, 0},
       RECTANGLE,
       {{{1, -1, 0, 1}, {2, -1, 0, 1}, {2, 1, 0, 1}, {-1, 1, 0, 1}}},
       {17, 9},
       true},
      {"x + y < 0",
       {-1, -1, 0, 0},
       RECTANGLE,
       {{{-2, -1, 0, 1}, {1, -1, 0, 1}, {-1, 1, 0, 1}, {-2, 1, 0, 1}}},
       {17, 9},
       false},
      {"x + y > 0 in perspective",
       {1, 1, 0, 0},
       {{{-1.5f, -0.5f, 0, 1}, {3, -1, 0, 2}, {1.5f, 0.5f, 0, 1}, {-3, 1, 0, 2}}},
       {{{0.75f, -0.75f, 0, 1.5f}, {3, -1, 0, 2}, {1.5f, 0.5f, 0, 1}, {-0.75f, 0.75f, 0, 1.5f}}},
       {17, 9},
       true},
  };
  const StageSetup reference{PlatformId::P8, VertexPath::CHIP, {}, false, WIDE, TALL};
  const u32 background = Stage(reference).layer().part<GlBuffers>().read(FRONT_BUFFER)[0];
  for (const PlaneCase& test : CASES) {
    for (const bool clockwise : {false, true}) {
      const std::vector<u32> expected = drawnPixels(reference, test, clockwise);
      // The cut polygon's edge runs through pixel centres, of which the rasteriser keeps those on a left or top edge.
      const auto [column, row] = test.onPlane;
      EXPECT_EQ(expected[row * WIDE + column] != background, test.drawsOnPlane) << test.name;
      for (const Family& family : FAMILIES) {
        for (const VertexPath path : PATHS) {
          // The last two planes ride behind the fog coordinate, where the fragment program cuts by them alone.
          for (const u32 plane : path == VertexPath::CHIP ? std::vector{2u, 5u} : std::vector{2u}) {
            const StageSetup setup{family.id, path, {}, false, WIDE, TALL};
            SCOPED_TRACE(nameOf(setup) + ", plane " + std::to_string(plane) + ", " + test.name +
                         (clockwise ? ", clockwise" : ""));
            EXPECT_EQ(wrongPixels(drawnPixels(setup, test, clockwise, plane), expected, WIDE), NONE);
          }
        }
      }
    }
  }
}

// A GLSL program with only a fragment stage is fed by the fixed-function vertex stage, and the planes cut what it
// shades as they cut what the texture environment does: polygons along the planes, points and lines wholly inside or
// outside them at their corners.
struct ShadedRun {
  PrimitiveMode mode;
  std::vector<Vec4> corners;
};

std::vector<u32> shadedPixels(const StageSetup& setup, const std::vector<u32>& planes,
                              const std::vector<ShadedRun>& runs) {
  Stage stage(setup);
  stage.programs().matrix = HALVES_X;
  const Vec4 PLANES[] = {{-1, 0, 0, 0.5f}, {0, 1, 0, 0.5f}};
  for (std::size_t k = 0; k < planes.size(); ++k) {
    std::ranges::copy(PLANES[k], stage.gl().userClipPlanes[planes[k]].plane);
    stage.gl().enabledClipPlanes |= 1u << planes[k];
  }
  GlslShader s(stage.layer());
  const auto color = s.color(), out = s.output();
  s.assign(out, color.swizzle("zyxw"));
  ProgramObject* program = s.finish();
  EXPECT_NE(program, nullptr);
  if (!program) return {};
  stage.layer().part<GlShaders>().use(program);
  stage.layer().validate();
  for (const ShadedRun& run : runs) {
    std::vector<GlVertex> vertices;
    for (const Vec4& corner : run.corners) vertices.push_back({.position = corner, .color = WHITE});
    stage.draw(run.mode, vertices);
  }
  return stage.layer().part<GlBuffers>().read(FRONT_BUFFER);
}

TEST(UserPlanes, CutWhatAGlslFragmentStageShades) {
  const std::vector<Vec4> RECTANGLE{{-2, -1, 0, 1}, {2, -1, 0, 1}, {2, 1, 0, 1}, {-2, 1, 0, 1}};
  // Left of x = 0.5 and above y = -0.5; beyond the first; beyond the second alone.
  const Vec4 INSIDE{-1, 0.2f, 0, 1}, RIGHT{1.5f, 0.2f, 0, 1}, BELOW{-1, -0.8f, 0, 1};
  const std::vector<Vec4> LINE_INSIDE{{-1.5f, 0.1f, 0, 1}, {-0.2f, 0.7f, 0, 1}};
  const std::vector<Vec4> LINE_RIGHT{{1, -0.8f, 0, 1}, {1.8f, 0.8f, 0, 1}};
  const std::vector<Vec4> LINE_BELOW{{-1.7f, -0.9f, 0, 1}, {0.2f, -0.6f, 0, 1}};
  const auto both = [](const std::vector<Vec4>& one, const std::vector<Vec4>& other) {
    std::vector<Vec4> corners = one;
    corners.insert(corners.end(), other.begin(), other.end());
    return corners;
  };
  struct Case {
    std::vector<u32> planes;  // x < 0.5, then y > -0.5
    std::vector<ShadedRun> whole, cut;
  };
  const std::vector<ShadedRun> WHOLE_POINTS_AND_LINES{{POINTS, {INSIDE, RIGHT, BELOW}},
                                                      {LINES, both(both(LINE_INSIDE, LINE_RIGHT), LINE_BELOW)}};
  const std::vector<Vec4> LEFT_OF_THE_FIRST{{-2, -1, 0, 1}, {0.5f, -1, 0, 1}, {0.5f, 1, 0, 1}, {-2, 1, 0, 1}};
  const Case CASES[] = {
      {{2}, {{POLYGON, RECTANGLE}}, {{POLYGON, LEFT_OF_THE_FIRST}}},
      {{5}, {{POLYGON, RECTANGLE}}, {{POLYGON, LEFT_OF_THE_FIRST}}},
      {{1, 4},
       {{POLYGON, RECTANGLE}},
       {{POLYGON, {{-2, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0.5f, 1, 0, 1}, {-2, 1, 0, 1}}}}},
      {{3}, WHOLE_POINTS_AND_LINES, {{POINTS, {INSIDE, BELOW}}, {LINES, both(LINE_INSIDE, LINE_BELOW)}}},
      {{0, 5}, WHOLE_POINTS_AND_LINES, {{POINTS, {INSIDE}}, {LINES, LINE_INSIDE}}},
  };
  for (const Case& test : CASES) {
    const std::vector<u32> expected =
        shadedPixels({PlatformId::P8, VertexPath::LAYER, {}, false, WIDE, TALL}, {}, test.cut);
    for (const Family& family : FAMILIES) {
      for (const VertexPath path : PATHS) {
        const StageSetup setup{family.id, path, {}, false, WIDE, TALL};
        SCOPED_TRACE(nameOf(setup) + ", " + (test.whole[0].mode == POLYGON ? "a polygon" : "points and lines") +
                     ", planes " + std::to_string(test.planes[0]) +
                     (test.planes.size() > 1 ? " and " + std::to_string(test.planes[1]) : ""));
        EXPECT_EQ(wrongPixels(shadedPixels(setup, test.planes, test.whole), expected, WIDE), NONE);
      }
    }
  }
}

// An outlined polygon that a plane cuts gains an edge along the plane, which is a boundary whatever the flags; each
// edge that it keeps keeps its flag. Drawn as points, it has a corner at each end of that edge, the second only where
// the cut edge's flag is on. A quad or a polygon is cut whole, and its inner edges make no corners; each triangle of a
// strip or a fan is a polygon of its own, whose edges are all drawn.

// A corner of what the cut leaves of a polygon, with the corner of the whole one whose flag its edge takes.
struct CutCorner {
  Vec4 position;
  i32 flagOf;
};
constexpr i32 ALONG_THE_CUT = -1;

struct OutlineCase {
  const char* name;
  PrimitiveMode mode;
  std::vector<Vec4> whole;
  std::vector<std::vector<CutCorner>> cut;  // the polygons that are left
};

// What cuts the polygons at x = 0.45: a plane of the user's, or the near or the far plane, to which z is made to run.
enum class Cutter : u8 { USER_PLANE, NEAR_PLANE, FAR_PLANE };
constexpr const char* CUTTER_NAMES[] = {"", " by the near plane", " by the far plane"};

Vec4 nearTheCut(Cutter cutter, const Vec4& position) {
  if (cutter == Cutter::USER_PLANE) return position;
  const float beyond = (position[0] - 0.45f) * 0.5f;
  return {position[0], position[1], cutter == Cutter::NEAR_PLANE ? -1 - beyond : 1 + beyond, position[3]};
}

struct DrawnRun {
  PrimitiveMode mode;
  std::vector<GlVertex> vertices;
};

// The front buffer after drawing the runs with both faces in the polygon mode, cut by x < 0.45 or not.
std::vector<u32> unfilledPixels(const StageSetup& setup, PolygonMode polygonMode, const std::vector<DrawnRun>& runs,
                                bool byPlane, const std::optional<Box>& viewport = {}) {
  Stage stage(setup);
  if (viewport) stage.gl().viewport = *viewport;
  stage.gl().frontPolygonMode = stage.gl().backPolygonMode = polygonMode;
  if (byPlane) {
    std::ranges::copy(Vec4{-1, 0, 0, 0.45f}, stage.gl().userClipPlanes[0].plane);
    stage.gl().enabledClipPlanes = 1;
  }
  stage.layer().validate();
  for (const DrawnRun& run : runs) {
    stage.draw(run.mode, run.vertices, primaryColor,
               attributeBits({ATTRIBUTE_POSITION, ATTRIBUTE_COLOR, ATTRIBUTE_EDGE_FLAG}));
  }
  return stage.layer().part<GlBuffers>().read(FRONT_BUFFER);
}

TEST(UserPlanes, OutlineTheEdgeThatAPlaneCutsAlongIt) {
  using V = Vec4;
  // The rectangle loses its right-hand corners, and a triangle its right-hand one; every cut lies halfway along an
  // edge of the triangles, or at x = 0.45 along an axis.
  const V A{-1.55f, -0.7f, 0, 1}, B{2.45f, -0.7f, 0, 1}, C{-1.55f, 0.9f, 0, 1}, D{2.45f, 0.9f, 0, 1};
  const V BELOW{0.45f, -0.7f, 0, 1}, MIDDLE{0.45f, 0.1f, 0, 1}, ABOVE{0.45f, 0.9f, 0, 1};
  const std::vector<V> RECTANGLE{
      {-1.55f, -0.7f, 0, 1}, {1.55f, -0.7f, 0, 1}, {1.55f, 0.7f, 0, 1}, {-1.55f, 0.7f, 0, 1}};
  const std::vector<CutCorner> CUT_RECTANGLE{
      {RECTANGLE[0], 0}, {{0.45f, -0.7f, 0, 1}, ALONG_THE_CUT}, {{0.45f, 0.7f, 0, 1}, 2}, {RECTANGLE[3], 3}};
  const OutlineCase CASES[] = {
      {"a polygon", POLYGON, RECTANGLE, {CUT_RECTANGLE}},
      {"a quad", QUADS, RECTANGLE, {CUT_RECTANGLE}},
      {"a triangle", TRIANGLES, {A, B, C}, {{{A, 0}, {BELOW, ALONG_THE_CUT}, {MIDDLE, 1}, {C, 2}}}},
      {"a strip",
       TRIANGLE_STRIP,
       {A, B, C, D},
       {{{A, 0}, {BELOW, ALONG_THE_CUT}, {MIDDLE, 1}, {C, 2}}, {{C, 2}, {MIDDLE, ALONG_THE_CUT}, {ABOVE, 3}}}},
      {"a fan",
       TRIANGLE_FAN,
       {A, B, D, C},
       {{{A, 0}, {BELOW, ALONG_THE_CUT}, {MIDDLE, 1}}, {{A, 0}, {MIDDLE, ALONG_THE_CUT}, {ABOVE, 2}, {C, 3}}}},
  };
  // Of the whole polygon's corners: each is off in one of them.
  const std::array<bool, 4> FLAGS[] = {
      {true, true, true, true}, {true, false, true, false}, {false, true, false, true}};
  for (const OutlineCase& test : CASES) {
    const bool hasFlags = test.mode == TRIANGLES || test.mode == QUADS || test.mode == POLYGON;
    for (const auto& flags : hasFlags ? std::span(FLAGS) : std::span(FLAGS).first(1)) {
      for (const PolygonMode polygonMode : {PolygonMode::LINE, PolygonMode::POINT}) {
        for (const Cutter cutter : {Cutter::USER_PLANE, Cutter::NEAR_PLANE, Cutter::FAR_PLANE}) {
          // The far plane cuts by the code of the near one: its outlines are enough.
          if (cutter == Cutter::FAR_PLANE && polygonMode == PolygonMode::POINT) continue;
          DrawnRun whole{test.mode, {}};
          for (std::size_t k = 0; k < test.whole.size(); ++k) {
            whole.vertices.push_back(
                {.position = nearTheCut(cutter, test.whole[k]), .color = AMBER, .edgeFlag = flags[k]});
          }
          std::vector<DrawnRun> cut;
          for (const std::vector<CutCorner>& polygon : test.cut) {
            DrawnRun& piece = cut.emplace_back(DrawnRun{POLYGON, {}});
            for (const auto& [position, flagOf] : polygon) {
              const bool flag = flagOf == ALONG_THE_CUT || !hasFlags || flags[flagOf];
              piece.vertices.push_back({.position = nearTheCut(cutter, position), .color = AMBER, .edgeFlag = flag});
            }
          }
          const std::vector<u32> expected =
              unfilledPixels({PlatformId::P8, VertexPath::LAYER}, polygonMode, cut, false);
          for (const Family& family : FAMILIES) {
            for (const VertexPath path : PATHS) {
              const StageSetup setup{family.id, path};
              SCOPED_TRACE(nameOf(setup) + ", " + test.name + (polygonMode == PolygonMode::POINT ? " as points" : "") +
                           CUTTER_NAMES[static_cast<u8>(cutter)] + ", flags " + std::to_string(flags[0]) +
                           std::to_string(flags[1]) + std::to_string(flags[2]) + std::to_string(flags[3]));
              EXPECT_EQ(wrongPixels(unfilledPixels(setup, polygonMode, {whole}, cutter == Cutter::USER_PLANE), expected,
                                    setup.width),
                        NONE);
            }
          }
        }
      }
    }
  }
}

// Far beyond the window, the chip cuts a triangle at the guard band, where the layer cuts it at the side of the view
// volume. A viewport wider than the window puts both cuts off the window, and the cut edge that comes back keeps its
// flag.
TEST(ViewVolume, OutlineWhatTheGuardBandLeavesOfATriangle) {
  const Box WIDER{0, 0, Stage::WIDTH + 4, Stage::HEIGHT};
  const Vec4 A{-0.5f, -0.5f, 0, 1}, B{899.5f, -0.5f, 0, 1}, C{-0.5f, 0.5f, 0, 1};
  // Within the guard band but off the window, where both edges from B cross exactly.
  const Vec4 BELOW{55.75f, -0.5f, 0, 1}, ABOVE{55.75f, 0.4375f, 0, 1};
  for (const auto& [a, b, c] : {std::array{true, true, true}, {false, false, true}, {true, true, false}}) {
    for (const PolygonMode polygonMode : {PolygonMode::LINE, PolygonMode::POINT}) {
      const DrawnRun whole{TRIANGLES,
                           {{.position = A, .color = AMBER, .edgeFlag = a},
                            {.position = B, .color = AMBER, .edgeFlag = b},
                            {.position = C, .color = AMBER, .edgeFlag = c}}};
      const DrawnRun cut{POLYGON,
                         {{.position = A, .color = AMBER, .edgeFlag = a},
                          {.position = BELOW, .color = AMBER, .edgeFlag = true},
                          {.position = ABOVE, .color = AMBER, .edgeFlag = b},
                          {.position = C, .color = AMBER, .edgeFlag = c}}};
      const std::vector<u32> expected =
          unfilledPixels({PlatformId::P8, VertexPath::LAYER}, polygonMode, {cut}, false, WIDER);
      for (const Family& family : FAMILIES) {
        for (const VertexPath path : PATHS) {
          const StageSetup setup{family.id, path};
          SCOPED_TRACE(nameOf(setup) + (polygonMode == PolygonMode::POINT ? ", as points" : "") + ", flags " +
                       std::to_string(a) + std::to_string(b) + std::to_string(c));
          EXPECT_EQ(wrongPixels(unfilledPixels(setup, polygonMode, {whole}, false, WIDER), expected, setup.width),
                    NONE);
        }
      }
    }
  }
}

}  // namespace
}  // namespace testkit
