/*
 * Checks what validation derives from the bound state: vertex fetch, clipping, attribute routing,
 * targets, surfaces and samplers. Most tests are tables whose rows arrange a P8Rig and name the
 * exact words expected. Packets are read either through `validated`, which ignores the status and
 * emits everything again, or through the rig's draws, which also need a state that can be drawn.
 * Surface and sampler words are instead read from the view or description that keeps them.
 */
#include "tests/p8_state/p8_rig.h"

namespace norl3d {
namespace {

using enum DeclarationKind;
using enum SurfaceFormat;
using Arrange = std::function<void(P8Rig&)>;

// For the packets that validation completes before it looks for kernels, whatever becomes of those.
Words validated(P8Rig& rig, u32 opcode) {
  (void)rig.c.validateAndEmit();
  // A full emission, so the packet is there even if it has not changed since the last one. An
  // opcode that was not sent gives no words, which callers that index the result must rule out.
  const std::vector<testkit::Packet> packets = rig.emit(true).all(opcode);
  return packets.empty() ? Words{} : packets[0].words;
}

// ---- Vertex input.

TEST(VertexElementsP8, FollowTheProgramOrElseBuildTheVertexRecord) {
  // The top four digits choose the source of each component: 1 is fetched, 2 is zero and 3 is one.
  // DEFAULT is therefore (0, 0, 0, 1), and an RG32_FLOAT element has 0x1123: two fetched, then 0
  // and 1.
  constexpr u32 FETCHED = 0x11110000, DEFAULT = 0x22230000;
  const struct {
    const char* name;
    Arrange setup;
    // The whole packet: a header and two dwords per element. Without a vertex program the first
    // element is a row of zeros, 0x2222, ahead of the position.
    Words elements;
    FeatureWords features{};
  } CASES[] = {
      {"header and position come first",
       [](P8Rig& rig) {
         // The highest stream and offset that are accepted: 16 << 26 and 2047 = 0x7FF appear in
         // 0x428507FF. One more of either is refused in ValidationP8.
         rig.c.setVertexElement(0, {TEXCOORD, 0, RG32_FLOAT, 16, 2047, true});
         // The position sits in slot 2 but must come out ahead of slots 0 and 1.
         rig.setElement(2, POSITION);
       },
       {0x78090007, 0x02000000, 0x22220000, 0x02000020, FETCHED, 0x428507FF, 0x11230000, 0x02000010, FETCHED}},
      {"the edge flag comes last",
       [](P8Rig& rig) { rig.setElement(1, EDGE_FLAG); },
       {0x78090007, 0x02000000, 0x22220000, 0x02000000, FETCHED, 0x02000020, FETCHED, 0x02008010, 0x10000000}},
      {"a switched-off edge flag is not fetched",
       [](P8Rig& rig) {
         rig.c.setVertexElement(1, {EDGE_FLAG, 0, RGBA32_FLOAT, 0, 0, false});
       },
       {0x78090005, 0x02000000, 0x22220000, 0x02000000, FETCHED, 0x02000020, FETCHED}},
      {"an element that was the edge flag's is ordinary again",
       [](P8Rig& rig) {
         rig.setElement(2, EDGE_FLAG);
         // The draw in between makes validation treat slot 2 as the edge flag first, so the change
         // back has something to undo.
         EXPECT_OK(rig.draw());
         rig.setElement(2, TEXCOORD);
       },
       {0x78090007, 0x02000000, 0x22220000, 0x02000000, FETCHED, 0x02000010, FETCHED, 0x02000020, FETCHED}},
      {"generated inputs, and those without a description",
       [](P8Rig& rig) {
         // With a program, its inputs decide the elements and the row of zeros is gone. Vertex and
         // instance numbers are generated, and inputs 5 and 20, which have no element, get
         // DEFAULT.
         rig.c.bindVertexShader(
             rig.vertexShader({{0, POSITION}, {1, VERTEX_ID}, {3, INSTANCE_ID}, {5, COLOR}, {20, GENERIC}}));
       },
       {0x78090009, 0x02000000, FETCHED, 0x02D70000, 0x52220000, 0x02D70000, 0x62220000, 0x02000000, DEFAULT,
        0x02000000, DEFAULT}},
      {"a chip that wants two",
       [](P8Rig& rig) {
         // One input makes one element; the feature asks for a second, so DEFAULT is added behind
         // it.
         rig.c.bindVertexShader(rig.vertexShader({{0, POSITION}}));
       },
       {0x78090003, 0x02000000, FETCHED, 0x02000000, DEFAULT},
       {Feature::TWO_VERTEX_ELEMENTS_MINIMUM}},
      {"no inputs",
       [](P8Rig& rig) { rig.c.bindVertexShader(rig.vertexShader({})); },
       {0x78090001, 0x02000000, DEFAULT}},
  };
  for (const auto& test : CASES) {
    P8Rig rig(test.features);
    test.setup(rig);
    EXPECT_EQ(validated(rig, op::VERTEX_ELEMENTS), test.elements) << test.name;
  }
}

TEST(VertexBuffersP8, DescribeAViewOrAStreamAndAreSentOnlyWhenTheyDiffer) {
  P8Rig rig;
  RefPtr<ResourceView> view;
  const RefPtr<Resource> buffer = P8Rig::buffer(0x8000, 0x400);
  // The view starts out with no elements, so the first draw describes an empty buffer: the 0x2000
  // is set and both addresses are the start, 0x8000 + 0x40 + 8.
  ASSERT_OK(createTypedBufferView(24, 0x40, 0, buffer.get(), view));
  const Handle handle = rig.c.createView(view.get());
  rig.c.bindVertexBufferView(handle, 5);
  rig.c.setVertexStreamOffset(5, 8);
  EXPECT_EQ(rig.drawn(op::VERTEX_BUFFERS, 5), (Words{0x14002018, 0x8048, 0x8048, 0}));

  // Ten elements of 24 bytes are 240 bytes, counted from the shifted start: 0x8048 + 240 - 1 =
  // 0x8137.
  view->retarget(buffer.get(), {0x40, 10, 24});
  rig.c.bindVertexBufferView(handle, 5);
  rig.c.setVertexBufferStepMode(5, StepMode::PER_INSTANCE);
  rig.c.setVertexBufferStepRate(5, 3);
  // Stream 0 ends with the stride it had, so the packet below holds one entry, that of stream 5.
  rig.c.setVertexStreamStride(0, 32), rig.c.setVertexStreamStride(0, 64);
  ASSERT_OK(rig.c.validateAndEmit());
  EXPECT_EQ(rig.emit(false).all(op::VERTEX_BUFFERS).at(0).words, (Words{0x78080003, 0x14100018, 0x8048, 0x8137, 3}));

  // Once the view is gone, its slot is sent as an empty entry with nothing but the index 5 << 26.
  rig.c.destroyView(handle);
  EXPECT_EQ(rig.drawn(op::VERTEX_BUFFERS, 5), (Words{0x14000000, 0, 0, 0}));
}

TEST(VertexBuffersP8, EndAtTheLastByteOfTheirBufferWhateverTheOffset) {
  // The rig's stream holds 0x1000 bytes from 0x40000000, 64 to a vertex.
  const struct {
    // The end address stays at 0x40000FFF while the start moves. At 0x1000, the size of the
    // buffer, no byte is left: the 0x2000 is set and the start serves as the end too.
    u32 offset;
    Words entry;
  } CASES[] = {
      {0, {0x40, 0x40000000, 0x40000FFF, 0}},        {0x100, {0x40, 0x40000100, 0x40000FFF, 0}},
      {0xFFF, {0x40, 0x40000FFF, 0x40000FFF, 0}},    {0x1000, {0x2040, 0x40001000, 0x40001000, 0}},
      {0x2000, {0x2040, 0x40002000, 0x40002000, 0}},
  };
  for (const auto& test : CASES) {
    P8Rig rig;
    rig.c.setVertexStreamOffset(0, test.offset);
    EXPECT_EQ(rig.drawn(op::VERTEX_BUFFERS, 0), test.entry) << test.offset;
  }
}

TEST(IndexBufferP8, MustHoldWholeIndices) {
  const struct {
    SurfaceFormat format;
    // Offset and size must both fit the index size. A 16-bit index cannot start at offset 1, 6
    // bytes are no whole number of 32-bit indices, and an offset equal to the size leaves nothing
    // to read.
    u32 offset;
    u32 bytes;
    // First and last byte address follow the header: 7 bytes at 0x8000 read from offset 3 are
    // 0x8003 to 0x8006.
    Words packet;  // none when the draw is refused
  } CASES[] = {
      {R8_UINT, 3, 7, {0x780A0401, 0x8003, 0x8006}},
      {R16_UINT, 2, 8, {0x780A0501, 0x8002, 0x8007}},
      {R32_UINT, 4, 8, {0x780A0601, 0x8004, 0x8007}},
      {R16_UINT, 1, 8, {}},
      {R32_UINT, 0, 6, {}},
      {R8_UINT, 8, 8, {}},
      {R32_FLOAT, 0, 8, {}},
  };
  P8Rig rig;
  rig.c.setIndexCutEnable(true);
  for (const auto& test : CASES) {
    rig.c.setIndexStream(P8Rig::buffer(0x8000, test.bytes).get());
    rig.c.setIndexFormat(test.format);
    rig.c.setIndexStreamOffset(test.offset);
    const Status status = rig.draw();
    // The rig is shared by the rows, so a refused row must not keep a later one from drawing; the
    // first good rows run before the bad ones.
    EXPECT_EQ(status, test.packet.empty() ? STATUS_INVALID : STATUS_OK) << &test - CASES;
    EXPECT_EQ(status.ok() ? rig.chip.get(op::INDEX_BUFFER) : Words{}, test.packet) << &test - CASES;
  }
}

TEST(UrbP8, GivesFetchedVerticesARowForEveryEightElements) {
  P8Rig rig;
  // Slots 0 to 6 and the leading row of zeros make eight elements, which is still one row. Slot 7
  // makes nine and so a second row, stored less one as 0x10000.
  for (u32 slot = 3; slot < 7; ++slot) rig.setElement(slot, GENERIC);
  EXPECT_EQ(rig.drawn(op::URB_P8), (Words{0x78050001, 252, 4}));
  rig.setElement(7, GENERIC);
  EXPECT_EQ(rig.drawn(op::URB_P8), (Words{0x78050001, 0x10000 | 252, 4}));
}

TEST(ValidationP8, RefusesWhatTheChipCannotBeToldAndRecovers) {
  // Each fault spoils one thing in a state that otherwise draws: no position, a compressed vertex
  // format, stream 17, offset 2048, stride 2049, an unknown topology, a colour format for depth, a
  // bad chroma key mode, or too many attributes.
  const Arrange FAULTS[] = {
      [](P8Rig& rig) { rig.setElement(0, GENERIC); },
      [](P8Rig& rig) {
        rig.c.setVertexElement(1, {COLOR, 0, RGBA_DXT1, 0, 0, true});
      },
      [](P8Rig& rig) {
        rig.c.setVertexElement(1, {COLOR, 0, R32_FLOAT, 17, 0, true});
      },
      [](P8Rig& rig) {
        rig.c.setVertexElement(1, {COLOR, 0, R32_FLOAT, 0, 2048, true});
      },
      [](P8Rig& rig) { rig.c.setVertexStreamStride(0, 2049); },
      [](P8Rig& rig) { rig.c.setPrimitiveTopology(Topology{22}); },
      [](P8Rig& rig) { rig.c.bindDepthStencil(rig.surface(BGRA8_UNORM)); },
      [](P8Rig& rig) {
        rig.c.bindSampler(rig.sampler({.chromaKeyEnable = true, .chromaKeyMode = ChromaKeyMode{3}}),
                          ShaderStage::FRAGMENT, 0);
        // The sampler is bad only in its key mode, so the program must mark it as used for
        // validation to look at it.
        rig.c.bindPixelShader(rig.pixelShader({}, [](TokenProgram& program, auto&) { program.markSamplerUsed(0); }));
      },
      [](P8Rig& rig) {
        P8Rig::Registers inputs;
        // Sixteen texture coordinates would still fit; the value that fog reads is the 17th
        // attribute.
        for (u32 index = 0; index < 16; ++index) inputs.push_back({index, TEXCOORD});
        rig.c.bindPixelShader(rig.pixelShader(inputs));
        rig.c.setFogEnable(true);
      },
  };
  P8Rig rig;
  ASSERT_OK(rig.draw());
  const Snapshot sound = rig.heaps().snapshot();
  for (const Arrange& fault : FAULTS) {
    // The fault is made in a new shadow copied from the default one, which therefore stays sound
    // and can be copied back to recover.
    rig.c.selectStateShadow(rig.c.createStateShadow());
    rig.c.copyStateShadow(DEFAULT_STATE_SHADOW);
    fault(rig);
    EXPECT_EQ(rig.draw(), STATUS_INVALID) << &fault - FAULTS;
    rig.c.copyStateShadow(DEFAULT_STATE_SHADOW);
    ASSERT_OK(rig.draw());
    // Comparing the heap records shows that nothing of the refused state is left in what the chip
    // draws with afterwards.
    EXPECT_EQ(rig.heaps().snapshot(), sound);
  }
}

// ---- Clipping and attribute setup.

TEST(ClipStateP8, TurnsTheClipperOnOnlyWhereItHasWork) {
  // The enable bit and the values of a three-bit mode field from bit 13; the mask 0x8000E000 below
  // picks out exactly these.
  constexpr u32 ENABLE = 0x80000000, REJECT = 3 << 13, ACCEPT = 4 << 13;
  const struct {
    // `pixels` is arranged through the stencil test, which gives a draw something to do without a
    // pixel program. In these rows a program needs pixels to turn the clipper on and does not do
    // so for rectangles, while the XY test turns it on by itself.
    bool pixels, program, xyTest, guardBand, screenSpace;
    Topology topology;
    u32 expected;
  } CASES[] = {
      {true, true, false, true, false, Topology::QUAD_LIST, ENABLE},
      {true, false, false, true, false, Topology::TRIANGLE_LIST, 0},
      {false, true, false, true, false, Topology::TRIANGLE_LIST, 0},
      {false, false, true, false, false, Topology::RECTANGLE_LIST, ENABLE},
      {true, true, false, true, false, Topology::RECTANGLE_LIST, 0},
      {true, false, true, false, false, Topology::RECTANGLE_LIST, ENABLE | REJECT},
      {true, false, true, false, true, Topology::RECTANGLE_LIST, ENABLE | ACCEPT},
      {true, true, false, true, true, Topology::LINE_LOOP, ENABLE | ACCEPT},
      {true, false, false, false, true, Topology::POINT_LIST, 0},
  };
  P8Rig rig;
  const Handle program = rig.vertexShader();
  for (const auto& test : CASES) {
    // Nothing is reset between rows, so every input of the table has to be set again here, false
    // ones included.
    rig.c.setStencilTestEnable(test.pixels);
    rig.c.bindVertexShader(test.program ? program : NO_HANDLE);
    rig.c.setViewportXyClipEnable(test.xyTest);
    rig.c.setGuardBandEnable(test.guardBand);
    rig.c.setVertexPositionSpace(test.screenSpace ? PositionSpace::SCREEN : PositionSpace::NORMALIZED);
    rig.c.setPrimitiveTopology(test.topology);
    EXPECT_EQ(validated(rig, op::CLIP_P8)[2] & 0x8000E000, test.expected) << &test - CASES;
  }
}

TEST(ClipStateP8, NumbersClipAndCullDistancesTogetherAndReadsAttributesFromBehindThem) {
  P8Rig rig;
  rig.c.bindVertexShader(rig.vertexShader(P8Rig::attributes(), [](TokenProgram& program, auto&) {
    program.declareOutput(3, CLIP_DISTANCE, 0, MASK_XY);
    program.declareOutput(3, CULL_DISTANCE, 0, MASK_W);
    program.declareOutput(4, CLIP_DISTANCE, 1, MASK_X);
  }));
  const Words clip = validated(rig, op::CLIP_P8);
  // The distances are numbered through both kinds: the two of the first clip output are 0 and 1,
  // the cull distance is 2 and the last clip distance 3. The masks are then 0b0100 for cull and
  // 0b1011 for clip.
  EXPECT_EQ(clip[1] & 0xFF, 0b0100u);
  EXPECT_EQ(clip[2] >> 16 & 0xFF, 0b1011u);
  // Setup reads with a length of 3 from an offset of 2, so that the distances are passed over.
  EXPECT_EQ(validated(rig, op::SF_P8)[1], 3 << 11 | 2 << 4);
}

TEST(ClipStateP8, TheClipViewportFollowsAllThatItIsMadeOf) {
  P8Rig rig;
  const auto clipViewport = [&] {
    EXPECT_OK(rig.draw());
    return rig.heaps().viewport(Unit::CLIP);
  };
  rig.c.setGuardBandRectangle({-100, 300, -50, 150});
  // 32768 is out of range, so this call is ignored and the rectangle before it stays, as the last
  // check confirms.
  rig.c.setGuardBandRectangle({0, 32768, 0, 1});
  EXPECT_EQ(clipViewport(), floatWords({-1, 1, -1, 1}));
  rig.c.setGuardBandEnable(true);
  rig.c.setScissorRectangle(0, {0, 200, 7, 7});
  // In x the scissor has its centre at 100 and a half width of 100, so -100 and 300 become -2 and
  // 2. In y it is empty, and dividing by its half height is impossible, so the range falls back to
  // -1 and 1.
  EXPECT_EQ(clipViewport(), floatWords({-2, 2, -1, 1}));
  rig.c.setScissorRectangle(0, {0, 200, 0, 50});
  // Now the centre in y is 25 and the half height 25: (-50 - 25) / 25 = -3 and (150 - 25) / 25 =
  // 5.
  EXPECT_EQ(clipViewport(), floatWords({-2, 2, -3, 5}));
  rig.c.setVertexPositionSpace(PositionSpace::SCREEN);
  // Positions in screen space are already in pixels, so the rectangle is used as it was given.
  EXPECT_EQ(clipViewport(), floatWords({-100, 300, -50, 150}));
}

TEST(AttributeSetupP8, RoutesEachPixelInputToItsVertexAttributeOrAConstant) {
  // Routes that take a constant instead of a vertex attribute. The attribute's own number stays in
  // the low bits, so a black attribute 1 is 0xF201.
  constexpr u32 ZEROS = 0xF000, BLACK = 0xF200, WHITE = 0xF400;
  const auto withProgram = [](P8Rig& rig) {
    // Registers 0, 1, 4 and 6 become outputs 0 to 3. A route names the output and not the
    // register, so register 6 is routed as 3.
    rig.c.bindVertexShader(rig.vertexShader({{0, POSITION}, {1, COLOR}, {4, TEXCOORD, 9}, {6, TEXCOORD, 2}}));
  };
  const struct {
    const char* name;
    P8Rig::Registers inputs;
    Arrange setup;
    // One route for each pixel input except the position, in order. Inputs are matched by
    // register: with the program above, register 5 has no output and turns black, while register 6
    // finds output 3.
    Words routes;
    Words masks{0, 0, 0, 0};  // sprite, flat and the two of the wrap modes
  } CASES[] = {
      {"fetched attributes count from behind the position", {{0, POSITION}, {1, COLOR}, {2, TEXCOORD}}, {}, {0, 1}},
      {"a program's outputs include the position",
       {{1, COLOR}, {5, TEXCOORD}, {6, TEXCOORD}},
       withProgram,
       {1, BLACK | 1, 3}},
      {"missing colours",
       {{5, COLOR}, {6, SECONDARY_COLOR}},
       [](P8Rig& rig) {
         rig.c.setStateColorB({}), rig.c.setStateColorB({0, 0, 0, 0.5f});
       },
       {WHITE, ZEROS | 1}},
      {"a forced colour",
       {{1, COLOR}, {2, SECONDARY_COLOR}},
       [](P8Rig& rig) {
         // The forced colour replaces the primary one although the vertex supplies it; the
         // secondary colour keeps its normal route.
         rig.c.setStateFlagC(true), rig.c.setStateColorA({0, 0, 0, 1});
       },
       {BLACK, 1}},
      {"the attribute map",
       {{1, COLOR}, {2, TEXCOORD}},
       [&](P8Rig& rig) { withProgram(rig), rig.c.setVertexStateFlag(true), rig.c.setVertexAttributeMapping(2, 6); },
       {1, 3}},
      {"coordinate sets",
       {{2, TEXCOORD, 12}, {3, TEXCOORD, 2}, {4, TEXCOORD, 3}},
       [&](P8Rig& rig) { withProgram(rig), rig.c.setStateFlagE(true), rig.c.setTextureUnitCoordSet(12, 9); },
       {2, 3, BLACK | 2}},
      {"the value that fog reads follows the inputs",
       {{1, COLOR}},
       [](P8Rig& rig) {
         // SECONDARY_COLOR is no pixel input here. It is added as a second attribute because fog
         // reads it, and the flat bit 0b10 belongs to it.
         rig.c.bindVertexShader(rig.vertexShader({{0, POSITION}, {1, COLOR}, {2, TEXCOORD}, {3, SECONDARY_COLOR}}));
         rig.c.setFogEnable(true), rig.c.setAuxShadeMode(InterpolationMode::FLAT);
       },
       {1, 3},
       {0, 0b10, 0, 0}},
      {"shade modes",
       {{1, COLOR}, {2, TEXCOORD}, {3, FOG_FACTOR}, {4, GENERIC, 0, InterpolationMode::FLAT}},
       [](P8Rig& rig) { rig.c.setShadeMode(InterpolationMode::FLAT); },
       {0, 1, BLACK | 2, BLACK | 3},
       {0, 0b1001, 0, 0}},
      {"the position takes no sprite bit and no wrap mode",
       {{0, POSITION}, {1, COLOR}, {2, TEXCOORD, 11}},
       [](P8Rig& rig) {
         // Attribute bits count without the position, so the texture coordinate in register 2 is
         // attribute 1. Its sprite bit is 0b10, and its wrap bits 0b101 sit in the second group of
         // four, giving 0x50.
         rig.c.setPrimitiveTopology(Topology::POINT_LIST);
         rig.c.setPointSpriteCoordReplace(11, true), rig.c.setTexCoordWrapMode(11, true, false, true);
       },
       {0, 1},
       {0b10, 0, 0x50, 0}},
      {"only points are sprites", {{2, TEXCOORD}}, [](P8Rig& rig) { rig.c.setPointSpriteCoordReplace(0, true); }, {1}},
      {"and the corners of a face drawn as points",
       {{2, TEXCOORD}},
       [](P8Rig& rig) { rig.c.setPointSpriteCoordReplace(0, true), rig.c.setBackFillMode(FillMode::POINTS); },
       {1},
       {1, 0, 0, 0}},
      {"a line has no face",
       {{2, TEXCOORD}},
       [](P8Rig& rig) {
         rig.c.setPrimitiveTopology(Topology::LINE_STRIP);
         // Front faces are to be drawn as points, but a line strip has none, so the sprite mask
         // stays 0.
         rig.c.setPointSpriteCoordReplace(0, true), rig.c.setFrontFillMode(FillMode::POINTS);
       },
       {1}},
  };
  for (const auto& test : CASES) {
    SCOPED_TRACE(test.name);
    P8Rig rig;
    rig.c.bindPixelShader(rig.pixelShader(test.inputs));
    if (test.setup) test.setup(rig);
    const Words sf = validated(rig, op::SF_P8);
    // The count sits above a bit that must be set as well, so two routes read as 2 << 1 | 1 = 5.
    // The pixel unit must be told the same count.
    EXPECT_EQ(sf[1] >> 21, test.routes.size() << 1 | 1);
    EXPECT_EQ(validated(rig, op::PS_P8)[6] >> 20, test.routes.size());
    for (u32 attribute = 0; attribute < 16; ++attribute) {
      // Two routes share a dword, the odd one in the upper half: attribute 3 is in the top of
      // dword 9. Attributes beyond the count are routed to themselves.
      EXPECT_EQ(sf[8 + attribute / 2] >> attribute % 2 * 16 & 0xFFFF,
                attribute < test.routes.size() ? test.routes[attribute] : attribute)
          << "attribute " << attribute;
    }
    EXPECT_EQ(Words(sf.begin() + 16, sf.end()), test.masks);
  }
}

// Setup routes 16 attributes: the inputs but the position, and the value that fog reads, must all be among them, or the
// draw is refused.
TEST(AttributeSetupP8, RoutesEveryAttributeOrRefusesTheDraw) {
  constexpr u32 SECONDARY_COLOR_SLOT = 3;
  for (const bool fog : {false, true}) {
    for (const bool withPosition : {false, true}) {
      for (const u32 attributes : {16, 17}) {
        // Fog takes one of the places, so with it 16 attributes leave room for 15 inputs. `fog`
        // counts as 0 or 1 here.
        const u32 inputCount = attributes - fog;
        SCOPED_TRACE(testing::Message() << inputCount << " inputs, " << (withPosition ? "and" : "no") << " position, "
                                        << (fog ? "and" : "no") << " fog");
        P8Rig rig;
        P8Rig::Registers inputs;
        if (withPosition) inputs.push_back({0, POSITION});
        for (u32 index = 1; index <= inputCount; ++index) inputs.push_back({index, TEXCOORD});
        rig.c.bindVertexShader(rig.vertexShader({{0, POSITION}, {1, COLOR}, {2, TEXCOORD}, {3, SECONDARY_COLOR}}));
        rig.c.bindPixelShader(rig.pixelShader(inputs));
        rig.c.setFogEnable(fog);
        if (attributes > 16) {
          EXPECT_EQ(rig.draw(), STATUS_INVALID);
          // Nothing more can be read from a refused draw.
          continue;
        }
        EXPECT_OK(rig.draw());
        const Words sf = validated(rig, op::SF_P8);
        EXPECT_EQ(sf[1] >> 21, 16u << 1 | 1);
        if (fog) {
          // The fog value takes the last place, attribute 15, in the upper half of dword 15.
          EXPECT_EQ(sf[8 + 15 / 2] >> 16, SECONDARY_COLOR_SLOT);
        }
      }
    }
  }
}

TEST(AttributeSetupP8, OnlyPointsTakeTheirWidthFromTheVertex) {
  P8Rig rig;
  // Bit 11 of this dword is set when the width comes from the context's state and clear when the
  // vertex supplies it.
  const auto fromState = [&] { return validated(rig, op::SF_P8)[4] >> 11 & 1; };
  rig.c.bindPixelShader(rig.pixelShader());
  rig.setElement(3, POINT_SIZE);
  EXPECT_TRUE(fromState());
  // The corners of a face drawn as points are points; a line has no face.
  rig.c.setFrontFillMode(FillMode::POINTS);
  EXPECT_FALSE(fromState());
  rig.c.setFrontFillMode(FillMode::LINES), rig.c.setBackFillMode(FillMode::POINTS);
  EXPECT_FALSE(fromState());
  rig.c.setPrimitiveTopology(Topology::LINE_LIST);
  EXPECT_TRUE(fromState());
  rig.c.setPrimitiveTopology(Topology::POINT_LIST);
  EXPECT_FALSE(fromState());
  // Once a program is bound its outputs decide. This one has no point size, so the element in slot
  // 3 no longer counts.
  rig.c.bindVertexShader(rig.vertexShader());
  EXPECT_TRUE(fromState());
  rig.c.bindVertexShader(rig.vertexShader({{0, POSITION}, {5, POINT_SIZE}}));
  EXPECT_FALSE(fromState());
  // Points that only test and write depths are as wide, and the bit follows them without a pixel program too.
  rig.c.bindPixelShader(NO_HANDLE);
  rig.c.setDepthTestEnable(true);
  EXPECT_FALSE(fromState());
  rig.c.setPrimitiveTopology(Topology::LINE_LIST);
  EXPECT_TRUE(fromState());
}

// ---- Targets, surfaces and samplers.

TEST(DepthBufferP8, DescribesTheBoundView) {
  // Sizes are stored less one: 63 << 6, 31 << 19 and mip 2 << 2 add up to 0x00F80FC8. The four
  // slices from 1 to 4 are stored as 3 << 21 = 0x00600000.
  constexpr SurfaceRange RANGE{.width = 64, .height = 32, .firstMip = 2, .lastMip = 2, .firstSlice = 1, .lastSlice = 4};
  const struct {
    ResourceKind kind;
    SurfaceFormat format;
    SurfaceLayout layout;
    Words words;  // dwords 1, 3 and 4
  } CASES[] = {
      {ResourceKind::TEXTURE,
       DEPTH24_X8,
       {.pitch = 256, .tiling = Tiling::TILED_Y},
       {0x2C0800FF, 0x00F80FC8, 0x00600000}},
      {ResourceKind::TEXTURE,
       DEPTH24_X8,
       {.pitch = 256, .tiling = Tiling::TILED_X},
       {0x280800FF, 0x00F80FC8, 0x00600000}},
      // The packet has no place for the mip layout, and none for a sample mode inside the pitch.
      {ResourceKind::TEXTURE, R16_UNORM, {.pitch = 128, .textureFlag = 1}, {0x2414007F, 0x00F80FC8, 0x00600000}},
      {ResourceKind::SURFACE, R32_FLOAT, {.pitch = 256}, {0x040400FF, 0x00000FC8, 0x00600000}},
      {ResourceKind::CUBE_TEXTURE, X32_STENCIL8_X24, {.pitch = 512}, {0x640001FF, 0x00F80FC8, 0}},
  };
  P8Rig rig;
  for (const auto& test : CASES) {
    rig.c.bindDepthStencil(rig.surface(test.format, test.layout, RANGE, test.kind));
    // Offsets are rounded down to multiples of eight: 23 becomes 16, and -1 becomes -8, which is
    // 0xFFF8 in its half of 0x0010FFF8.
    rig.c.setDepthCoordinateOffset(23, -1);
    EXPECT_EQ(rig.drawn(op::DEPTH_BUFFER),
              (Words{0x79050005, test.words[0], P8Rig::SURFACE, test.words[1], test.words[2], 0x0010FFF8, 0}));
  }
  rig.c.bindDepthStencil(NO_HANDLE);
  // With nothing bound, the packet is the same as the one that a fresh shadow sends.
  EXPECT_EQ(rig.drawn(op::DEPTH_BUFFER), (Words{0x79050005, 0xE4000000, 0, 0, 0, 0, 0}));
}

TEST(MultisampleP8, FollowsTheFirstWrittenTargetOrElseTheDepthBuffer) {
  P8Rig rig;
  rig.c.bindDepthStencil(rig.surface(DEPTH24_X8, {.pitch = 256, .sampleCount = 4}));
  rig.c.bindRenderTarget(rig.surface(BGRA8_UNORM), 0);
  rig.c.bindRenderTarget(rig.surface(BGRA8_UNORM, {.pitch = 256, .sampleCount = 4, .sampleLayout = 1}), 3);
  // The depth buffer decides here: target 0 has a single sample, and target 3 has the other sample
  // layout, which gives different positions below.
  EXPECT_EQ(rig.drawn(op::MULTISAMPLE_P8), (Words{0x790D0001, 4, 0xAE2AE662}));
  EXPECT_EQ(rig.chip.get(op::PS_P8)[6] & 1, 1u);

  rig.c.bindPixelShader(rig.pixelShader({}, {}, 3));
  // A pixel program that writes target 3 hands the choice to that target. The default program,
  // bound next, writes target 0 and brings back a single sample.
  EXPECT_EQ(validated(rig, op::MULTISAMPLE_P8), (Words{0x790D0001, 4, 0x88888888}));
  rig.c.bindPixelShader(rig.pixelShader());
  EXPECT_EQ(validated(rig, op::MULTISAMPLE_P8)[1], 0u);
}

// An absent record compares as an empty list, so a table can expect that there is none.
Words wordsOf(const auto& kept) { return kept ? Words(kept->begin(), kept->end()) : Words{}; }

TEST(SurfaceStateP8, IsKeptWithTheViewForShadersAndForRendering) {
  constexpr u32 AT = P8Rig::SURFACE;
  const struct {
    ResourceKind kind;
    SurfaceFormat format;
    SurfaceLayout layout;
    SurfaceRange range;
    // For shaders. In the first row, slices 700 to 1300 are more than the fields hold: the count
    // of 601 is capped at 512, stored as 511, and the first slice at 511. Mips 1 to 3 are stored
    // as a start of 1 and a count less one of 2.
    Words sampled;
    // For rendering, where the mip field names the one level that is drawn into: 1 in the first
    // row, hence 0x00F80FC4 in place of 0x00F80FC8. The compressed formats have no such record.
    Words rendered;
  } CASES[] = {
      {ResourceKind::TEXTURE,
       BGRX8_UNORM,
       {.pitch = 256, .tiling = Tiling::TILED_X, .sampleCount = 4},
       {.width = 64,
        .height = 32,
        .firstMip = 1,
        .lastMip = 3,
        .firstSlice = 700,
        .lastSlice = 1300,
        .xOffset = 1,
        .yOffset = 2},
       {0x23A40000, AT, 0x00F80FC8, 0x3FE007FA, 0x13FE0021, 0x02200000},
       {0x23000000, AT, 0x00F80FC4, 0x3FE007FA, 0x03FFFF21, 0x02200000}},
      {ResourceKind::TEXTURE,
       RGBA_DXT1,
       {.pitch = 16},
       {.width = 4, .height = 4},
       {0x26180000, AT, 0x001800C0, 0x79, 0, 0},
       {}},
      {ResourceKind::CUBE_TEXTURE,
       RGBA32_FLOAT,
       {.pitch = 32},
       {.width = 2, .height = 2, .firstSlice = 1, .lastSlice = 3},
       {0x6000023F, AT, 0x00080040, 0x004000F9, 0x00020000, 0},
       {0x60000200, AT, 0x00080040, 0x004000F9, 0x00020000, 0}},  // a face is drawn into at its size
      {ResourceKind::CUBE_TEXTURE,
       RGBA_DXT1,
       {.pitch = 32},
       {.width = 2, .height = 2, .faceMask = 0x1F},
       {0x6618003E, AT, 0x00080040, 0xF9, 0, 0},
       {}},
  };
  P8Rig rig;
  for (const auto& test : CASES) {
    const ResourceView& view = *rig.c.findView(rig.surface(test.format, test.layout, test.range, test.kind));
    EXPECT_EQ(wordsOf(view.hwState), test.sampled) << &test - CASES;
    EXPECT_EQ(wordsOf(view.hwStateAlt), test.rendered) << &test - CASES;
  }
}

TEST(SurfaceStateP8, FollowsAViewThatIsMovedToOtherData) {
  P8Rig rig;
  RefPtr<ResourceView> view;
  // A view of no buffer still gets a record, the null surface, so there is something to bind.
  ASSERT_OK(createConstantBufferView(0, 0, nullptr, view));
  const Handle handle = rig.c.createView(view.get());
  EXPECT_EQ(wordsOf(view->hwState), (Words{0xE0000000, 0, 0, 1, 0, 0}));
  view->retarget(P8Rig::buffer(0x8000, 0x1000).get(), {0x40, 130});
  // The bind is what brings the record up to date after the retarget. 130 entries of 16 bytes are
  // stored as 129 = 0x81, split into 1 in the width field and 1 above its seven bits, which gives
  // 0x00080040.
  ASSERT_TRUE(rig.c.bindConstantBuffer(handle, ShaderStage::VERTEX, 0));
  EXPECT_EQ(wordsOf(view->hwState), (Words{0x80000000, 0x8040, 0x00080040, 0x79, 0, 0}));
}

TEST(SamplerStateP8, IsKeptWithTheDescriptionAndFollowsIt) {
  const struct {
    SamplerParams params;
    // Levels are kept in 64ths. A bias of -1 is -64, masked to 11 bits and shifted by 3: 0x3E00. A
    // bias of 16 is capped at 1023 / 64, while 20 is dropped and leaves 0. In the last row the
    // limits 1 and 13 are 64 << 22 and 832 << 12.
    Words words;
  } CASES[] = {
      {{.lodBias = -1}, {0x90003E00, 0x200, 0, 0}},
      {{.lodBias = 16}, {0x90001FF8, 0x200, 0, 0}},
      {{.minLod = -1, .maxLod = 14, .baseLevel = 14, .lodBias = 20, .maxAnisotropy = 17}, {0x90000000, 0x200, 0, 0}},
      {{.addressU = AddressMode::CLAMP_TO_BORDER,
        .addressW = AddressMode::MIRROR,
        .magFilter = TextureFilter::ANISOTROPIC,
        .mipFilter = MipFilter::LINEAR,
        .minLod = 1,
        .maxLod = 13,
        .baseLevel = 2,
        .maxAnisotropy = 16,
        .compareFunction = CompareFunction::LESS},
       {0x90B40004, 0x10340301, 0, 0x003D4000}},
  };
  P8Rig rig;
  const Handle handle = rig.sampler({});
  // A reference to the description behind the handle, so the parameters can change without
  // creating another sampler.
  SamplerDesc& sampler = *rig.c.findSampler(handle);
  for (const auto& test : CASES) {
    sampler.setParams(test.params);
    // Binding again makes the kept words follow the new parameters, so the comparison has to come
    // after it.
    ASSERT_TRUE(rig.c.bindSampler(handle, ShaderStage::FRAGMENT, 0));
    EXPECT_EQ(wordsOf(sampler.hwSampler), test.words) << &test - CASES;
  }
}

}  // namespace
}  // namespace norl3d
