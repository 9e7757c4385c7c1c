#include <regex>

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/sampler_desc.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/gl_textures.h"
#include "tests/opengl/draw/draw_rig.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;
using norl3d::PlatformId;

// ---- Runs.

struct RunCase {
  // The vertices of a run are first to first + count - 1, and the text lists the primitives that
  // come of it. An empty text means that nothing reaches the chip.
  PrimitiveMode mode;
  u32 first, count;
  const char* smooth;
  // "1:4" is vertex 1 with the colour of vertex 4, and a number alone has its own colour.
  const char* flat = smooth;  // otherwise the chip picks the colour
};

// Vertices that do not complete a primitive are dropped: QUADS with 10 from 1 gives quads 1 to 4
// and 5 to 8, and leaves 9 and 10 out. QUAD_STRIP with 7 leaves out its last one. A line loop goes
// as a strip that repeats its first vertex.
const RunCase RUNS[] = {
    {POINTS, 2, 1, "points 2"},
    {LINES, 1, 4, "lines 1 2 3 4"},
    {LINE_LOOP, 1, 3, "line_strip 1 2 3 1"},
    {LINE_STRIP, 0, 3, "line_strip 0 1 2"},
    {TRIANGLES, 3, 6, "triangles 3 4 5 6 7 8"},
    {TRIANGLE_STRIP, 0, 4, "strip 0 1 2 3"},
    {TRIANGLE_STRIP_REVERSED, 1, 4, "reversed 1 2 3 4"},
    {TRIANGLE_FAN, 0, 4, "fan 0 1 2 3"},
    {QUADS, 1, 10, "polygon 1 2 3 4; polygon 5 6 7 8", "polygon 1:4 2:4 3:4 4; polygon 5:8 6:8 7:8 8"},
    {QUAD_STRIP, 1, 7, "strip 1 2 3 4 5 6", "strip 1:2 2 3:4 4 5:6 6"},
    {POLYGON, 2, 5, "polygon 2 3 4 5 6"},
    {QUADS, 0, 3, ""},
    {LINE_LOOP, 0, 0, ""},
};

TEST(Runs, ReachTheChipInOrderOnBothPaths) {
  for (PlatformId family : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7, PlatformId::P8}) {
    for (Path path : {Path::LAYER, Path::CHIP}) {
      DrawRig t(path, {.family = family});
      t.drawing.loadTransformed(t.numbered(12));
      if (path == Path::CHIP) t.drawing.loadStores(t.numbered(12));
      // The rig stays the same for all runs, so a run also has to cope with what the one before it
      // has left. Runs that give no primitive still answer DRAWN.
      for (const RunCase& c : RUNS) {
        EXPECT_EQ(path == Path::CHIP ? t.drawing.drawArrays(c.mode, c.first, c.count)
                                     : t.drawing.drawRun(c.mode, c.first, c.count),
                  DrawResult::DRAWN);
        EXPECT_EQ(t.takeText(), c.smooth) << "family " << static_cast<int>(family);
      }
    }
  }
}

TEST(Runs, GiveFlatQuadsTheColourOfTheirLastVertex) {
  DrawRig t;
  // Flat quads reach the chip as polygons and strips, which would not take the colour of the
  // quad's last vertex. The colour is therefore copied into the other vertices, as in "1:4 2:4 3:4
  // 4".
  t.gl().smoothShading = 0;
  t.validate(GROUP_SHADING);
  t.drawing.loadTransformed(t.numbered(12));
  for (const RunCase& c : RUNS) {
    t.drawing.drawRun(c.mode, c.first, c.count);
    EXPECT_EQ(t.takeText(), c.flat);
  }
}

TEST(IndexedPolygons, StartAtTheirTopLeftCorner) {
  DrawRig t;
  std::vector<GlVertex> vertices = t.numbered(5);
  // Raises two of the corners to the same height, so that the column has to decide between them.
  vertices[1].position[1] = vertices[2].position[1] = 45;  // vertex 2 is the further left
  t.drawing.loadTransformed(vertices);
  // The corners are turned, not reordered: 4 1 2 0 starts at 2 and goes on as 2 0 4 1, which keeps
  // the winding.
  t.drawing.drawIndexedPolygon(std::array{4u, 1u, 2u, 0u}, 3);
  EXPECT_EQ(t.takeText(), "polygon 2 0 4 1");

  t.gl().smoothShading = 0;
  t.validate(GROUP_SHADING);
  // The triangle is 4, 0, 3 and takes its flat colour from vertex 1, which is none of its corners.
  // It too is turned to start at its top left corner, so the colour has to be written into all
  // three.
  t.processVertices(TRIANGLES, [&] { return t.gl().dispatch.triangle(t.context(), 4, 0, 3, 1, 0); });
  EXPECT_EQ(t.takeText(), "polygon 0:1 3:1 4:1");
}

