// OpenGL state goes in through the layer, and is read from what the chip draws with.

#include <bit>
#include <cstring>

#include <gmock/gmock.h>

#include "norl3d/device/context/p3467/unit_fields.h"
#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "testkit/gl_layer/test_layer.h"

namespace dev {
namespace {

using namespace testkit;
using namespace norl3d;
using testing::ElementsAre;

// Drives OpenGL state through a test layer and checks the values that reach the chip's packets,
// unit records and heaps when a triangle is drawn. A test changes the context's fields directly or
// through the layer's calls, has the library take the change up, and then calls a helper that
// draws and captures what the chip holds at that moment. Fields written directly are usually
// followed by a validate or update call naming what changed, and some tests depend on what is not
// named. A capture that comes back empty means the triangle did not reach the chip, which several
// tests expect. Most plain register checks are rows of one table, while behaviour that spans
// several draws or windows has tests of its own.
constexpr u32 STIPPLE_OFFSET = 0x79060000, STIPPLE_PATTERN = 0x79070000;

// What the chip has at a draw.
struct Drawn {
  // Looked up by opcode. The values checked here are read from index 1 onwards.
  ChipState packets;
  // Holds just the units that draw() asks for, so a test that needs another unit has to add it to
  // the list there.
  std::map<Unit, Words> units;
  HeapReader::Snapshot heaps;

