/*
 * Checks when vertices are transformed by the chip and when by the layer, and what state goes
 * along with a draw on the chip. Most tests write fields of the context directly, draw through the
 * rig and then read back the recorded draw or the state shadow. The first tests cover the reasons
 * for leaving the chip and the way back, the next ones the batch, viewport, guard band and point
 * sprites. The last group fills the attribute stores with numbered vertices, so that a value's
 * number tells which vertex it came from.
 */
#include <cstring>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/gl_shaders.h"
#include "tests/opengl/draw/draw_rig.h"

namespace testkit {
namespace {

using namespace dev;
using enum PrimitiveMode;

// Bit 0 of the flags is the layer's own record of the path, which the tests compare with what the
// draw shows.
bool runsInSoftware(DrawRig& t) { return t.gl().vertexProgram->fallbackFlags & 1; }

// Behind the fixed-function vertex stage, a GLSL fragment stage leaves the two planes that ride behind the fog
// coordinate to the layer.
TEST(VertexPath, FallsBackForWhatTheChipWouldDrawWrongly) {
  using enum PolygonMode;
  // The rows come in near pairs that differ in one condition. Flat quads fall back while flat
  // triangles do not, and unequal polygon modes matter to triangles but not to lines. Clip planes
  // send triangles drawn as lines or points to the layer, yet leave a line strip on the chip. With
  // the GLSL stage, plane 3 stays on the chip and planes 4 and 5 do not.
  const struct {
    PrimitiveMode mode;
    bool smooth;
    PolygonMode front, back;
    bool onChip;
    u32 clipPlanes = 0;
    bool glslFragmentStage = false;
  } CASES[] = {
      {QUADS, true, FILL, FILL, true},
      {QUADS, false, FILL, FILL, false},
      {TRIANGLES, false, FILL, FILL, true},
      {QUAD_STRIP, false, FILL, FILL, false},
      {TRIANGLES, true, FILL, LINE, false},
      {LINE_STRIP, true, FILL, LINE, true},
      {POLYGON, true, LINE, LINE, false},
      {TRIANGLES, true, LINE, LINE, true},
      {QUADS, true, LINE, LINE, false},
      {QUADS, true, POINT, POINT, false},
      {TRIANGLES, true, POINT, POINT, true},
      {TRIANGLES, true, FILL, FILL, true, 0b10},
      {TRIANGLES, true, LINE, LINE, false, 0b10},
      {TRIANGLES, true, POINT, POINT, false, 0b10},
      {LINE_STRIP, true, LINE, LINE, true, 0b10},
      {TRIANGLES, true, FILL, FILL, true, 0b100000},
      {TRIANGLES, true, FILL, FILL, true, 0b1000, true},
      {TRIANGLES, true, FILL, FILL, false, 0b100000, true},
      {LINE_STRIP, true, FILL, FILL, false, 0b110000, true},
  };
  DrawRig t(Path::CHIP);
  GlslShader colored(t);
  colored.assign(colored.output(), colored.color());
  ProgramObject* const glsl = colored.finish();
  ASSERT_NE(glsl, nullptr);
  // One rig serves all rows, so each row sets every condition anew, and rows that stay on the chip
  // also prove the way back from the fallback before them.
  for (const auto& c : CASES) {
    SCOPED_TRACE(&c - CASES);
    t.part<GlShaders>().use(c.glslFragmentStage ? glsl : nullptr);
    t.gl().smoothShading = c.smooth;
    t.gl().enabledClipPlanes = c.clipPlanes;
    // The fields above are written straight into the context, so the validation has to follow them
    // and come before the draw.
    t.validate(GROUP_SHADING);
    t.setPolygonModes(c.front, c.back);
    t.drawing.draw(c.mode, t.numbered(4));
    const SeenDraw draw = t.takeDraws().at(0);
    // Four sources must agree: the recorded draw, the viewport transform bit sent with it, the
    // layer's flag, and the question asked once more after the draw.
    EXPECT_EQ(draw.transformedByChip, c.onChip);
    EXPECT_EQ(draw.setupUnit[5] >> 1 & 1, c.onChip) << "the viewport transform";
    EXPECT_EQ(runsInSoftware(t), !c.onChip);
    EXPECT_EQ(t.procs().fallbackRequired(t.context(), 0), !c.onChip);
  }
}

TEST(VertexPath, DrawsWhatWaitsBeforeItChanges) {
  DrawRig t(Path::CHIP);
  // Flat shading makes the quads announced below a reason to leave the chip, while the triangles
  // and the point can stay there.
  t.gl().smoothShading = 0;
  t.validate(GROUP_SHADING);
  t.drawing.draw(TRIANGLES, t.numbered(4));
  // Queues one point, vertex 3, without drawing it. The flag on the next line tells the layer that
  // something is waiting.
  t.drawing.queue(POINTS, 3, 1);
  t.gl().flags |= GL_FLAG_PRIMITIVES_WAITING;
  t.procs().checkPrimitiveFallback(t.context(), static_cast<u32>(QUADS));
  // The point must come out before the path changes, and the flag must be cleared, or the point
  // would be drawn twice or on the wrong path.
  EXPECT_EQ(t.takeText(), "triangles 0 1 2 3; points 3");
  EXPECT_FALSE(t.gl().flags & GL_FLAG_PRIMITIVES_WAITING);
}

// A reason goes with what brought it: one of state with that state, and one of memory that could not be had, kernel
// memory or the process's, with the lack. The entries of the chip's path come back with it.
TEST(VertexPath, LeavesTheChipForAsLongAsTheReasonStands) {
  using Cause = void (*)(DrawRig&);
  // Each entry brings about one reason and takes it away again before it returns, so the draw that
  // follows has no cause left to avoid the chip.
  const Cause CAUSES[] = {
      [](DrawRig& t) {
        t.enable(GL_POINT_SMOOTH);
        t.drawing.draw(POINTS, t.numbered(1));
        t.disable(GL_POINT_SMOOTH);
      },
      [](DrawRig& t) {
        // The same question is asked before and after the bit is set, so the answer can only come
        // from the gate mask.
        EXPECT_FALSE(t.procs().fallbackRequired(t.context(), 1));
        t.context().dev.drawGateMask |= GATE_CLIPPED_WINDOW;
        EXPECT_TRUE(t.procs().fallbackRequired(t.context(), 1));
        t.context().dev.drawGateMask = 0;
      },
      [](DrawRig& t) {
        t.kernel.fail(EscapeCode::ALLOCATE_MEMORY);
        t.procs().tryHardwareVertexPath(t.context());
      },
      [](DrawRig& t) {
        // The watch lives only inside this function, so the draws that follow happen after it is
        // gone.
        AllocationWatch watch;
        watch.failAfter(30);
        t.procs().tryHardwareVertexPath(t.context());
      },
      [](DrawRig& t) {
        t.part<GlPrograms>().refusesPrograms = true;
        t.drawing.draw(POINTS, t.numbered(1));
        t.part<GlPrograms>().refusesPrograms = false;
      },
  };
  for (u32 index = 0; const Cause happen : CAUSES) {
    // A fresh rig for each cause keeps a reason left standing by one from being blamed on the
    // next.
    DrawRig t(Path::CHIP);
    happen(t);
    // Discards what the cause itself drew, so that at(0) below is the new triangle.
    t.takeDraws();
    t.drawing.draw(TRIANGLES, t.numbered(3));
    EXPECT_TRUE(t.takeDraws().at(0).transformedByChip) << index;
    // The layer's switch to its own vertex path takes effect only through the chip path's entry.
    t.procs().enterVertexFallback(t.context());
    t.drawing.draw(TRIANGLES, t.numbered(3));
    EXPECT_FALSE(t.takeDraws().at(0).transformedByChip) << index++;
  }
}

// A program without a device object cannot be asked; once another one is current, the chip is asked about that one.
TEST(VertexPath, AsksTheChipAboutTheProgramAtEachValidation) {
  DrawRig t(Path::CHIP);
  t.drawing.draw(TRIANGLES, t.numbered(3));
  // The first draw has made the chip's path current, and its program is kept here to be put back
  // later.
  ArbVertexProgramRecord* const made = t.gl().vertexProgram;
  ArbVertexProgramRecord withoutObject{};
  t.gl().vertexProgram = &withoutObject;
  // While the empty record is current, whoever calls processVertices gets a plain DRAWN and no
  // vertex is touched. The exchange returns the real function for the way back.
  const auto processVertices = std::exchange(t.gl().processVertices, [](DevContext&) { return DrawResult::DRAWN; });
  t.procs().validateVertexProcessing(t.context());
  EXPECT_TRUE(t.context().countingFallbackReasons() & FALLBACK_PROGRAM_REFUSED);

  // The empty record is a local that is destroyed before the rig, so the context must have its own
  // program back by then.
  t.gl().vertexProgram = made;
  t.gl().processVertices = processVertices;
  t.takeDraws();
  t.drawing.draw(TRIANGLES, t.numbered(3));
  EXPECT_TRUE(t.takeDraws().at(0).transformedByChip);
}

TEST(VertexPath, ReplaysTheListAndStartsTheNextBatch) {
  DrawRig t(Path::CHIP);
  GlContext& gl = t.gl();
  // Vertex n holds n times 2 to the power of -20, in z for the position and in the first component
  // for the colour; the rig's text shows these numbers.
  t.drawing.setBufferArray(ATTRIBUTE_POSITION, std::array<float, 9>{0, 0, 0, 0, 0, 0x1p-20f, 0, 0, 0x2p-20f}, 3);
  t.drawing.setBufferArray(ATTRIBUTE_COLOR, std::array<float, 3>{0, 0x1p-20f, 0x2p-20f}, 1);
  // Four entries are queued but the text below has three draws, so not every mode leaves a draw of
  // its own.
  for (u32 mode : {0, 12, 13, 10}) t.drawing.queue(PrimitiveMode{mode}, 0, 3);
  const PrimitiveList* filled = gl.fillingList;
  // Both start at a non-zero value, so that the zeros checked below prove a reset.
  gl.openPrimitiveStart = gl.batchRanges->count = 7;
  EXPECT_EQ(t.drawing.drawArrays(TRIANGLE_FAN, 0, 3), DrawResult::DRAWN);
  EXPECT_EQ(t.takeText(), "points 0 1 2; reversed 0 1 2; fan 0 1 2");
  // The list that was being filled is now the one being replayed, and the room and range pointer
  // are back at their start for the next batch.
  EXPECT_EQ(gl.replayList, filled);
  EXPECT_EQ(gl.batchRoom, gl.batchCapacity);
  // Both are counts from zero, so one sum of 0 stands for two resets.
  EXPECT_EQ(gl.openPrimitiveStart + gl.batchRanges->count, 0u);
  EXPECT_EQ(gl.currentBatchRange, gl.batchRanges);
}

TEST(VertexPath, CountsTheViewportFromTheTop) {
  DrawRig t(Path::CHIP);
  t.gl().viewport = {4, 6, 20, 10};
  t.gl().depthNear = 0.25;
  t.drawing.draw(TRIANGLES, t.numbered(3));
  const Words viewport = t.takeDraws().at(0).viewport;
  std::array<float, 6> scalesAndOffsets;
  // The first six words are floats: three scales, then three offsets.
  std::memcpy(scalesAndOffsets.data(), viewport.data(), sizeof(scalesAndOffsets));
  // Half the size gives scales of 10 and 5, with y negated. The centre is 4 + 10 = 14 across and 6
  // + 5 = 11 from the bottom, hence 48 - 11 from the top. A depth range from 0.25 to 1 gives 0.375
  // and 0.625.
  EXPECT_EQ(scalesAndOffsets, (std::array<float, 6>{10, -5, 0.375f, 14, 48 - 11, 0.625f}));
}

// The guard band is centred on the framebuffer and as wide as the layer says, so that the chip clips only what lies
// that far out.
TEST(VertexPath, CentresTheGuardBandOnTheFramebuffer) {
  const struct {
    i32 width, height;
    u32 size;
  } CASES[] = {{64, 48, 4084}, {640, 480, 2048}, {2, 2, 2}};
  for (const auto& c : CASES) {
    SCOPED_TRACE(&c - CASES);
    DrawRig t(Path::CHIP, {.window = {.width = c.width, .height = c.height}});
    t.gl().guardBandSize = c.size;
    t.drawing.draw(TRIANGLES, t.numbered(3));
    const auto& api = t.context().renderContext().currentShadow().api;
    const float x = static_cast<float>(c.width / 2), y = static_cast<float>(c.height / 2);
    const float g = static_cast<float>(c.size / 2);
    EXPECT_TRUE(api.guardBandEnable);
    const norl3d::GuardBand& band = api.guardBandRects[0];
    // Both ends are inclusive, hence the -1. For 64 by 48 and a size of 4084, x runs from 32 -
    // 2042 = -2010 to 2073 and y from -2018 to 2065.
    EXPECT_EQ((std::array{band.x0, band.x1, band.y0, band.y1}), (std::array{x - g, x + g - 1, y - g, y + g - 1}));
  }
}

// Units whose environment asks for it, and the set after them, which is the point coordinate of GLSL programs.
TEST(VertexPath, ReplacesTheCoordinatesOfSpritesWhereAsked) {
  using norl3d::SpriteOrigin;
  // The extra set is the last one, index 8 in the tables below.
  constexpr u32 SETS = FIXED_TEXTURE_UNITS + 1;
  const struct {
    bool sprites;
    u32 replacingUnits;
    u32 origin;
    std::array<bool, SETS> replaced;
    SpriteOrigin sentOrigin;
  } CASES[] = {
      {false, 0xFF, 1, {}, SpriteOrigin::UPPER_LEFT},
      {true, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1}, SpriteOrigin::UPPER_LEFT},
      {true, 0x82, 1, {0, 1, 0, 0, 0, 0, 0, 1, 1}, SpriteOrigin::LOWER_LEFT},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(&c - CASES);
    DrawRig t(Path::CHIP);
    GlContext& gl = t.gl();
    // Each round starts from the opposite, so that a set that is not sent shows.
    for (u32 set = 0; set < SETS; ++set) t.context().renderContext().setPointSpriteCoordReplace(set, !c.replaced[set]);
    gl.enables = c.sprites ? gl.enables | ENABLE_POINT_SPRITE : gl.enables & ~ENABLE_POINT_SPRITE;
    for (u32 unit = 0; unit < FIXED_TEXTURE_UNITS; ++unit)
      gl.textureEnvironments[unit].coordReplace = c.replacingUnits >> unit & 1;
    gl.pointSpriteOrigin = c.origin;
    t.drawing.draw(POINTS, t.numbered(2));

    const auto& api = t.context().renderContext().currentShadow().api;
    for (u32 set = 0; set < SETS; ++set) {
      EXPECT_EQ(api.spriteCoordReplace[set], c.replaced[set]) << set;
      // The origin is compared only where coordinates are replaced, so the first row's origin is
      // not looked at.
      if (c.replaced[set]) {
        EXPECT_EQ(api.spriteCoordOrigin[set], c.sentOrigin) << set;
      }
    }
  }
}

// ---- The attribute stores.

constexpr u32 TEX_COORD1 = ATTRIBUTE_TEX_COORD0 + 1;

// The attribute is its place among those delivered, not its GL number. Positions carry their
// number in component 2, colours in component 0. A missing attribute throws from at().
std::vector<u32> numbersOf(const SeenDraw& draw, u32 attribute, u32 component = 0) {
  std::vector<u32> numbers;
  for (const auto& vertex : draw.vertices) numbers.push_back(DrawRig::numberOf(vertex.at(attribute)[component]));
  return numbers;
}

// The stores hold numbered positions, colours and second texture coordinates, which arrive in that order.
struct StoreRig : DrawRig {
  explicit StoreRig(u32 count) : DrawRig(Path::CHIP) {
    part<GlPrograms>().use(ArbProgramKind::VERTEX,
                           "MOV result.position, vertex.position; ADD result.color, vertex.color, vertex.texcoord[1];");
    // Numbering starts at 10, so a vertex's number cannot be confused with its index in the store.
    std::vector<GlVertex> vertices = numbered(count, 10);
    // The colour is copied because its number is in the first component, where numbersOf looks by
    // default.
    for (GlVertex& vertex : vertices) vertex.texCoords[1] = vertex.color;
    drawing.loadStores(vertices, attributeBits({ATTRIBUTE_POSITION, ATTRIBUTE_COLOR, TEX_COORD1}));
  }
};

TEST(AttributeStores, SpreadTheValueLastSetOverTheLaterVertices) {
  // A propagated attribute keeps its values up to index lastSet and repeats that one afterwards:
  // 10, 11, 12, 13 with lastSet 1 becomes 10, 11, 11, 11. Positions stay as they are even when
  // their bit is set. Texture generation has four bits per unit, so 0x0F concerns unit 0 and
  // leaves unit 1 to be spread, while 0x10 concerns unit 1 and prevents it.
  const struct {
    u32 propagated, lastSet, texGenEnables;
    std::vector<u32> colors, coordinates;
  } CASES[] = {
      {attributeBits({ATTRIBUTE_POSITION, ATTRIBUTE_COLOR}), 1, 0, {10, 11, 11, 11}, {10, 11, 12, 13}},
      {attributeBits({ATTRIBUTE_COLOR, TEX_COORD1}), 0, 0, {10, 10, 10, 10}, {10, 10, 10, 10}},
      {attributeBits({TEX_COORD1}), 2, 0x0F, {10, 11, 12, 13}, {10, 11, 12, 12}},
      {attributeBits({TEX_COORD1}), 2, 0x10, {10, 11, 12, 13}, {10, 11, 12, 13}},
  };
  for (const auto& c : CASES) {
    StoreRig t(4);
    std::array<Vec4, 4> material{{{1}, {2}, {3}, {4}}};
    t.gl().materialStores[9] = {reinterpret_cast<u8*>(material.data()), nullptr, sizeof(Vec4), 4};
    t.gl().propagatedAttributes = c.propagated;
    t.gl().lastSet.color = t.gl().lastSet.texCoords[1] = t.gl().lastSet.material = c.lastSet;
    t.gl().texGenEnables = c.texGenEnables;
    t.drawing.drawArrays(POINTS, 0, 4);
    const SeenDraw draw = t.takeDraws().at(0);
    EXPECT_EQ(numbersOf(draw, 0, 2), (std::vector<u32>{10, 11, 12, 13}));
    EXPECT_EQ(numbersOf(draw, 1), c.colors);
    EXPECT_EQ(numbersOf(draw, 2), c.coordinates);
    // Materials are spread in place and without a bit in the propagated mask: with lastSet 2 the
    // fourth entry takes the 3 of the third.
    EXPECT_EQ(material[3][0], static_cast<float>(c.lastSet + 1));
  }
}

TEST(AttributeStores, CarryOverWhatAnOpenPrimitiveGoesOnFrom) {
  // Of vertices 10 to 15, strips keep the last one or two, while loops, fans and polygons keep
  // their first and last. Complete triangles keep none. A start of 5 leaves a single vertex to
  // keep, and a start of 6 none at all.
  const struct {
    PrimitiveMode mode;
    u32 start;
    std::vector<u32> kept;
  } CASES[] = {
      {TRIANGLES, 0, {}},        {LINE_STRIP, 2, {15}},     {TRIANGLE_STRIP, 2, {14, 15}},
      {QUAD_STRIP, 0, {14, 15}}, {LINE_LOOP, 1, {11, 15}},  {TRIANGLE_FAN, 2, {12, 15}},
      {POLYGON, 0, {10, 15}},    {TRIANGLE_STRIP, 5, {15}}, {TRIANGLE_FAN, 6, {}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(&c - CASES);
    StoreRig t(6);
    GlContext& gl = t.gl();
    gl.propagatedAttributes = attributeBits({TEX_COORD1});  // set once, before the first vertex
    // The mode of the open primitive is stored in the same word as the flags.
    gl.flags |= GL_FLAG_PRIMITIVE_OPEN | GL_FLAG_PRIMITIVES_WAITING | static_cast<u32>(c.mode);
    gl.openPrimitiveStart = c.start;
    t.drawing.drawArrays(c.mode, c.start, 6 - c.start);
    t.takeDraws();
    const auto kept = static_cast<u32>(c.kept.size());
    // The kept vertices move to the front of the stores, so their number is also the index at
    // which the next vertex goes in.
    EXPECT_EQ(gl.batchVertexCount, kept);
    EXPECT_EQ(gl.lastSet.color, kept);
    EXPECT_TRUE(gl.flags & GL_FLAG_PRIMITIVE_CARRIED && gl.flags & GL_FLAG_PRIMITIVES_WAITING);

    gl.flags &= ~GL_FLAG_PRIMITIVE_OPEN;
    // Pretends that two more vertices have arrived, so that even a row that keeps nothing has
    // something to draw. Their contents are cut off before the comparison below.
    gl.batchVertexCount = kept + 2;
    t.drawing.drawArrays(POINTS, 0, kept + 2);
    const SeenDraw draw = t.takeDraws().at(0);
    for (std::vector<u32> numbers : {numbersOf(draw, 0, 2), numbersOf(draw, 1)}) {
      numbers.resize(kept);
      EXPECT_EQ(numbers, c.kept);
    }
    // The coordinate was set once, so its first value must reach the new batch as well, for the
    // kept vertices and the two added ones alike.
    EXPECT_EQ(numbersOf(draw, 2), std::vector<u32>(kept + 2, 10));
  }
}

TEST(AttributeStores, HaveRoomForTheCurrentValueHoweverSmallTheyAre) {
  DrawRig t(Path::CHIP);
  Vec4 current{1, 2, 3, 4};
  // With no room for a single vertex, the buffer still has to hold the sixteen bytes of the
  // current value.
  t.gl().storeCapacity = 0;
  AttributeArrayRecord& store = t.gl().attributeStores[ATTRIBUTE_EDGE_FLAG];
  // A base equal to currentValue marks a store that supplies one value for the whole draw. That
  // equality must survive the move to the chip's path, while the value itself is copied into the
  // buffer.
  store.base = store.currentValue = reinterpret_cast<u8*>(&current);
  t.procs().tryHardwareVertexPath(t.context());
  EXPECT_EQ(store.base, store.currentValue);
  EXPECT_EQ(std::memcmp(store.buffer->mapping, &current, sizeof(current)), 0);
  // Store 0 was not set up this way, so its base must point at its own buffer's mapping.
  EXPECT_EQ(t.gl().attributeStores[0].base, t.gl().attributeStores[0].buffer->mapping);
}

}  // namespace
}  // namespace testkit