TEST(WideLines, BecomeOneQuadForEachSegment) {
  DrawRig t;
  t.drawing.loadTransformed(t.numbered(5));
  // A width of 7 is the last in this test that goes to the chip as a line, and 8 already takes
  // quads.
  t.gl().aliasedLineWidth = 7;
  t.validate(GROUP_LINE);
  t.drawing.drawRun(LINES, 0, 2);
  EXPECT_EQ(t.takeText(), "lines 0 1");

  t.gl().aliasedLineWidth = 8;
  t.gl().smoothShading = 0;
  t.validate(GROUP_LINE | GROUP_SHADING);
  // A segment is a strip of four corners, two for each end, in the colour of its second vertex.
  // LINES with 5 drops vertex 4, and the segment that closes the loop, from 3 to 1, takes the
  // colour of vertex 1.
  const RunCase CASES[] = {
      {LINES, 0, 5, "strip 0:1 0:1 1 1; strip 2:3 2:3 3 3"},
      {LINE_STRIP, 1, 3, "strip 1:2 1:2 2 2; strip 2:3 2:3 3 3"},
      {LINE_LOOP, 1, 3, "strip 1:2 1:2 2 2; strip 2:3 2:3 3 3; strip 3:1 3:1 1 1"},
  };
  for (const RunCase& c : CASES) {
    t.drawing.drawRun(c.mode, c.first, c.count);
    EXPECT_EQ(t.takeText(), c.flat);
  }
}

TEST(WideLines, AreWidenedAcrossTheirLongerAxis) {
  DrawRig t;
  t.gl().aliasedLineWidth = 8;
  t.validate(GROUP_LINE);
  // The first segment goes 10 across and 3 up, so it is widened by 4 up and down: 10, 10 gives 10,
  // 6 and 10, 14. The second goes 2 across and 17 up, so it is widened sideways: 20, 13 gives 16,
  // 13 and 24, 13.
  const GlVertex vertices[] = {{{10, 10, 0, 1}}, {{20, 13, 0, 1}}, {{22, 30, 0, 1}}};
  t.drawing.drawTransformed(LINE_STRIP, vertices);
  std::vector<std::pair<float, float>> corners;
  for (const SeenDraw& draw : t.takeDraws()) {
    // The rows sent to the chip run from the top of a drawable 48 high, so the subtraction gets
    // OpenGL's y back.
    for (const auto& vertex : draw.vertices) corners.emplace_back(vertex[0][0], 48 - vertex[0][1]);
  }
  EXPECT_EQ(corners, (decltype(corners){{10, 6}, {10, 14}, {20, 9}, {20, 17}, {16, 13}, {24, 13}, {18, 30}, {26, 30}}));
}

// ---- Unfilled polygons.

// "a-b:c" is a segment with the colour of c, and a plus says that its stipple goes on.
struct OutlineCase {
  PrimitiveMode mode;
  u32 count;
  u32 drawBits;
  // Vertices whose edge flag is cleared. The edge that starts at such a vertex is left out in
  // separate triangles, quads and polygons, while strips and fans ignore the flag.
  std::vector<u32> innerEdges;
  std::string segments;
};