  // From x0 to x1 and from y0 to y1, all included.
  std::array<u32, 4> drawingRectangle() const {
    // Each word packs y in its high half and x in its low half, word 1 for the first corner and
    // word 2 for the last. The result is reordered to x0, x1, y0, y1, so 5, 24, 460, 469 is 20
    // pixels wide and 10 high.
    const Words& words = packets.get(op::DRAWING_RECTANGLE);
    return {words[1] & 0xFFFF, words[2] & 0xFFFF, words[1] >> 16, words[2] >> 16};
  }
};

// Nothing when the triangle does not reach the chip.
std::optional<Drawn> draw(TestLayer& layer) {
  // Stays empty unless the callback runs, which is how callers tell a triangle that went to the
  // chip from one that did not.
  std::optional<Drawn> drawn;
  // The state is copied inside the callback, because it has to be what this draw uses and not what
  // later packets leave behind. Should more than one draw arrive, each replaces the one before,
  // and the last is returned.
  layer.kernel.onDraw = [&](const Packet&) {
    const HeapReader heaps = layer.kernel.heaps();
    drawn = {layer.kernel.chip, {}, heaps.snapshot()};
    for (Unit unit : {Unit::SF, Unit::PS, Unit::COLOR_CALC}) drawn->units[unit] = heaps.unitRecord(unit);
  };
  layer.drawTriangle();
  layer.finish();
  // The callback refers to locals of this function by reference, so it must be removed before they
  // go out of scope. Otherwise a later draw on the same layer would write through dangling
  // references.
  layer.kernel.onDraw = nullptr;
  return drawn;
}

// One field of one unit's record and the raw value it must hold. The helpers below fix the unit,
// which keeps the rows of the table short.
struct Expected {
  Unit unit;
  Field field;
  u32 value;
};
Expected colorCalc(Field field, u32 value) { return {Unit::COLOR_CALC, field, value}; }
Expected setup(Field field, u32 value) { return {Unit::SF, field, value}; }
Expected pixel(Field field, u32 value) { return {Unit::PS, field, value}; }
// Float fields are compared by bit pattern. An integer argument is converted to float first, so
// bits(1) is the pattern of 1.0f and not the integer 1.
u32 bits(float value) { return std::bit_cast<u32>(value); }

// The six indexes are copied over blendSource and the five words that follow it, so they rely on
// those fields lying together in this order: colour source, colour destination, alpha source,
// alpha destination, colour function, alpha function. Blending is added to the enables already
// set, where most rows of the table replace them.
void blend(GlContext& gl, std::array<u32, 6> indexes) {
  gl.enables |= ENABLE_BLEND;
  std::memcpy(&gl.blendSource, &indexes, sizeof(indexes));
}

// Each row pairs a change of the context with the fields it must lead to. Inputs are the context's
// own indexes and outputs the chip's codes, which often differ: logic operation 13 must arrive as
// 11. Fields that a row does not list are not checked.
const struct Case {
  const char* name;
  // The state groups reported as changed. A row may leave out the group its change belongs to, to
  // show that the chip then keeps the old value.
  u32 groups;
  // A plain function pointer, so the lambdas in the rows cannot capture anything.
  void (*change)(GlContext&);
  std::vector<Expected> expected;
  // Rows that leave this out get the defaults of WindowFormat. The format matters to the result:
  // with 128 colour bits the alpha reference is expected as a float, and the 16-bit window has
  // neither destination alpha nor stencil.
  WindowFormat window;
} CASES[] = {
    {"initial state",
     0,
     [](GlContext&) {},
     {colorCalc(cc::ALPHA_TEST, 0), colorCalc(cc::BLEND_ENABLE, 0), colorCalc(cc::DEPTH_TEST, 0),
      colorCalc(cc::DEPTH_WRITE, 0), colorCalc(cc::STENCIL_TEST, 0), colorCalc(cc::DITHER_ENABLE, 0),
      colorCalc(cc::LOGIC_OP_ENABLE, 0), setup(sf::CULL_MODE, 1), setup(sf::LINE_WIDTH, 2), setup(sf::POINT_WIDTH, 8),
      pixel(ps::POLYGON_STIPPLE, 0), pixel(ps::EARLY_DEPTH_TEST, 0)}},
    {"alpha test",
     GROUP_COLOR_BUFFER,
     [](GlContext& gl) {
       // A reference of 0.5 becomes 128 in the 8-bit field, as 0.5 * 255 = 127.5 is rounded up.
       gl.enables = ENABLE_ALPHA_TEST, gl.alphaFunction = CompareIndex::GREATER, gl.alphaReference = 0.5f;
     },
     {colorCalc(cc::ALPHA_TEST, 1), colorCalc(cc::ALPHA_FUNCTION, 5), colorCalc(cc::ALPHA_REFERENCE, 128)}},
    {"alpha reference of one",
     GROUP_COLOR_BUFFER,
     [](GlContext& gl) { gl.enables = ENABLE_ALPHA_TEST, gl.alphaReference = 1; },
     {colorCalc(cc::ALPHA_FUNCTION, 0), colorCalc(cc::ALPHA_REFERENCE, 255)}},
    // Over floats the float bit stays whether the test is on or not: it selects the unit's blend mode too.
    {"a window of floats, the alpha test off",
     0,
     [](GlContext&) {},
     {colorCalc(cc::ALPHA_TEST_IS_FLOAT, 1)},
     {.colorBits = 128, .depthBits = 0}},
    // Where the colour is clamped, the reference is held to [0, 1] with it; elsewhere a float compares it as it is.
    {"alpha reference above one over floats, clamped",
     GROUP_COLOR_BUFFER,
     [](GlContext& gl) { gl.enables = ENABLE_ALPHA_TEST, gl.alphaReference = 1.5f, gl.clampsVertexColor = 1; },
     {colorCalc(cc::ALPHA_TEST_IS_FLOAT, 1), colorCalc(cc::ALPHA_REFERENCE, bits(1))},
     {.colorBits = 128, .depthBits = 0}},
    {"alpha reference above one over floats, unclamped",
     GROUP_COLOR_BUFFER,
     [](GlContext& gl) { gl.enables = ENABLE_ALPHA_TEST, gl.alphaReference = 1.5f, gl.clampsVertexColor = 0; },
     {colorCalc(cc::ALPHA_REFERENCE, bits(1.5f))},
     {.colorBits = 128, .depthBits = 0}},
    {"blend",
     GROUP_COLOR_BUFFER,
     [](GlContext& gl) {
       // Colour and alpha have the same factors and the same function, so separate alpha blending
       // stays off. Index 4 becomes factor 3 and index 7 becomes 20.
       blend(gl, {4, 7, 4, 7, 2, 2});
     },
     {colorCalc(cc::BLEND_ENABLE, 1), colorCalc(cc::SEPARATE_ALPHA_BLEND, 0), colorCalc(cc::SOURCE_FACTOR, 3),
      colorCalc(cc::DEST_FACTOR, 20), colorCalc(cc::BLEND_FUNCTION, 2)}},
    {"blend with alpha factors of their own",
     GROUP_COLOR_BUFFER,
     [](GlContext& gl) {
       // The alpha factors 1 and 11 differ from the colour factors 4 and 5, which is enough to
       // turn separate alpha blending on even though both functions are 1.
       blend(gl, {4, 5, 1, 11, 1, 1});
     },
     {colorCalc(cc::SEPARATE_ALPHA_BLEND, 1), colorCalc(cc::ALPHA_SOURCE_FACTOR, 1),
      colorCalc(cc::ALPHA_DEST_FACTOR, 7), colorCalc(cc::ALPHA_BLEND_FUNCTION, 1)}},
    {"minimum of colours, sum of alphas",
     GROUP_COLOR_BUFFER,
     [](GlContext& gl) {
       // The factors are equal here and only the functions differ, yet the alpha must still be
       // separate. For the minimum both colour factors are forced to 1, while the alpha keeps its
       // own: 4 becomes 3 and 5 becomes 19.
       blend(gl, {4, 5, 4, 5, 3, 0});
     },
     {colorCalc(cc::SOURCE_FACTOR, 1), colorCalc(cc::DEST_FACTOR, 1), colorCalc(cc::BLEND_FUNCTION, 3),
      colorCalc(cc::SEPARATE_ALPHA_BLEND, 1), colorCalc(cc::ALPHA_SOURCE_FACTOR, 3),
      colorCalc(cc::ALPHA_DEST_FACTOR, 19), colorCalc(cc::ALPHA_BLEND_FUNCTION, 0)}},
    {"blend without destination alpha",
     GROUP_COLOR_BUFFER,
     [](GlContext& gl) {
       // These factors depend on destination alpha, so they must be replaced in a window without
       // one: index 6 becomes 1, and 7 becomes 17 where it would otherwise be 20.
       blend(gl, {6, 7, 10, 6, 0, 0});
     },
     {colorCalc(cc::SOURCE_FACTOR, 1), colorCalc(cc::DEST_FACTOR, 17), colorCalc(cc::ALPHA_SOURCE_FACTOR, 17),
      colorCalc(cc::ALPHA_DEST_FACTOR, 1)},
     {.colorBits = 16, .depthBits = 16}},
    {"a logic operation wins over blending",
     GROUP_COLOR_BUFFER,
     [](GlContext& gl) { gl.enables = ENABLE_BLEND | ENABLE_COLOR_LOGIC_OP, gl.logicOp = 13; },
     {colorCalc(cc::BLEND_ENABLE, 0), colorCalc(cc::LOGIC_OP_ENABLE, 1), colorCalc(cc::LOGIC_OP, 11)}},
    {"depth test",
     GROUP_DEPTH,
     [](GlContext& gl) { gl.enables = ENABLE_DEPTH_TEST, gl.depthFunction = CompareIndex::GREATER_EQUAL; },
     {colorCalc(cc::DEPTH_TEST, 1), colorCalc(cc::DEPTH_FUNCTION, 7), colorCalc(cc::DEPTH_WRITE, 1)}},
    {"depth test without writes",
     GROUP_DEPTH,
     [](GlContext& gl) { gl.enables = ENABLE_DEPTH_TEST, gl.depthMask = 0; },
     {colorCalc(cc::DEPTH_TEST, 1), colorCalc(cc::DEPTH_FUNCTION, 2), colorCalc(cc::DEPTH_WRITE, 0)}},
    {"stencil test",
     GROUP_STENCIL,
     [](GlContext& gl) {
       using enum StencilOpIndex;
       gl.enables = ENABLE_STENCIL_TEST;
       // The write mask 0x0F and the test mask 0x3C differ, as do the three operations, so a
       // mix-up between fields would show. Both faces get the same record, and the two-sided
       // switch is expected to be off.
       gl.stencil.front = gl.stencil.back = {0x0F, CompareIndex::NEVER, 3, 0x3C, ZERO, INVERT, DECREMENT_WRAP};
     },
     {colorCalc(cc::STENCIL_TEST, 1), colorCalc(cc::STENCIL_WRITE, 1), colorCalc(cc::TWO_SIDED_STENCIL, 0),
      colorCalc(cc::STENCIL_WRITE_MASK, 0x0F), colorCalc(cc::STENCIL_FUNCTION, 1), colorCalc(cc::STENCIL_REFERENCE, 3),
      colorCalc(cc::STENCIL_TEST_MASK, 0x3C), colorCalc(cc::STENCIL_FAIL_OP, 1),
      colorCalc(cc::STENCIL_DEPTH_FAIL_OP, 7), colorCalc(cc::STENCIL_DEPTH_PASS_OP, 6)}},
    {"two-sided stencil record",
     GROUP_STENCIL,
     [](GlContext& gl) {
       // Static because the context keeps only the pointer, and validation reads through it after
       // this lambda has returned.
       static constexpr u32 SELECTOR = 1u << 25;
       gl.enables = ENABLE_STENCIL_TEST;
       gl.stencilSelector = &SELECTOR;
       // With clockwise front faces the front record must still land in the front fields: the
       // expected references are 1 and 2, not swapped.
       gl.frontFace = FrontFaceIndex::CLOCKWISE;
       gl.twoSidedStencil.front.reference = 1;
       gl.twoSidedStencil.back.reference = 2;
     },
     {colorCalc(cc::TWO_SIDED_STENCIL, 1), colorCalc(cc::STENCIL_REFERENCE, 1),
      colorCalc(cc::BACK_STENCIL_REFERENCE, 2)}},
    {"stencil test without a stencil buffer",
     GROUP_STENCIL,
     [](GlContext& gl) { gl.enables = ENABLE_STENCIL_TEST; },
     {colorCalc(cc::STENCIL_TEST, 0)},
     {.colorBits = 16, .depthBits = 16}},
    {"culling",
     GROUP_POLYGON,
     [](GlContext& gl) { gl.enables = ENABLE_CULL_FACE; },
     {setup(sf::CULL_MODE, 3), setup(sf::FRONT_WINDING, 1)}},
    {"culling in a buffer that is not inverted",
     GROUP_POLYGON,
     [](GlContext& gl) {
       // Turning the buffer the other way up mirrors the triangle, so the expected winding goes
       // from 1 in the row above to 0 here. The chip's cull code is 2 for front faces and 3 in the
       // row above, which keeps the default face.
       gl.enables = ENABLE_CULL_FACE, gl.cullFace = CullFaceIndex::FRONT, gl.drawDrawable->framebuffer->yInverted = 0;
     },
     {setup(sf::CULL_MODE, 2), setup(sf::FRONT_WINDING, 0)}},
    {"the enables leave culling alone",
     GROUP_ENABLES,
     [](GlContext& gl) { gl.enables = ENABLE_CULL_FACE | ENABLE_DITHER | ENABLE_DEPTH_TEST; },
     {setup(sf::CULL_MODE, 1), colorCalc(cc::DITHER_ENABLE, 1), colorCalc(cc::DEPTH_TEST, 1)}},
    {"a group that is not named stays",
     GROUP_DEPTH,
     [](GlContext& gl) { gl.enables = ENABLE_DITHER; },
     {colorCalc(cc::DITHER_ENABLE, 0)}},
    {"aliased lines and points",
     GROUP_LINE | GROUP_POINT,
     [](GlContext& gl) { gl.aliasedLineWidth = 3, gl.lineWidth = 2.5f, gl.aliasedPointSize = 5, gl.pointSize = 4.5f; },
     {setup(sf::LINE_WIDTH, 6), setup(sf::LINE_ANTIALIAS, 0), setup(sf::POINT_WIDTH, 40)}},
    {"smooth lines and points",
     GROUP_LINE | GROUP_POINT,
     [](GlContext& gl) {
       // Smooth widths come from lineWidth and pointSize and not from the aliased fields. Lines
       // count in halves of a pixel and points in eighths: 2.5 gives 5 and 4.5 gives 36. The line
       // field tops out at 15, so the width of 9 in the next row, which would need 18, is held
       // there.
       gl.enables = ENABLE_LINE_SMOOTH | ENABLE_POINT_SMOOTH, gl.lineWidth = 2.5f, gl.pointSize = 4.5f;
     },
     {setup(sf::LINE_WIDTH, 5), setup(sf::LINE_ANTIALIAS, 1), setup(sf::POINT_WIDTH, 36)}},
    {"the widest smooth line",
     GROUP_LINE,
     [](GlContext& gl) { gl.enables = ENABLE_LINE_SMOOTH, gl.lineWidth = 9; },
     {setup(sf::LINE_WIDTH, 15)}},
};

// A kernel that writes two colours tests alpha itself, as the colour calculator cannot, and reads the reference from
// its constants, which it needs for nothing else: the constants get their room in the URB.
TEST(State, GivesAKernelThatTestsAlphaItsConstants) {
  TestLayer layer({.window = {.depthBits = 0}});
  // Two draw buffers make the kernel write two colours, which is the condition for it to test
  // alpha itself.
  const GlLayer::DrawBuffer bothBuffers[] = {{FRONT_BUFFER}, {BACK_BUFFER}};
  layer.drawBuffers(bothBuffers);
  layer.gl().enables = ENABLE_ALPHA_TEST;
  layer.gl().alphaFunction = CompareIndex::GREATER;
  layer.procs().validateState(layer.context(), GROUP_COLOR_BUFFER);
  const auto drawn = draw(layer);
  ASSERT_TRUE(drawn);
  ASSERT_TRUE(drawn->packets.has(op::URB_FENCE));
  const Words& fence = drawn->packets.get(op::URB_FENCE);
  // A fence marks where a section of the URB ends, and the constants' section starts at the fence
  // before it. The section has room only if its own fence is the greater; equal fences would mean
  // an empty one.
  constexpr Field UNUSED_FENCE{2, 19, 10}, CONSTANT_FENCE{2, 29, 20};
  EXPECT_GT(CONSTANT_FENCE.get(fence), UNUSED_FENCE.get(fence));
}

TEST(State, ReachesTheChipsUnits) {
  for (const Case& test : CASES) {
    SCOPED_TRACE(test.name);
    // A new layer for each row keeps the enables and the changes to the framebuffer of one row out
    // of the next.
    TestLayer layer({.window = test.window});
    // The change falls inside a batch, after a draw that has left its entries in the table.
    layer.drawTriangle();
    test.change(layer.gl());
    // Only the row's groups are named, so the draw after it shows both what these groups update
    // and what they leave alone.
    layer.procs().validateState(layer.context(), test.groups);
    const auto drawn = draw(layer);
    ASSERT_TRUE(drawn);
    for (const auto& [unit, field, value] : test.expected)
      EXPECT_EQ(field.get(drawn->units.at(unit)), value) << "dword " << field.dword << ", bit " << field.low;
  }
}

// A layer may tell the library of another window by the make-current alone, with no change of drawable and no state
// validated: blending follows whether the window that the context now draws into has a destination alpha.
TEST(State, BlendingFollowsTheDestinationAlphaOfTheWindowMadeCurrent) {
  TestLayer layer;
  GlWindow shallow(layer.process, {.colorBits = 16, .depthBits = 16});
  ASSERT_TRUE(shallow.open());
  // All the factors here depend on destination alpha, so the change of window shows in them. State
  // is validated once below and not again after the switches.
  blend(layer.gl(), {6, 7, 10, 6, 0, 0});
  layer.procs().validateState(layer.context(), GROUP_COLOR_BUFFER);
  const auto factors = [&] {
    const auto drawn = draw(layer);
    EXPECT_TRUE(drawn);
    // An ASSERT cannot be used in a lambda that returns a value, so a missing draw is reported by
    // the EXPECT and zeros are returned in place of reading an empty optional.
    if (!drawn) return std::array<u32, 4>{};
    const Words& unit = drawn->units.at(Unit::COLOR_CALC);
    return std::array{cc::SOURCE_FACTOR.get(unit), cc::DEST_FACTOR.get(unit), cc::ALPHA_SOURCE_FACTOR.get(unit),
                      cc::ALPHA_DEST_FACTOR.get(unit)};
  };
  // Kept as the reference for the last check: coming back to the first window must restore exactly
  // these factors.
  const std::array<u32, 4> withAlpha = factors();
  ASSERT_TRUE(layer.makeCurrentAlone(shallow));
  EXPECT_EQ(factors(), (std::array<u32, 4>{1, 17, 17, 1})) << "blending reads a destination alpha that is not there";
  ASSERT_TRUE(layer.makeCurrentAlone(layer.window));
  EXPECT_EQ(factors(), withAlpha);
}

// The same for the stencil test: the chip tests and writes no stencil in a window that has none, and does again in the
// window with stencil.
TEST(State, TheStencilTestFollowsTheStencilBufferOfTheWindowMadeCurrent) {
  TestLayer layer;
  GlWindow shallow(layer.process, {.colorBits = 16, .depthBits = 16});
  ASSERT_TRUE(shallow.open());
  layer.enable(GL_STENCIL_TEST);
  // Both switches are read, since turning off the test alone would not show that stencil writes
  // stop too.
  const auto switches = [&] {
    const auto drawn = draw(layer);
    EXPECT_TRUE(drawn);
    if (!drawn) return std::array<u32, 2>{};
    const Words& unit = drawn->units.at(Unit::COLOR_CALC);
    return std::array{cc::STENCIL_TEST.get(unit), cc::STENCIL_WRITE.get(unit)};
  };
  EXPECT_EQ(switches(), (std::array<u32, 2>{1, 1}));
  ASSERT_TRUE(layer.makeCurrentAlone(shallow));
  EXPECT_EQ(switches(), (std::array<u32, 2>{0, 0})) << "the stencil is tested in a window without one";
  ASSERT_TRUE(layer.makeCurrentAlone(layer.window));
  EXPECT_EQ(switches(), (std::array<u32, 2>{1, 1}));
}

TEST(State, SwitchedOffAgainIsWhatItWasAtFirst) {
  for (const auto family : {PlatformId::P3, PlatformId::P7}) {
    TestLayer layer({.family = family});
    layer.enable(GL_BLEND);
    // The snapshot with only blending switched on is the baseline. Each capability must change the
    // heaps when enabled and bring them back to this when disabled, so nothing left over from one
    // capability can pass unnoticed into the next.
    const auto first = draw(layer);
    for (const auto capability : {GL_ALPHA_TEST, GL_DITHER, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_COLOR_LOGIC_OP,
                                  GL_CULL_FACE, GL_LINE_SMOOTH, GL_POLYGON_STIPPLE, GL_POLYGON_OFFSET_FILL}) {
      layer.enable(capability);
      EXPECT_NE(draw(layer)->heaps, first->heaps) << std::hex << capability;
      layer.disable(capability);
      EXPECT_EQ(draw(layer)->heaps, first->heaps) << std::hex << capability;
    }
  }
}

// Smooth points take the sizes of smooth points; sprites, like aliased points, whole pixels.
TEST(State, PointsTakeTheSizeAndRangeOfTheirKind) {
  // The expected size and range for each mix of enables. With the sprite bit set the aliased
  // values win, even when smooth points are enabled too.
  const struct {
    u32 enables;
    float size, minimum, maximum;
  } CASES[] = {
      {0, 5, 3, 64},
      {ENABLE_POINT_SMOOTH, 4.5f, 2, 10.5f},
      {ENABLE_POINT_SMOOTH | ENABLE_POINT_SPRITE, 5, 3, 64},
      {ENABLE_POINT_SPRITE, 5, 3, 64},
  };
  for (const auto& test : CASES) {
    SCOPED_TRACE(&test - CASES);
    TestLayer layer;
    GlContext& gl = layer.gl();
    gl.enables = test.enables;
    gl.pointSize = 4.5f;
    gl.aliasedPointSize = 5;
    gl.minAliasedPointSize = 3;
    gl.maxAliasedPointSize = 64;
    // The first two values are the limits for smooth points. The requested range of 1 to 200 set
    // below is wider than both kinds of limits, so it is cut to 2 to 10.5 here or to 3 to 64 for
    // aliased points.
    gl.smoothPointSize = {2, 10.5f, 0.5f};
    gl.pointSizeMin = 1;
    gl.pointSizeMax = 200;
    layer.procs().validateState(layer.context(), GROUP_POINT);

    // A reference into the current shadow, so the checks after the second validation see the new
    // values without fetching it again.
    const auto& shadow = layer.context().renderContext().currentShadow();
    EXPECT_EQ(shadow.api.pointSize, test.size);
    EXPECT_EQ((std::array{shadow.pointSizeMin, shadow.pointSizeMax}), (std::array{test.minimum, test.maximum}));

    // A requested range inside the limits stays as it is.
    gl.pointSizeMin = 4;
    gl.pointSizeMax = 6;
    layer.procs().validateState(layer.context(), GROUP_POINT);
    EXPECT_EQ((std::array{shadow.pointSizeMin, shadow.pointSizeMax}), (std::array{4.0f, 6.0f}));
  }
}

TEST(State, PolygonOffsetAndStippleAndBlendColor) {
  TestLayer layer({.window = {.height = 100}});
  GlContext& gl = layer.gl();
  gl.polygonOffsetFactor = 2;
  gl.polygonOffsetUnits = 3;
  gl.procs.updatePolygonOffset(layer.context());
  layer.enable(GL_POLYGON_OFFSET_FILL);
  // Only the first row of the pattern is changed. OpenGL counts rows from the bottom and the chip
  // gets them from the top, so this row must come out as the last word, with its first byte in the
  // highest bits, and the first word stays all ones.
  std::memcpy(gl.polygonStipple, "\x12\x34\x56\x78", 4);
  gl.enables |= ENABLE_POLYGON_STIPPLE | ENABLE_BLEND;
  gl.blendColor[2] = 0.25f;
  layer.validate();

  const Drawn drawn = *draw(layer);
  const Words& unit = drawn.units.at(Unit::PS);
  EXPECT_THAT((std::array{ps::DEPTH_BIAS_ENABLE.get(unit), ps::DEPTH_BIAS_SCALE.get(unit),
                          ps::DEPTH_BIAS_CONSTANT.get(unit), ps::POLYGON_STIPPLE.get(unit)}),
              ElementsAre(1, bits(2), bits(3), 1));
  // The pattern repeats every 32 rows and starts at the bottom of the window. Height 100 is 4 past
  // a multiple of 32, so the offset is 32 - 4 = 28.
  EXPECT_EQ(drawn.packets.get(STIPPLE_OFFSET)[1], 28u);
  EXPECT_EQ(drawn.packets.get(STIPPLE_PATTERN)[1], ~0u);
  EXPECT_EQ(drawn.packets.get(STIPPLE_PATTERN)[32], 0x12345678u);
  EXPECT_EQ(drawn.packets.get(op::CONSTANT_COLOR)[3], bits(0.25f));
}

TEST(State, TheDrawBufferIsTheRenderTargetAndCarriesTheColorMask) {
  TestLayer layer({.window = {.doubleBuffered = true}});
  GlContext& gl = layer.gl();
  // Validates and draws on each call, so a change made to the context between two calls is picked
  // up. The depth buffer is checked each time because it must stay the same whichever colour
  // buffer is drawn to.
  const auto target = [&] {
    layer.validate(GROUP_COLOR_BUFFER);
    const Drawn drawn = *draw(layer);
    EXPECT_EQ(drawn.packets.get(op::DEPTH_BUFFER)[2], layer.window.buffer(DEPTH_BUFFER).deviceAddress);
    const Words& surface = drawn.heaps.at("ps surface 1");
    return std::pair{surface[1], surface[0] >> 14 & 0xF};  // the masked channels are alpha, red, green and blue
  };
  EXPECT_EQ(target(), std::pair(layer.window.buffer(BACK_BUFFER).deviceAddress, 0u));
  gl.drawBuffers[0] = FRONT_BUFFER;
  // Red and alpha are masked off. Alpha is the highest of the four bits and red the next, which
  // gives 1100 in binary, or 0xC.
  gl.colorMask[0] = gl.colorMask[3] = 0;
  EXPECT_EQ(target(), std::pair(layer.window.buffer(FRONT_BUFFER).deviceAddress, 0xCu));
}

TEST(Scissor, GoesToTheDrawingRectangleClippedToTheBuffer) {
  // Rectangles are x0, x1, y0, y1 with both ends included, in a buffer of 700 by 480. In an
  // inverted buffer rows 10 to 19 become 479 - 19 = 460 to 479 - 10 = 469. The box with sizes of
  // 0x7FFFFFFF would overflow 32 bits if its end were computed as x + width, and must still be
  // clipped to 699. An empty result means no draw at all, but an empty box has no effect while the
  // test is off.
  const struct {
    bool isOn;
    Box box;
    bool isInverted;
    std::optional<std::array<u32, 4>> rectangle;
  } CASES[] = {
      {true, {5, 10, 20, 10}, true, {{5, 24, 460, 469}}},
      {true, {5, 10, 20, 10}, false, {{5, 24, 10, 19}}},
      {true, {-5, -5, 1000, 15}, true, {{0, 699, 470, 479}}},
      {true, {600, 0, 0x7FFFFFFF, 0x7FFFFFFF}, true, {{600, 699, 0, 479}}},
      {true, {800, 0, 10, 10}, true, std::nullopt},
      {true, {5, 5, 0, 10}, true, std::nullopt},
      {false, {5, 5, 0, 10}, true, {{0, 699, 0, 479}}},
      {false, {5, 10, 20, 10}, true, {{0, 699, 0, 479}}},
  };
  // One layer serves all rows, which works because each row sets the orientation, the box and the
  // switch anew.
  TestLayer layer({.window = {700, 480}});
  for (const auto& test : CASES) {
    layer.window.framebuffer.yInverted = test.isInverted;
    layer.gl().scissor = test.box;
    layer.enable(GL_SCISSOR_TEST, test.isOn);
    const auto drawn = draw(layer);
    EXPECT_EQ(drawn ? std::optional(drawn->drawingRectangle()) : std::nullopt, test.rectangle) << &test - CASES;
  }
}

TEST(Drawable, ItsOriginMovesTheDrawingAndTheDitherAndACoveredOrInvalidOneIsLeftToTheLayer) {
  TestLayer layer({.window = {.depthBits = 0}});
  Drawable& drawable = layer.window.drawable;
  drawable.offsetX = drawable.wantedOffsetX = 1;
  drawable.offsetY = drawable.wantedOffsetY = 3;
  layer.procs().updateWindowOrigin(layer.context());
  layer.enable(GL_DITHER);
  layer.validate();
  const Drawn drawn = *draw(layer);
  // The origin is packed with y in the high half and x in the low half, so x = 1 and y = 3 give
  // 0x00030001.
  EXPECT_EQ(drawn.packets.get(op::DRAWING_RECTANGLE)[3], 0x00030001u);
  EXPECT_EQ(cc::DITHER_OFFSET_X.get(drawn.units.at(Unit::COLOR_CALC)), 2u);
  EXPECT_EQ(cc::DITHER_OFFSET_Y.get(drawn.units.at(Unit::COLOR_CALC)), 0u);

  // Changes the shared drawable and keeps the change for later calls, so the result depends on the
  // order of the calls.
  const auto drawsOnChip = [&](u32 visibleRects, i32 left) {
    drawable.visibleRectCount = visibleRects;
    drawable.windowRect.x0 = left;
    layer.procs().updateDrawableState(layer.context());
    return draw(layer).has_value();
  };
  // The elements of a braced list are evaluated from left to right, so the calls run as written.
  // Two visible rectangles, or a left edge of -1, keep the triangle off the chip, and the calls
  // after them show that drawing on the chip resumes.
  EXPECT_THAT((std::array{drawsOnChip(2, 0), drawsOnChip(1, 0), drawsOnChip(1, -1), drawsOnChip(1, 0)}),
              ElementsAre(false, true, false, true));

  layer.window.framebuffer.attachmentMask = 3;
  drawable.validate(drawable);
  layer.procs().drawableChanged(layer.context());
  EXPECT_FALSE(draw(layer));
  // Two draws in the list above and the one after the drawable changed did not reach the chip: 2 +
  // 1 = 3. The draws that did are not counted.
  EXPECT_EQ(layer.softwareDraws, 3u);
}

// The pattern starts at the window's lower left corner, wherever the window lies in its buffers, and follows it when
// it moves between draws.
TEST(Drawable, ItsOriginMovesThePolygonStipple) {
  TestLayer layer({.window = {.height = 100, .depthBits = 0}});
  layer.enable(GL_POLYGON_STIPPLE);
  layer.validate();
  EXPECT_EQ(draw(layer)->packets.get(STIPPLE_OFFSET)[1], 28u);
  Drawable& drawable = layer.window.drawable;
  drawable.offsetX = drawable.wantedOffsetX = 1;
  drawable.offsetY = drawable.wantedOffsetY = 3;
  layer.procs().updateWindowOrigin(layer.context());
  // Both offsets are taken modulo 32, with x in bits 8 and up. Moving right by 1 gives 32 - 1 =
  // 31, and moving down by 3 takes the earlier 28 to 25. Only the origin update runs between the
  // two draws, so it alone must cause the new offset to be sent.
  EXPECT_EQ(draw(layer)->packets.get(STIPPLE_OFFSET)[1], 31u << 8 | 25u);
}

}  // namespace
}  // namespace dev
