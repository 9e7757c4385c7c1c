/*
 * Drives a whole P8 context and compares what reaches a simulated chip, first setter by setter and
 * then batch by batch. A table pairs calls with the exact dwords that may differ after the next
 * draw; the setter test walks it entry by entry, and the last test picks from it at random.
 * chipView flattens a chip's heap records and packets into one map of named word lists, and
 * changesBetween turns two such maps into a set that can be compared and printed. A setter shows
 * in that view after a draw, so its test draws once for a baseline and again after the change.
 */
#include <cmath>

#include "norl3d/device/context/p8/unit_writer_p8.h"
#include "testkit/support/seeds.h"
#include "tests/p8_state/p8_rig.h"

namespace norl3d {
namespace {

using C = RenderContextP8;

// A packet by the upper half of its opcode and its index, or a record in a heap by its name.
std::string nameOf(u32 opcodeAndIndex) {
  char name[16];
  // Index 0 drops the suffix: 0x79040002 becomes "7904.2" and 0x79040000 plain "7904". The longest
  // result, four digits, a point and five decimals, takes 11 bytes with its terminator.
  std::snprintf(name, sizeof name, opcodeAndIndex & 0xFFFF ? "%04X.%u" : "%04X", opcodeAndIndex >> 16,
                opcodeAndIndex & 0xFFFF);
  return name;
}

// All that the chip draws with, but for where in the heaps it lies.
Snapshot chipView(const testkit::ChipState& chip, P8Rig& rig) {
  Snapshot view = testkit::HeapReader(chip, rig.host.reader()).snapshot();
  for (const auto& [key, words] : chip.packets()) {
    // Packets from VIEWPORT_POINTERS_P8 through PS_P8 are skipped. Even an unchanged draw sends
    // new pointers, so keeping those would report a change where the data behind them is the same.
    // Opcodes on either side of the range, such as 680B and 7818, stay in the view.
    if (key < op::VIEWPORT_POINTERS_P8 || key > op::PS_P8) view[nameOf(key)] = words;
  }
  return view;
}

// One dword that differs, with its whole value after the change and not just the bits that
// flipped. The defaulted comparison orders by record, dword and value, which std::set needs, and
// also supplies the equality that EXPECT_EQ uses on two sets.
struct Change {
  std::string record;
  u32 dword;
  u32 value;
  auto operator<=>(const Change&) const = default;
};

// GoogleTest finds this by argument lookup and uses it when sets differ, giving for example sf[2]
// = 0x381. The stream returns to decimal so that the next dword number is not printed in hex.
void PrintTo(const Change& change, std::ostream* out) {
  *out << change.record << '[' << change.dword << "] = 0x" << std::hex << change.value << std::dec;
}

// Walks the later snapshot and looks up the same place in the earlier one. Both must hold the same
// records at the same lengths: at() throws, and so fails the test, when a record or dword turns up
// that the first snapshot lacked.
std::set<Change> changesBetween(const Snapshot& before, const Snapshot& after) {
  std::set<Change> changes;
  for (const auto& [name, words] : after) {
    for (u32 dword = 0; dword < words.size(); ++dword) {
      if (words[dword] != before.at(name).at(dword)) changes.insert({name, dword, words[dword]});
    }
  }
  return changes;
}

// For setters that have no target index: the same dword must change to the same value in all eight
// blend records, "blend 0" to "blend 7".
std::set<Change> inEveryTarget(u32 dword, u32 value) {
  std::set<Change> changes;
  for (u32 target = 0; target < 8; ++target) changes.insert({"blend " + std::to_string(target), dword, value});
  return changes;
}

template <typename Description>
DescribedState<Description>* stateObject(const Description& description) {
  // The raw pointer goes straight into one of the context's create calls; nothing in these tests
  // deletes it.
  return new DescribedState<Description>(description);
}

struct SetterCase {
  // A plain function pointer, so the lambdas in the table cannot capture. Whatever they need has
  // to be built inside them.
  void (*set)(C&);
  std::set<Change> changes;  // none for arguments that are to be ignored
};

// Expected values are whole dwords, defaults included. Dword 2 of "sf" is 1 by default, so the
// depth bias enable, which sets 0x380, gives 0x381, and a bit set by NORMALIZED gives 3. Sizes are
// kept in eighths: 255.875 * 8 = 2047 = 0x7FF, the largest that the 11 bits of the point size
// hold. A line stipple repeat of 3 also stores its inverse in 8192ths, 8192 / 3 = 2730 = 0xAAA, in
// the upper half.
const SetterCase SETTER_CASES[] = {
    // Rasterisation.
    {[](C& c) { c.setPointSpriteCoordOrigin(40, SpriteOrigin::LOWER_LEFT); }, {{"sf", 1, 0x00100810}}},
    {[](C& c) { c.setFrontFaceWinding(Winding{2}); }, {{"sf", 2, 0}}},
    {[](C& c) { c.setFrontFillMode(FillMode::LINES), c.setBackFillMode(FillMode::POINTS); }, {{"sf", 2, 0x31}}},
    {[](C& c) { c.setDepthBiasEnable(true); }, {{"sf", 2, 0x381}}},
    {[](C& c) { c.setVertexPositionSpace(PositionSpace::NORMALIZED); }, {{"sf", 2, 3}}},
    {[](C& c) { c.setVertexPositionSpace(PositionSpace::SCREEN); }, {{"clip", 2, 0x226}}},
    {[](C& c) { c.setCullMode(CullMode::BACK), c.setLineAntialiasEnable(true); }, {{"sf", 3, 0xE0000000}}},
    {[](C& c) { c.setLineWidth(1.0f), c.setScissorEnable(true); }, {{"sf", 3, 0x22000800}}},
    {[](C& c) { c.setLineEndCapAaRegionWidth(AaRegionWidth::ONE_PIXEL); }, {{"sf", 3, 0x20010000}, {"ps", 5, 0x18002}}},
    {[](C& c) { c.setSetupMode(true); }, {{"sf", 3, 0x20000300}, {"ps", 6, 6}}},
    {[](C& c) { c.setLineLastPixelEnable(true), c.setPointSize(255.875f); }, {{"sf", 4, 0xCC001FFF}}},
    {[](C& c) { c.setDepthBiasConstant(1), c.setDepthBiasScale(2), c.setDepthBiasClamp(-2); },
     {{"sf", 5, 0x3F800000}, {"sf", 6, 0x40000000}, {"sf", 7, 0xC0000000}}},
    {[](C& c) { c.setPointSizeMin(1), c.setPointSizeMax(4); }, {{"clip", 3, 0x00100820}}},
    {[](C& c) { c.setEarlyDepthTestEnable(true), c.setLineStippleEnable(true); }, {{"ps", 5, 0x68802}}},
    {[](C& c) { c.setLineAaRegionWidth(AaRegionWidth::ONE_PIXEL), c.setPolygonStippleEnable(true); },
     {{"ps", 5, 0x26002}}},
    {[](C& c) { c.setLineStipplePattern(0xF0F0), c.setLineStippleRepeat(3); },
     {{"7908", 1, 0xF0F0}, {"7908", 2, 0x0AAA0003}}},
    {[](C& c) { c.setPolygonStippleOffset(31, 2); }, {{"7906", 1, 0x1F02}}},
    {[](C& c) {
       std::array<u32, 256> entries{};
       // Dword 0 of a packet is its header, so entry 31 lands in dword 32 and entry 255 in dword
       // 256. The stipple takes just the first 32 entries and therefore does not see the 7.
       entries[31] = 5, entries[255] = 7;
       c.setPolygonStipplePattern(std::span(entries).first<32>()), c.loadPaletteEntries(entries);
     },
     {{"7907", 32, 5}, {"7902", 32, 5}, {"7902", 256, 7}}},
    {[](C& c) { c.setSampleMask(0xFA), c.setSamplerFilterParameters(7, 2); }, {{"7818", 1, 0xA}, {"7911", 1, 0x3A}}},
    {[](C& c) {
       // The second colour packs with alpha on top: 1, 1, 0.5 and 0 become FF, FF, 7F and 00, so
       // 0.5 * 255 = 127.5 is cut to 127. The first colour, with its 1.5, is expected to change
       // nothing.
       c.setChromaKey(2, {1.5f, 0, 0, 0}, {1, 0.5f, 0, 1});
     },
     {{"7904.2", 3, 0xFFFF7F00}}},

    // Rectangles.
    {[](C& c) {
       // Rectangles are given as left, right, top, bottom but packed by corner, x in the lower
       // half and y in the upper. Here 1 and 3 make 0x00030001, and 8192 and 4 make 0x00042000.
       // The origin's -1 is kept as 0xFFFF in its own half.
       c.setDrawingRectangle({1, 8192, 3, 4}), c.setDrawingOrigin(-1, 2);
     },
     {{"7900", 1, 0x00030001}, {"7900", 2, 0x00042000}, {"7900", 3, 0x0002FFFF}}},
    {[](C& c) {
       c.setScissorRectangle(0, {1, 2, 3, 4});
     },
     {{"scissor", 0, 0x00030001}, {"scissor", 1, 0x00040002}}},
    {[](C& c) {
       // Depth limits are stored as float bits: 0.5 is 0x3F000000 and 1 is 0x3F800000.
       c.setDepthRange(0, {0.5f, 1});
     },
     {{"cc viewport", 0, 0x3F000000}, {"cc viewport", 1, 0x3F800000}}},
    {[](C& c) {
       // The rectangle becomes scales and centres: half the width is 2, half the height 4 with its
       // sign turned, and half the depth span 1. The centres are x = -2 + 2 = 0, y = 0 + 4 = 4 and
       // z = 0; the two zeros equal what was there, so dwords 3 and 5 are not listed.
       c.setViewport(0, {-2, 0, 4, 8, {-1, 1}});
     },
     {{"sf viewport", 0, 0x40000000},
      {"sf viewport", 1, 0xC0800000},
      {"sf viewport", 2, 0x3F800000},
      {"sf viewport", 4, 0x40800000}}},
    // A target of the lowest row first turns the viewport set before it.
    {[](C& c) {
       c.setViewport(0, {-2, 0, 4, 8, {-1, 1}});
       // The row order comes after the viewport on purpose: the y scale has to be worked out
       // again, from -4 to +4, without a new viewport call.
       c.setTargetRowOrder(RowOrder::LOWEST_FIRST);
     },
     {{"sf viewport", 0, 0x40000000},
      {"sf viewport", 1, 0x40800000},
      {"sf viewport", 2, 0x3F800000},
      {"sf viewport", 4, 0x40800000}}},

    // Blending.
    {[](C& c) { c.setBlendEnable(5, true); }, {{"blend 5", 0, 0x80108021}}},
    {[](C& c) {
       // Colour and alpha have fields of their own in dword 0. These calls move the lower, colour
       // half and leave the 0x00108000 of the alpha half as it is.
       c.setBlendFunction(BlendFunction::MAXIMUM);
       c.setBlendSourceFactor(BlendFactor::SOURCE_ALPHA), c.setBlendDestFactor(BlendFactor::ZERO);
     },
     inEveryTarget(0, 0x0010A071)},
    {[](C& c) {
       // The reverse of the case above: the colour factors, 0x21, stay. A destination factor of
       // UNKNOWN leaves its field at zero.
       c.setSeparateAlphaBlendEnable(true), c.setBlendAlphaFunction(BlendFunction::SUBTRACT);
       c.setBlendAlphaSourceFactor(BlendFactor::DEST_COLOR), c.setBlendAlphaDestFactor(BlendFactor::UNKNOWN);
     },
     inEveryTarget(0, 0x44500021)},
    {[](C& c) {
       // The stored bits switch channels off, not on. Without red, target 7 gets 0x04000000;
       // without blue and alpha, target 1 gets 0x01000000 + 0x08000000.
       c.setColorWriteMask(7, {false, true, true, true}), c.setColorWriteMask(1, {true, true, false, false});
     },
     {{"blend 7", 1, 0x04000000}, {"blend 1", 1, 0x09000000}}},
    {[](C& c) {
       // Three fields share dword 1: the clamp range gives the 8, and the logic operation with its
       // enable gives 0x00580000.
       c.setLogicOpEnable(true), c.setLogicOp(LogicOp::XOR), c.setColorClampRange(ColorClampRange::TARGET_FORMAT);
     },
     inEveryTarget(1, 0x00580008)},
    {[](C& c) { c.setDitherEnable(true), c.setDitherOffset(1, 2); }, inEveryTarget(1, 0x1600)},
    {[](C& c) { c.setAlphaToOneEnable(true); }, inEveryTarget(1, 0x40000000)},
    {[](C& c) { c.setAlphaTestEnable(true), c.setAlphaFunction(CompareFunction::GREATER), c.setAlphaReference(0.5f); },
     {{"blend 0", 1, 0x1A000}, {"ps", 5, 0x428002}, {"cc", 1, 128}}},
    // Without a target of floats the reference is a byte, rounded. The colour is held to [0, 1], and the reference with
    // it; where it is held to the target's range, one above 1 stays above every alpha.
    {[](C& c) { c.setAlphaReference(1.5f); }, {{"cc", 1, 255}}},
    {[](C& c) { c.setColorClampRange(ColorClampRange::TARGET_FORMAT), c.setAlphaReference(1.5f); },
     [] {
       // 1.5 * 255 = 382.5 rounds to 383, which a byte could not hold. The clamp range itself adds
       // the 8 in each target's dword 1, so both effects are expected together.
       std::set<Change> changes = inEveryTarget(1, 8);
       changes.insert({"cc", 1, 383});
       return changes;
     }()},
    {[](C& c) {
       // The four components fill dwords 2 to 5 of "cc" as floats. The 2 arrives unclamped as
       // 0x40000000, and the two zeros equal the default.
       c.setBlendColor({0, 1, 0, 2});
     },
     {{"cc", 3, 0x3F800000}, {"cc", 5, 0x40000000}}},

    // Depth and stencil.
    {[](C& c) { c.setDepthTestEnable(true), c.setDepthWriteEnable(true), c.setDepthFunction(CompareFunction::LESS); },
     {{"depth stencil", 2, 0x94000000}}},
    {[](C& c) {
       // The functions and operations share one dword, 0x94E40000, where the 4 is the write
       // enable. Test mask, write mask and reference are bytes: 0x11 and 0x22 fill the top half of
       // dword 1, and 0x33 the top byte of "cc".
       c.setStencilTestEnable(true), c.setStencilWriteEnable(true), c.setStencilFunction(CompareFunction::NEVER);
       c.setStencilFailOp(StencilOp{2}), c.setStencilDepthFailOp(StencilOp{3}), c.setStencilDepthPassOp(StencilOp{4});
       c.setStencilTestMask(0x11), c.setStencilWriteMask(0x22), c.setStencilReference(0x33);
     },
     {{"depth stencil", 0, 0x94E40000}, {"depth stencil", 1, 0x11220000}, {"cc", 0, 0x33000000}}},
    {[](C& c) {
       // The back face has the same layout 16 bits lower. The same operations give 0x94E0 rather
       // than 0x94E4, since the stencil write enable is not set here.
       c.setTwoSidedStencilEnable(true), c.setBackStencilFunction(CompareFunction::NEVER);
       c.setBackStencilFailOp(StencilOp{2}), c.setBackStencilDepthFailOp(StencilOp{3});
       c.setBackStencilDepthPassOp(StencilOp{4});
       c.setBackStencilTestMask(0x11), c.setBackStencilWriteMask(0x22), c.setBackStencilReference(0x33);
     },
     {{"depth stencil", 0, 0x94E0}, {"depth stencil", 1, 0x1122}, {"cc", 0, 0x00330000}}},

    // A bound object takes the place of the setters' values, and keeps the defaults for its own bad ones.
    {[](C& c) {
       BlendDescription description;
       description.targets[3] = {
           .blendEnable = true, .sourceFactor = BlendFactor{20}, .ditherOffsetX = 4, .ditherOffsetY = 1};
       // Set before the object is bound, and expected to leave no trace: neither target 0 nor the
       // alpha test appears among the changes.
       c.setBlendEnable(0, true), c.setAlphaTestEnable(true);
       c.bindBlendState(c.createBlendState(stateObject(description)));
     },
     {{"blend 3", 0, 0x80108021}}},
    {[](C& c) {
       // The depth test switched on here is overridden by the object, which does not enable it. A
       // test mask of 300 does not fit in a byte, so that byte stays 0 while the valid write mask
       // of 1 is taken.
       c.setDepthTestEnable(true);
       c.bindDepthStencilState(c.createDepthStencilState(stateObject(
           DepthStencilDescription{.front = {.testMask = 300, .writeMask = 1}, .depthFunction = CompareFunction{8}})));
     },
     {{"depth stencil", 1, 0x00010000}, {"depth stencil", 2, 0x08000000}}},
    {[](C& c) {
       c.bindRasterizerState(c.createRasterizerState(stateObject(RasterizerDescription{.backFillMode = FillMode::LINES,
                                                                                       .depthBiasClamp = 1,
                                                                                       .viewportZClipEnable = true,
                                                                                       .multisampleEnable = true})));
     },
     {{"sf", 2, 9}, {"sf", 3, 0x20000100}, {"sf", 7, 0x3F800000}, {"ps", 6, 2}, {"clip", 2, 0x08000026}}},

    // The gate alone switches the counters.
    {[](C& c) { c.setStatisticsEnable(true); },
     {{"680B", 0, 0x680B0001},
      {"vs", 5, 0x400},
      {"gs", 5, 0x600},
      {"clip", 1, 0x400},
      {"sf", 2, 0x401},
      {"ps", 4, 0x80000000}}},
    {[](C& c) {
       // With a mask, the gate reaches just the named units. Of the 0x600 that "gs" gets without
       // one, 0x200 belongs to the geometry output.
       c.setStatisticsEnable(true),
           c.setStatisticsUnitMask({StatisticsUnit::GEOMETRY_OUTPUT, StatisticsUnit::COLOR_CALC});
     },
     {{"gs", 5, 0x200}, {"ps", 4, 0x80000000}}},

    // The fields of the units that validation leaves alone.
    {[](C& c) {
       // Writes the geometry unit's fields directly. Thread counts are stored less one: 32 becomes
       // 31 << 25 = 0x3E000000. The first URB read, offset 2 and length 3, gives 2 << 4 | 3 << 11
       // = 0x1820, and the later one of length 0 is ignored. Neither kernel start is expected to
       // show, so dword 1 is not listed.
       UnitWriterP8 unit(c, ShaderStage::GEOMETRY);
       unit.setSingleProgramFlow(true), unit.setSamplerCount(5), unit.setBindingTableEntryCount(40);
       unit.setScratchBase(0x800), unit.setScratchSize(8192), unit.setUrbRead(2, 3), unit.setDispatchStartRegister(17);
       unit.setMaxThreads(32), unit.setKernelStart(0x41), unit.setKernelStart(0x40, 1), unit.setUrbRead(1, 0);
     },
     {{"gs", 2, 0x90400000}, {"gs", 3, 0x803}, {"gs", 4, 0x1821}, {"gs", 5, 0x3E000000}}},
    {[](C& c) {
       UnitWriterP8 unit(c, ShaderStage::VERTEX);
       // 60 threads are stored as 59 << 25 = 0x76000000, and the 61 after it is ignored; the extra
       // 2 marks the switched-off cache. In the same way the pointer 0x130 stays when 8 is offered
       // after it.
       unit.setMaxThreads(60), unit.setMaxThreads(61), unit.setVertexCacheEnable(false);
       c.setStatePointer(p8::pointer::SYSTEM_INSTRUCTION, 0x130), c.setStatePointer(p8::pointer::SYSTEM_INSTRUCTION, 8);
     },
     {{"vs", 5, 0x76000002}, {"6102", 1, 0x130}}},

    {[](C& c) {
       // Arguments that must leave the chip's view unchanged, many of them one step beyond the
       // last good value: a point size of 256 would need 2048 eighths, a stipple pattern of
       // 0x10000 a 17th bit, and blend target 8 a ninth record. The palette here is one entry
       // short. Valid calls for viewport and scissor 1 must not disturb slot 0 either.
       c.setPointSize(256), c.setPointSize(NAN), c.setLineWidth(8), c.setLineWidth(NAN), c.setCullMode(CullMode{4});
       c.setFrontFillMode(FillMode{5}), c.setFrontFaceWinding(Winding{4}), c.setVertexPositionSpace(PositionSpace{2});
       c.setLineStipplePattern(0x10000), c.setLineStippleRepeat(0), c.setLineStippleRepeat(257);
       c.setPolygonStippleOffset(1, 32), c.setSamplerFilterParameters(1, 8), c.setChromaKey(4, {}, {1, 1, 1, 1});
       c.setDrawingRectangle({0, 8193, 0, 1}), c.setDrawingOrigin(1, 8192), c.setScissorRectangle(0, {0, 1, 0, 8193});
       c.setScissorRectangle(1, {1, 2, 3, 4}), c.setViewport(1, {1, 1, 1, 1}), c.setDepthRange(16, {1, 1});
       c.setBlendEnable(8, true), c.setBlendSourceFactor(BlendFactor{20}), c.setLogicOp(LogicOp{17});
       c.setDitherOffset(1, 4), c.setDepthFunction(CompareFunction{9}), c.setStencilFailOp(StencilOp{9});
       c.setStencilReference(257), c.setBackStencilWriteMask(257), c.setLineAaRegionWidth(AaRegionWidth{5});
       c.loadPaletteEntries(filledArray<255>(1u));
     },
     {}},
};

TEST(SettersP8, ChangeTheirOwnFieldsAndNoOthers) {
  for (const SetterCase& test : SETTER_CASES) {
    // A new rig for each case keeps the effects of one entry out of the next. The loop variable
    // has to be a reference, because its address gives the case number in the message.
    P8Rig rig;
    // The baseline is taken after a full draw, so what validation fills in by itself is already
    // there and does not count as a change.
    ASSERT_OK(rig.draw());
    const Snapshot before = chipView(rig.chip, rig);
    test.set(rig.c);
    ASSERT_OK(rig.draw());
    EXPECT_EQ(changesBetween(before, chipView(rig.chip, rig)), test.changes) << "case " << &test - SETTER_CASES;
  }
}

TEST(SettersP8, ADestroyedStateObjectRefusesTheDraw) {
  P8Rig rig;
  const Handle blend = rig.c.createBlendState(stateObject(BlendDescription{}));
  const Handle depth = rig.c.createDepthStencilState(stateObject(DepthStencilDescription{}));
  const Handle raster = rig.c.createRasterizerState(stateObject(RasterizerDescription{}));
  ASSERT_TRUE(rig.c.bindBlendState(blend) && rig.c.bindDepthStencilState(depth) && rig.c.bindRasterizerState(raster));
  rig.c.destroyBlendState(blend);
  // Destroying an object does not unbind it: the draw is refused until the handle is replaced,
  // here by NO_HANDLE.
  EXPECT_EQ(rig.draw(), STATUS_INVALID);
  rig.c.bindBlendState(NO_HANDLE);
  rig.c.destroyRasterizerState(raster);
  // A bind of a dead handle reports failure. The draw after it succeeds, so no dead rasterizer
  // binding is left behind.
  EXPECT_FALSE(rig.c.bindRasterizerState(raster));
  EXPECT_OK(rig.draw());
  rig.c.destroyDepthStencilState(depth);
  EXPECT_EQ(rig.draw(), STATUS_INVALID);
}

TEST(EmissionP8, AFreshShadowSendsEveryPacketInOrder) {
  // Each entry is the beginning of a packet, compared only as far as it goes. The low byte of
  // these headers is the packet's length less two: 0x61010008 is followed by nine more dwords. The
  // order matters as much as the contents.
  const std::vector<Words> EXPECTED = {{0x7A000003},
                                       {0x69040000},
                                       {0x61010008},
                                       {0x61020000},
                                       {0x79100000},
                                       {0x790A0001},
                                       {0x79040002},
                                       {0x79040002, 0x40000000},
                                       {0x79040002, 0x80000000},
                                       {0x79040002, 0xC0000000},
                                       {0x79050005, 0xE4000000},
                                       {0x79000002, 0, 0x1FFF1FFF},
                                       {0x790B0002},
                                       {0x790D0001},
                                       {0x79080001},
                                       {0x79060000},
                                       {0x7907001F},
                                       {0x79110000},
                                       {0x78180000, 1},
                                       {0x790200FF},
                                       {0x790C00FF},
                                       {0x780A0001},
                                       {0x78080043, 0, 0, 0, 0, 1 << 26},
                                       {0x680B0000},
                                       {0x78100004},
                                       {0x78150003},
                                       {0x78110005, 0, 0, 0, 0, 0, 0x40000000},
                                       {0x78160003},
                                       {0x78120002, 0, 0x26, 0x20},
                                       {0x78130012, 0, 1, 0x20000000, 0x4C001808},
                                       {0x78140007, 0, 0, 0, 0, 0xA8000},
                                       {0x78170003},
                                       {0x780E0002},
                                       {0x78020002},
                                       {0x780D0002},
                                       {0x780F0000},
                                       {0x78010002},
                                       {0x790E0001},
                                       {0x790F0001},
                                       {0x78050001},
                                       {0x7A000003}};
  P8Rig rig;
  EXPECT_EQ(rig.c.getFullStateSize(), 3116u);
  u8* nowhere = nullptr;
  // Without a place to write to, both calls must report failure, and the state must still count as
  // unsent for the full emission below.
  EXPECT_FALSE(rig.c.emitAllState(nowhere) || rig.c.emitDirtyState(nowhere));

  const testkit::Batch batch = rig.emit(true);
  ASSERT_EQ(batch.packets().size(), EXPECTED.size());
  for (u32 i = 0; i < EXPECTED.size(); ++i) {
    const Words& words = batch.packets()[i].words;
    EXPECT_EQ(Words(words.begin(), words.begin() + EXPECTED[i].size()), EXPECTED[i]) << "packet " << i;
  }

  // An address in a heap with bit 0 set, as the base address packet carries it. The three plain 1s
  // among the expected words are that bit on an address of 0.
  const auto page = [&](u32 heap, u32 offset) {
    return static_cast<u32>(rig.c.stateManager()->heapAllocator().heapBuffer(heap)->gpuAddress() + offset) | 1;
  };
  EXPECT_EQ(batch.all(op::STATE_BASE).at(0).words, (Words{0x61010008, page(0, 0), page(1, 0), page(2, 0), 1, page(0, 0),
                                                          page(0, 0x20000), page(2, 0x20000), 1, page(0, 0x20000)}));
  // The full emission leaves nothing dirty, so a second, partial one is empty.
  EXPECT_TRUE(rig.emit(false).packets().empty());
}

TEST(EmissionP8, AnUnchangedDrawSendsOnlyItsNewPointersAndWhatWasAskedFor) {
  constexpr u32 DEPTH_SUMMARY = 0x790F0000, DEPTH_FLUSH = 1, VERTEX_FLUSH = 0x10, RENDER_FLUSH = 0x1000;
  P8Rig rig;
  ASSERT_OK(rig.draw());
  std::vector<testkit::Packet> sent;
  // Validates, emits what is dirty and returns its opcodes. The packets stay in `sent`, so the
  // checks on their words must follow the call they belong to.
  const auto opcodes = [&] {
    EXPECT_OK(rig.c.validateAndEmit());
    sent = rig.emit(false).packets();
    Words found;
    for (const testkit::Packet& packet : sent) found.push_back(packet.opcode);
    return found;
  };
  const Words steady{op::COLOR_CALC_POINTERS_P8, op::VIEWPORT_POINTERS_P8, op::SCISSOR_POINTER_P8, DEPTH_SUMMARY};
  EXPECT_EQ(opcodes(), steady);

  // What counts is the value at emission: a width that goes to 2 and back to 0, and a pattern
  // equal to the one already sent, add no packet.
  rig.c.setLineWidth(2), rig.c.setLineWidth(0);
  rig.c.setPolygonStipplePattern(std::array<u32, 32>{});
  EXPECT_EQ(opcodes(), steady);

  // With the depth cache switched off, the sync flushes the render cache alone. An explicit
  // request then flushes both.
  rig.c.setFlushFlags(flush::DEPTH_CACHE, false);
  EXPECT_EQ(opcodes().front(), op::PIPELINE_SYNC);
  EXPECT_EQ(sent.front()[1] & (DEPTH_FLUSH | RENDER_FLUSH), RENDER_FLUSH);
  rig.c.requestCacheFlush();
  EXPECT_EQ(opcodes().front(), op::PIPELINE_SYNC);
  EXPECT_EQ(sent.front()[1] & (DEPTH_FLUSH | RENDER_FLUSH), DEPTH_FLUSH | RENDER_FLUSH);

  rig.c.enableVertexStreamFlag(true);
  // A fence flush is placed behind the draw's packets, while the syncs above came first. It is
  // spent by one emission, as the steady draw at the end shows.
  rig.c.requestFenceFlush(flush::DEPTH_CACHE);
  EXPECT_EQ(opcodes().back(), op::PIPELINE_SYNC);
  EXPECT_EQ(sent.back()[1], 0x4000 | VERTEX_FLUSH | DEPTH_FLUSH);
  EXPECT_EQ(sent.front().words, (Words{0x78080003, 0x1000 | 64, P8Rig::VERTICES, P8Rig::VERTICES + 0xFFF, 0}));
  EXPECT_EQ(opcodes(), steady);
}

TEST(EmissionP8, NewConstantsBringAFenceAtEverySixteenthSequencePoint) {
  P8Rig rig;
  ASSERT_OK(rig.draw());
  for (u32 i = 0; i < 40; ++i) {
    // The address is a multiple of 32, which leaves its low five bits free for the length less
    // one: 0x1000 with length 2 is sent as 0x1001.
    UnitWriterP8(rig.c, ShaderStage::VERTEX).setConstantBuffer(1, 0x1000 + 32 * i, 2);
    const testkit::Batch batch = rig.emit(false);
    EXPECT_EQ(batch.packets().front().words, (Words{0x78152003, 0, 0x1001 + 32 * i, 0, 0}));
    // The expectation reads the tracker rather than `i`, because the first draw has already moved
    // the sequence. Forty steps meet a multiple of 16 two or three times.
    EXPECT_EQ(batch.count(op::PIPELINE_SYNC), rig.tracker().sequence() % 16 == 0 ? 1u : 0u);
    rig.tracker().advanceSequence();
  }
}

// The oracle is a chip that is sent everything again.
TEST(EmissionP8, WhatIsLeftOutOfABatchIsWhatTheChipHasAlready) {
  for (u32 seed = 0; seed < testkit::seedCount(4); ++seed) {
    testkit::Random random(seed);
    P8Rig rig;
    const Handle shadows[] = {DEFAULT_STATE_SHADOW, rig.c.createStateShadow()};
    // The second shadow is selected and then filled from the default one, so that both start with
    // the rig's complete state.
    rig.c.selectStateShadow(shadows[1]);
    rig.c.copyStateShadow(shadows[0]);
    for (u32 draw = 0; draw < 60; ++draw) {
      if (random.oneIn(6)) rig.c.selectStateShadow(random.pick(shadows));
      if (random.oneIn(12)) rig.c.copyStateShadow(random.pick(shadows));
      if (random.oneIn(20)) rig.c.recoverStateHeap();
      // Streams 1 to 16 and, below, elements 3 to 17 are varied; stream 0 and the first three
      // elements stay as the rig set them up. The address grows with the draw number, so no two
      // draws bind the same one.
      if (random.oneIn(3)) rig.c.setVertexStream(1 + random.below(16), P8Rig::buffer(0x1000 * (1 + draw), 64).get());
      if (random.oneIn(3)) rig.setElement(3 + random.below(15), DeclarationKind::GENERIC);
      SETTER_CASES[random.below(std::size(SETTER_CASES))].set(rig.c);
      ASSERT_OK(rig.draw());

      // The rig's chip has been fed batch by batch, the fresh one gets the full state at once. Any
      // packet wrongly left out of an earlier batch shows up as a difference between them.
      testkit::ChipState fresh(PlatformId::P8);
      fresh.apply(rig.emit(true));
      ASSERT_EQ(chipView(rig.chip, rig), chipView(fresh, rig)) << "seed " << seed << ", draw " << draw;
    }
  }
}

}  // namespace
}  // namespace norl3d