// The stipple starts anew with each triangle, even when its first edges are hidden, as "5-3:5"
// shows, but goes on from quad to quad. A polygon takes the colour of its first vertex.
// DRAW_LEAVES_OPEN omits the closing edge, and DRAW_CONTINUES omits the first edge and carries the
// stipple on.
const OutlineCase OUTLINES[] = {
    {TRIANGLES, 7, 0, {1, 3, 4}, "0-1:2 +2-0:2 5-3:5"},
    {TRIANGLE_STRIP, 4, 0, {1}, "0-1:2 +1-2:2 +2-0:2 1-2:3 +2-3:3 +3-1:3"},
    {TRIANGLE_STRIP_REVERSED, 3, 0, {}, "0-1:2 +1-2:2 +2-0:2"},
    {TRIANGLE_FAN, 4, 0, {2}, "0-1:2 +1-2:2 +2-0:2 0-2:3 +2-3:3 +3-0:3"},
    {QUADS, 9, 0, {0, 6}, "1-2:3 +2-3:3 +3-0:3 +4-5:7 +5-6:7 +7-4:7"},
    {QUAD_STRIP, 6, 0, {1}, "0-1:3 +2-0:3 +1-3:3 +3-2:3 +2-3:5 +4-2:5 +3-5:5 +5-4:5"},
    {POLYGON, 5, 0, {2}, "0-1:0 +1-2:0 +3-4:0 +4-0:0"},
    {POLYGON, 4, DRAW_LEAVES_OPEN, {}, "0-1:0 +1-2:0 +2-3:0"},
    {POLYGON, 4, DRAW_CONTINUES, {}, "+1-2:0 +2-3:0 +3-0:0"},
};

// Two vertices go before the run, and carry numbers that must not show up.
void drawOutlineCase(DrawRig& t, const OutlineCase& c) {
  // These get the numbers 90 and 91. A draw that forgot to add the start of its run would show
  // them.
  std::vector<GlVertex> vertices = t.numbered(2, 90);
  std::ranges::copy(t.numbered(c.count), std::back_inserter(vertices));
  // The numbers in the case count from the start of the run, hence the 2.
  for (u32 vertex : c.innerEdges) vertices[2 + vertex].edgeFlag = false;
  t.drawing.loadTransformed(vertices);
  t.drawing.drawRun(c.mode, 2, c.count, c.drawBits);
}

TEST(UnfilledPolygons, ReachTheChipAsSegmentsOrPoints) {
  // The case's segments are rewritten into the rig's text: first the form of the polygon mode,
  // then "2:2" shortened to "2", as a vertex with its own colour is written without it.
  const std::regex segment(R"(\+?(\d)-(\d):(\d) ?)"), ownColor(R"((\d):\1)"), lastSeparator("; $");
  DrawRig t;
  t.gl().smoothShading = 0;
  t.validate(GROUP_SHADING);
  for (const auto& [mode, form] :
       {std::pair(PolygonMode::LINE, "lines $1:$3 $2:$3; "), std::pair(PolygonMode::POINT, "points $1:$3; ")}) {
    t.setPolygonModes(mode, PolygonMode::FILL);
    for (const OutlineCase& c : OUTLINES) {
      drawOutlineCase(t, c);
      // The order matters: the colours can be shortened only after the form has put a vertex and
      // its colour side by side.
      const std::string draws = std::regex_replace(std::regex_replace(c.segments, segment, form), ownColor, "$1");
      EXPECT_EQ(t.takeText(), std::regex_replace(draws, lastSeparator, ""));
    }
  }
}

TEST(UnfilledPolygons, TellTheLayersRasteriserWhereTheStippleGoesOn) {
  // Static, because the callback below has no captures and still has to add to it.
  static std::string segments;
  DrawRig t(Path::LAYER, withSettings({Setting::SOFTWARE_RASTER}));
  t.gl().layerDraw.segment = [](DevContext&, u32 a, u32 b, u32 color, u32 drawWord) {
    // The vertex numbers that arrive count from the start of the loaded vertices, so the two in
    // front of the run are taken off to match the case.
    segments += std::string(segments.empty() ? "" : " ") + (drawWord & DRAW_CONTINUES ? "+" : "") +
                std::to_string(a - 2) + "-" + std::to_string(b - 2) + ":" + std::to_string(color - 2);
    return DrawResult::DRAWN;
  };
  t.setPolygonModes(PolygonMode::LINE, PolygonMode::FILL);
  for (const OutlineCase& c : OUTLINES) {
    drawOutlineCase(t, c);
    // Exchanging leaves the string empty for the next case, whose first segment must not get a
    // separator.
    EXPECT_EQ(std::exchange(segments, ""), c.segments);
  }
  // The back is in fill mode, so this triangle goes to the layer as a whole and not by segments.
  // The count of 1 also shows that the outlines before it did not count as software draws.
  t.drawing.drawRun(TRIANGLES, 0, 3, DRAW_BACK_FACING);
  EXPECT_EQ(t.softwareDraws, 1u) << "the filled face";
}

TEST(UnfilledPolygons, TakeTheModeOfTheirFace) {
  DrawRig t;
  std::vector<GlVertex> vertices = t.numbered(4);
  vertices[3].edgeFlag = false;
  t.drawing.loadTransformed(vertices);
  t.setPolygonModes(PolygonMode::FILL, PolygonMode::LINE);
  // Set to the opposite of what is expected, so that the 0 checked below must have been written by
  // drawing an outlined back face.
  t.gl().outlineIsFrontFacing = 1;
  const std::array indices{0u, 3u, 1u};
  t.drawing.drawRun(TRIANGLES, 0, 3);
  // The same indices are filled as a front face and outlined as a back face. The outline lacks the
  // edge from 3 to 1, since vertex 3 has its flag cleared.
  t.drawing.drawIndexedPolygon(indices, 0);
  t.drawing.drawIndexedPolygon(indices, 0, DRAW_BACK_FACING);
  EXPECT_EQ(t.takeText(), "triangles 0 1 2; polygon 0 3 1; lines 0 3; lines 1 0");
  EXPECT_EQ(t.gl().outlineIsFrontFacing, 0);
  // DRAW_ALL_EDGES overrides the edge flags, so the edge from 3 to 1 comes back.
  t.drawing.drawIndexedPolygon(indices, 0, DRAW_BACK_FACING | DRAW_ALL_EDGES);
  EXPECT_EQ(t.takeText(), "lines 0 3; lines 3 1; lines 1 0");

  // With this value, which is neither of the modes set above, the face gives no primitive at all.
  t.gl().backPolygonMode = PolygonMode{3};
  t.drawing.drawRun(TRIANGLES, 0, 3, DRAW_BACK_FACING);
  EXPECT_EQ(t.takeText(), "");
}

TEST(UnfilledPolygons, AreOffsetByTheSlopeOfTheirFace) {
  // A power of two, so the sums below are exact in floats and can be compared for equality.
  constexpr float STEP = 1.0f / 256;
  // The depth rises by 2 steps for each column and 3 for each row, so the larger slope is 3 steps.
  const auto onPlane = [](float x, float y) { return GlVertex{{x, y, (2 * x + 3 * y) * STEP, 1}}; };
  const std::vector sloped{onPlane(0, 0), onPlane(8, 0), onPlane(8, 8), onPlane(0, 16)};
  // These points lie on one line. The polygon has no area and no slope can be worked out from it,
  // so the expected offset is 1 with a factor of 2 and -1 with a factor of 0.
  const std::vector edgeOn{onPlane(0, 0), onPlane(1, 1), onPlane(2, 2), onPlane(3, 3)};
  const struct {
    // The offset is the factor times the slope plus the units times the resolution: (2 * 3 + 5)
    // steps, or 11 / 256. It applies just where the enable fits the polygon mode, so the line
    // enable gives points no offset.
    u32 enables;
    const std::vector<GlVertex>& vertices;
    float factor;
    float offset;
  } CASES[] = {
      {ENABLE_OFFSET_POINT, sloped, 2, (3 * 2 + 5) * STEP},
      {ENABLE_OFFSET_POINT, edgeOn, 2, 1},
      {ENABLE_OFFSET_POINT, edgeOn, 0, -1},
      {ENABLE_OFFSET_LINE, sloped, 2, 0},
  };
  DrawRig t;
  t.setPolygonModes(PolygonMode::POINT, PolygonMode::POINT);
  t.gl().polygonOffsetUnits = 5;
  t.gl().depthResolution = STEP;
  for (const auto& c : CASES) {
    t.gl().enables = c.enables;
    t.gl().polygonOffsetFactor = c.factor;
    // END_OF_LIST is no mode to draw here: it marks the turn of the indexed polygon, which takes
    // the vertices backwards.
    for (PrimitiveMode mode : {TRIANGLES, TRIANGLE_STRIP, TRIANGLE_FAN, QUADS, QUAD_STRIP, POLYGON, END_OF_LIST}) {
      t.drawing.loadTransformed(c.vertices);
      mode == END_OF_LIST ? t.drawing.drawIndexedPolygon(std::array{3u, 2u, 1u, 0u}, 0) : t.drawing.drawRun(mode, 0, 4);
      const std::vector<SeenDraw> draws = t.takeDraws();
      // Four vertices make at least one triangle, and so three points. Without this check an empty
      // list would pass the loop below.
      EXPECT_GE(draws.size(), 3u);
      for (const SeenDraw& draw : draws) {
        const Vec4& position = draw.vertices[0][0];
        // The undisplaced depth is worked out from where the point landed, so the check needs no
        // knowledge of which vertex it was.
        EXPECT_EQ(position[2], onPlane(position[0], 48 - position[1]).position[2] + c.offset) << static_cast<int>(mode);
      }
      // The offset goes into what is sent and must not stay in the loaded vertices, since strips
      // and fans use a vertex for several faces and would add it again.
      for (u32 i = 0; i < 4; ++i) EXPECT_EQ(t.gl().arrays.position.element(i)[2], c.vertices[i].position[2]);
    }
  }
}

TEST(FilledPolygons, LeaveTheirOffsetsWithTheLayerForAProgramThatReadsTheDepth) {
  const GlVertex vertices[] = {{{0, 0, 0, 1}}, {{8, 0, 0.5f, 1}}, {{0, 8, 0.25f, 1}}};
  DrawRig t;
  t.gl().polygonOffsetFactor = 2;
  t.enable(GL_POLYGON_OFFSET_FILL);
  // The depth rises by 0.5 over 8 columns and by 0.25 over 8 rows, so the larger slope of 0.5 / 8
  // times the factor 2 gives 0.125. A program that reads the colour alone leaves the stored offset
  // at 0.
  for (const auto& [input, offset] : {std::pair("color", 0.0f), std::pair("position", 2 * 0.5f / 8)}) {
    t.part<GlPrograms>().use(ArbProgramKind::FRAGMENT, std::string("MOV result.color, fragment.") + input + ";");
    t.drawing.drawTransformed(TRIANGLES, vertices);
    EXPECT_EQ(*t.gl().arrays.depthOffset.element(1), offset);
  }
}

// ---- Entries.

TEST(DrawEntries, LeaveAClassToTheLayerWhileItsGateIsClosed) {
  const struct {
    GlCapability capability;
    const char* drawnByChip;
  } CASES[] = {
      {GL_LINE_STIPPLE, "points 0 1 2; triangles 0 1 2; polygon 0 1 2"},
      {GL_POINT_SMOOTH, "line_strip 0 1 2; triangles 0 1 2; polygon 0 1 2"},
      {GL_SCISSOR_TEST, ""},
      {GL_POLYGON_STIPPLE, "points 0 1 2; line_strip 0 1 2; triangles 0 1 2; polygon 0 1 2"},
  };
  DrawRig t;
  t.drawing.loadTransformed(t.numbered(3));
  t.gl().lineStipplePattern = 0x0F0F;
  // An empty box. While the scissor test is on, none of the four draws goes to the chip.
  t.gl().scissor = {};
  for (const auto& c : CASES) {
    t.softwareDraws = 0;
    t.enable(c.capability);
    for (PrimitiveMode mode : {POINTS, LINE_STRIP, TRIANGLES}) t.drawing.drawRun(mode, 0, 3);
    t.drawing.drawIndexedPolygon(std::array{0u, 1u, 2u}, 0);
    const std::string drawn = t.takeText();
    EXPECT_EQ(drawn, c.drawnByChip);
    // The text joins its draws with semicolons, so two of them mean three draws by the chip and
    // one of the four by the layer. An empty text has no semicolon either, but stands for four,
    // hence the separate case.
    EXPECT_EQ(t.softwareDraws, drawn.empty() ? 4 : 3 - std::ranges::count(drawn, ';'));
    t.disable(c.capability);
  }
}

// While polygons are stippled, they take a fragment program of their own, and points and lines go back to theirs.
TEST(DrawEntries, SwitchTheFragmentProgramBetweenStippledPolygonsAndTheRest) {
  DrawRig t;
  t.drawing.loadTransformed(t.numbered(3));
  // Returns the program that the draw has left bound, so that two draws can be compared by
  // pointer.
  const auto drawRun = [&](PrimitiveMode mode) {
    t.drawing.drawRun(mode, 0, 3);
    return t.context().renderContext().boundPixelShader();
  };
  const auto* plain = drawRun(TRIANGLES);
  // A refresh of the fragment program would give every class the polygons' program, which differs only by its key.
  t.enable(GL_POLYGON_STIPPLE);
  const auto* stippled = drawRun(TRIANGLES);
  EXPECT_NE(stippled, plain);
  // The order goes from polygons to points, to lines and back, and once from points straight to
  // lines, which must not bring the polygons' program in.
  for (PrimitiveMode mode : {POINTS, TRIANGLES, LINE_STRIP, TRIANGLES, POINTS, LINE_STRIP})
    EXPECT_EQ(drawRun(mode), mode == TRIANGLES ? stippled : plain) << static_cast<u32>(mode);
  t.disable(GL_POLYGON_STIPPLE);
  EXPECT_EQ(drawRun(TRIANGLES), plain);
  EXPECT_EQ(t.takeText(),
            "triangles 0 1 2; triangles 0 1 2; points 0 1 2; triangles 0 1 2; line_strip 0 1 2; "
            "triangles 0 1 2; points 0 1 2; line_strip 0 1 2; triangles 0 1 2");
}

// The runs follow each other within one batch of vertices, so that only the entries themselves restore each other.
TEST(DrawEntries, GiveEachClassItsOwnRasteriserState) {
  // Values of the two culling bits in the setup unit's record, as read below.
  constexpr u32 NO_CULLING = 1, CULL_BACK = 3;
  for (Path path : {Path::LAYER, Path::CHIP}) {
    DrawRig t(path);
    t.enable(GL_CULL_FACE);
    t.enable(GL_POLYGON_OFFSET_FILL);
    t.drawing.loadStores(t.numbered(3));
    // Queued runs wait for the drawArrays below, so the five of them and the last run make the six
    // draws expected.
    for (PrimitiveMode mode : {TRIANGLES, POINTS, LINE_STRIP, TRIANGLES, POINTS}) t.drawing.queue(mode, 0, 3);
    t.drawing.drawArrays(TRIANGLES, 0, 3);
    const std::vector<SeenDraw> draws = t.takeDraws();
    EXPECT_EQ(draws.size(), 6u);
    for (const SeenDraw& draw : draws) {
      const bool isPolygon = draw.topology == TopologyCode::TRIANGLE_LIST;
      EXPECT_EQ(draw.transformedByChip, path == Path::CHIP);
      // Points and lines must not be culled or offset although both are enabled, and a triangle
      // after them must get both back.
      EXPECT_EQ(draw.setupUnit[6] >> 29 & 3, isPolygon ? CULL_BACK : NO_CULLING);
      EXPECT_EQ(draw.pixelUnit[5] >> 12 & 1, isPolygon) << "depth offset";
    }
    // With this limit the layer culls the faces itself, so the chip must be told to cull nothing
    // even though GL_CULL_FACE is still on.
    t.gl().sizeLimit = ~0u;
    t.validate(GROUP_POLYGON);
    t.drawing.drawArrays(TRIANGLES, 0, 3);
    EXPECT_EQ(t.takeDraws().at(0).setupUnit[6] >> 29 & 3, NO_CULLING) << "the layer culls";
  }
}

TEST(DrawEntries, SendTheStencilStateOfTheFaceThatTheChipTakesForTheFront) {
  DrawRig t;
  t.gl().stencil.front.reference = 1;
  t.gl().stencil.back.reference = 2;
  t.enable(GL_STENCIL_TEST);
  t.validate(GROUP_STENCIL);
  t.drawing.loadTransformed(t.numbered(3));
  for (PrimitiveMode mode : {TRIANGLES, POINTS, TRIANGLES}) t.drawing.drawRun(mode, 0, 3);
  t.setPolygonModes(PolygonMode::POINT, PolygonMode::POINT);
  // As points, the front face sends three draws and the back face three more, after the three runs
  // of the loop above.
  for (u32 face : {0u, u32{DRAW_BACK_FACING}}) t.drawing.drawRun(TRIANGLES, 0, 3, face);

  std::vector<u32> references;
  for (const SeenDraw& draw : t.takeDraws()) references.push_back(draw.colorUnit[1] >> 24);
  // Without culling the chip's front is OpenGL's back, so filled triangles send 2 and points
  // between them 1. A polygon drawn as points sends the reference of the face that it belongs to:
  // three times 1, then three times 2.
  EXPECT_EQ(references, (std::vector<u32>{2, 1, 2, 1, 1, 1, 2, 2, 2}));
}

// The chip takes its front stencil face for the polygons of the winding that it is sent: OpenGL's front face while it
// culls, clockwise while it culls nothing or the layer culls every face. Culling is switched with the stencil left as
// it was, and the reference is that of the face OpenGL gives the chip's front polygons.
TEST(DrawEntries, SendTheStencilFacesByTheWindingThatTheChipIsSent) {
  using enum FrontFaceIndex;
  const struct {
    bool culls;
    bool layerCulls;
    FrontFaceIndex frontFace;
    u32 frontReference;
  } CASES[] = {
      {false, false, COUNTER_CLOCKWISE, 2}, {true, false, COUNTER_CLOCKWISE, 1}, {false, false, COUNTER_CLOCKWISE, 2},
      {false, false, CLOCKWISE, 1},         {true, false, CLOCKWISE, 1},         {true, true, CLOCKWISE, 1},
      {true, true, COUNTER_CLOCKWISE, 2},   {false, true, COUNTER_CLOCKWISE, 2}, {true, false, COUNTER_CLOCKWISE, 1},
  };
  for (Path path : {Path::LAYER, Path::CHIP}) {
    DrawRig t(path);
    // Kept so that a step without culling by the layer can go back to the rig's own limit.
    const u32 sizeLimit = t.gl().sizeLimit;
    t.gl().stencil.front.reference = 1;
    t.gl().stencil.back.reference = 2;
    t.enable(GL_STENCIL_TEST);
    t.validate(GROUP_STENCIL);
    t.drawing.loadStores(t.numbered(3));
    for (u32 step = 0; const auto& [culls, layerCulls, frontFace, frontReference] : CASES) {
      SCOPED_TRACE(testing::Message() << "step " << step++ << (path == Path::CHIP ? ", by the chip" : ""));
      // Polygon state is validated just when the winding or the limit changes. The first three
      // steps differ in culling alone, so there the switch itself has to exchange the faces.
      if (t.gl().frontFace != frontFace || (t.gl().sizeLimit == ~0u) != layerCulls) {
        t.gl().frontFace = frontFace;
        t.gl().sizeLimit = layerCulls ? ~0u : sizeLimit;
        t.validate(GROUP_POLYGON);
      }
      t.enable(GL_CULL_FACE, culls);
      t.drawing.drawArrays(TRIANGLES, 0, 3);
      // The top byte holds the reference of the chip's front face. Counter-clockwise fronts give 2
      // without culling and 1 with it, while clockwise fronts give 1 in both.
      EXPECT_EQ(t.takeDraws().at(0).colorUnit[1] >> 24, frontReference);
    }
  }
}

constexpr const char* SAMPLES_UNIT_0 = "TEX result.color, fragment.color, texture[0], 2D;";

// Whose texture is missing. The layer leaves the unit as it is, so the library sees neither a view nor a sampler there.
void sampleAnEmptyUnit(DrawRig& t) {
  // Leaves the unit's slots alone, so a sampler that a test binds there itself stays in force.
  t.part<GlTextures>().replacesMissingTextures = false;
  t.part<GlPrograms>().use(ArbProgramKind::FRAGMENT, SAMPLES_UNIT_0);
}

TEST(DrawEntries, DrawWhereTheProgramSamplesAUnitWithoutATexture) {
  for (PlatformId family : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7, PlatformId::P8}) {
    for (Path path : {Path::LAYER, Path::CHIP}) {
      SCOPED_TRACE(testing::Message() << "family " << valueOf(family) << (path == Path::CHIP ? ", chip" : ", layer"));
      DrawRig t(path, {.family = family});
      sampleAnEmptyUnit(t);
      const std::vector<GlVertex> vertices = t.numbered(3);
      const DrawResult result =
          path == Path::CHIP ? t.drawing.draw(TRIANGLES, vertices) : t.drawing.drawTransformed(TRIANGLES, vertices);
      EXPECT_EQ(result, DrawResult::DRAWN);
      EXPECT_EQ(t.takeDraws().size(), 1u);
    }
  }
}

// Family 8 refuses a chroma key that replaces a texel. Whichever way the draw goes to the chip, its entry says that
// nothing was drawn, and once the state is sound it draws again.
TEST(DrawEntries, AnswerFailedForADrawThatValidationRefuses) {
  using enum PolygonMode;
  // The modes are put back before returning, because the same function is called twice on one rig
  // and both calls have to start alike.
  const auto outlined = [](PolygonMode mode, PrimitiveMode primitive) {
    return [=](DrawRig& t) {
      t.setPolygonModes(mode, mode);
      const DrawResult result = t.drawing.drawRun(primitive, 0, 6);
      t.setPolygonModes(FILL, FILL);
      return result;
    };
  };
  const struct {
    Path path;
    std::function<DrawResult(DrawRig&)> draw;
  } CASES[] = {
      {Path::CHIP, [](DrawRig& t) { return t.drawing.drawArrays(TRIANGLES, 0, 6); }},
      {Path::CHIP, [](DrawRig& t) { return t.drawing.drawArrays(QUADS, 0, 8); }},
      {Path::LAYER, [](DrawRig& t) { return t.drawing.drawRun(TRIANGLE_FAN, 0, 5); }},
      {Path::LAYER, [](DrawRig& t) { return t.drawing.drawRun(QUADS, 0, 8); }},
      {Path::LAYER,
       [](DrawRig& t) {
         const u32 indices[] = {0, 1, 3, 2};
         return t.drawing.drawIndexedPolygon(indices, 0);
       }},
      {Path::LAYER, outlined(LINE, TRIANGLES)},
      {Path::LAYER, outlined(POINT, POLYGON)},
      {Path::LAYER,
       [](DrawRig& t) {
         // A width of 8 turns the segments into quads, which is another way to the chip that has
         // to pass the failure on. The second call sets the same width again.
         t.gl().aliasedLineWidth = 8;
         t.validate(GROUP_LINE);
         return t.drawing.drawRun(LINE_STRIP, 0, 4);
       }},
  };
  for (u32 index = 0; const auto& [path, draw] : CASES) {
    SCOPED_TRACE(testing::Message() << "case " << index++);
    DrawRig t(path, {.family = PlatformId::P8});
    sampleAnEmptyUnit(t);
    // Eight vertices cover the longest cases, which draw 0 to 7.
    path == Path::CHIP ? t.drawing.loadStores(t.numbered(8)) : t.drawing.loadTransformed(t.numbered(8));
    norl3d::RenderContext& renderContext = t.context().renderContext();
    norl3d::RefPtr<norl3d::SamplerDesc> sampler;
    ASSERT_TRUE(
        norl3d::createSamplerDesc({.chromaKeyEnable = true, .chromaKeyMode = norl3d::ChromaKeyMode{3}}, sampler).ok());
    // Bound directly in the render context, past the layer, so the refusal comes when the draw
    // validates its state and not earlier.
    renderContext.bindSampler(renderContext.createSampler(sampler.get()), norl3d::ShaderStage::FRAGMENT, 0);
    EXPECT_EQ(draw(t), DrawResult::FAILED);
    // A refused draw must leave nothing behind, also where an outline or a wide line would have
    // sent several primitives.
    EXPECT_EQ(t.takeDraws().size(), 0u);

    // Taking the sampler away makes the state sound again. The same draw on the same rig must then
    // work, so a failure may not stick.
    renderContext.bindSampler(norl3d::NO_HANDLE, norl3d::ShaderStage::FRAGMENT, 0);
    EXPECT_EQ(draw(t), DrawResult::DRAWN);
    EXPECT_NE(t.takeDraws().size(), 0u);
  }
}

TEST(DrawEntries, StayInTheirSlotsOrDrawNothingAsTheSettingsSay) {
  const struct {
    std::vector<Setting> settings;
    // Whether the slot in the dispatch table still holds the device's entry after a draw. Without
    // the setting the draw has put another entry there.
    bool entryStays;
    const char* drawn;
  } CASES[] = {
      {{}, false, "triangles 0 1 2"},
      {{Setting::SCOPED_DRAW_ENTRIES}, true, "triangles 0 1 2"},
      {{Setting::SCOPED_DRAW_ENTRIES, Setting::NULL_DRAWS}, true, ""},
  };
  for (const auto& c : CASES) {
    DrawRig t(Path::LAYER, withSettings(c.settings));
    // NULL_DRAWS drops the primitive but still answers DRAWN, so a caller does not take it for a
    // failure.
    EXPECT_EQ(t.drawing.drawTransformed(TRIANGLES, t.numbered(3)), DrawResult::DRAWN);
    EXPECT_EQ(t.gl().dispatch.runs[RUN_TRIANGLES] == t.gl().deviceDraw.runs[RUN_TRIANGLES], c.entryStays);
    EXPECT_EQ(t.takeText(), c.drawn);
  }
}

}  // namespace
}  // namespace testkit
