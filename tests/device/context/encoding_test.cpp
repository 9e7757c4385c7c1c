// Worked examples of the words that reach the chip, and of the values that must not.

#include <cmath>

#include "norl3d/device/context/number_formats.h"
#include "norl3d/device/context/p3467/unit_writer.h"
#include "norl3d/device/context/p3467/urb_partition.h"
#include "testkit/device/draw_rig.h"

namespace norl3d {
namespace {

namespace op = testkit::op;
using testkit::Unit;
using testkit::Words;
using enum SurfaceFormat;

// Bits of a unit's record, of its viewport or of a packet, as the latest draw has them.
using Probe = std::function<u32(DrawRig&)>;
// Builds a probe that reads a field of the unit's record later, when check() calls it after the
// draw. A field is given as dword, highest bit and lowest bit: {6, 28, 24} is the five bits 24 to
// 28 of dword 6.
Probe record(Unit unit, Field field) {
  return [=](DrawRig& rig) { return field.get(rig.heaps().unitRecord(unit)); };
}
// Reads a whole dword of the viewport state that belongs to the unit. The tests use it for the
// strip unit's scale and scissor words and for the clip unit's guard band.
Probe viewport(Unit unit, u32 dword) {
  return [=](DrawRig& rig) { return rig.heaps().viewport(unit).at(dword); };
}
// Reads from the packet that the rig's chip received under this opcode, so it shows what was
// really sent and not what the context holds.
Probe sent(u32 opcode, Field field) {
  return [=](DrawRig& rig) { return field.get(rig.chip.get(opcode)); };
}

// One row of a table: the calls to make between two draws, and the bits expected after the second.
// apply is a plain function pointer, so its lambda cannot capture and gets what it needs as
// arguments.
struct Example {
  const char* calls;
  void (*apply)(DrawRig& rig, RenderContext& c);
  Probe probe;
  u32 expected;
};
// Fills the first two members of an Example from one piece of code: its text for the failure
// message, and a lambda that runs it with rig and c in scope. It is variadic because the calls
// contain commas, which would otherwise split them into several macro arguments.
#define AFTER(...) #__VA_ARGS__, []([[maybe_unused]] DrawRig & rig, [[maybe_unused]] RenderContext & c) { __VA_ARGS__; }

// Each example has a shadow of its own, and a draw before it, so that it is a change inside a batch.
void check(PlatformId platform, std::span<const Example> examples) {
  // One rig serves the whole table. The shaders are bound before another shadow is selected, so
  // each copy of the default shadow brings them along.
  DrawRig rig(platform);
  RenderContext& c = rig.context();
  c.bindVertexShader(rig.vertexShader());
  c.bindPixelShader(rig.pixelShader());
  for (const auto& [calls, apply, probe, expected] : examples) {
    // The fresh shadow keeps one row's settings from reaching the next.
    ASSERT_TRUE(c.selectStateShadow(c.createStateShadow()) && c.copyStateShadow(DEFAULT_STATE_SHADOW));
    // This draw sends the starting state, so the second has to notice and send the change alone.
    ASSERT_OK(rig.draw());
    apply(rig, c);
    ASSERT_OK(rig.draw()) << calls;
    EXPECT_EQ(probe(rig), expected) << calls << " on platform " << valueOf(platform);
  }
}

TEST(ContextEncoding, SettersReachTheirFields) {
  constexpr Unit CC = Unit::COLOR_CALC, SF = Unit::SF, CLIP = Unit::CLIP;
  // Both words hold y in the upper half and x in the lower. A viewport of 64 by 32 at (-8, -4)
  // ends at x = -8 + 64 - 1 = 55 and y = -4 + 32 - 1 = 27, while its start is cut to 0. One that
  // lies wholly outside gets the minimum (1, 1).
  const Probe scissorMin = viewport(SF, 6), scissorMax = viewport(SF, 7);
  // Where a row sets a value more than once, the later ones are out of range and the first has to
  // stay: stencil reference 7 survives 256. Several fields are fixed point. Line width 7.5 is 15
  // halves, and point size 2 is 16 eighths. Stipple repeat 3 is stored with its inverse, 8192 / 3
  // = 2730. Alpha 0.5 rounds up to 128, but a chroma key channel of 0.5 is cut to 0x7F. The
  // viewport's -240 is half the height of 480, with its sign set by the row order.
  const Example EXAMPLES[] = {
      {AFTER(c.setStencilReference(7); c.setStencilReference(256)), record(CC, {1, 31, 24}), 7},
      {AFTER(c.setDitherOffset(1, 2); c.setDitherOffset(4, 0)), record(CC, {6, 18, 15}), 0b0110},
      {AFTER(c.setBlendSourceFactor(BlendFactor{3}); c.setBlendSourceFactor(BlendFactor{20})), record(CC, {6, 28, 24}),
       0x12},
      {AFTER(c.setBlendSourceFactor(BlendFactor::UNKNOWN)), record(CC, {6, 28, 24}), 0},
      {AFTER(c.setBlendSourceFactor(BlendFactor::ONE)), record(CC, {6, 28, 24}), 0x01},
      {AFTER(c.setBlendDestFactor(BlendFactor::ZERO)), record(CC, {6, 23, 19}), 0x11},
      {AFTER(c.setAlphaReference(0.5f)), record(CC, {7, 31, 0}), 128},
      {AFTER(c.setAlphaReference(NAN)), record(CC, {7, 31, 0}), 0},
      {AFTER(c.setFrontFaceWinding(Winding{2})), record(SF, {5, 0, 0}), 0},
      {AFTER(c.setFrontFaceWinding(Winding{4})), record(SF, {5, 0, 0}), 1},
      {AFTER(for (float size
                  : {2.0f, 0.1f, 256.0f, NAN}) c.setPointSize(size)),
       record(SF, {7, 10, 0}), 16},
      {AFTER(c.setLineWidth(7.5f)), record(SF, {6, 27, 24}), 15},
      {AFTER(for (u32 n
                  : {3, 0, 257}) c.setLineStippleRepeat(n)),
       sent(op::LINE_STIPPLE, {2, 31, 0}), 2730u << 16 | 3},
      {AFTER(c.setChromaKey(0, {1, 0.5f, 0, 1}, {1, 1, 1, 1})), sent(op::CHROMA_KEY, {2, 31, 0}), 0xFFFF7F00},
      {AFTER(c.setVertexPositionSpace(PositionSpace::NORMALIZED)), record(SF, {5, 1, 1}), 1},
      {AFTER(c.setStatisticsEnable(true)), record(Unit::VS, {4, 10, 10}), 1},
      {AFTER(c.setStatisticsEnable(true); c.setStatisticsUnitMask(StatisticsUnit::VERTEX_FETCH)),
       record(Unit::VS, {4, 10, 10}), 0},

      {AFTER(c.setViewport(0, {0, 0, 640, 480, {0, 1}})), viewport(SF, 1), bitsOf(-240.0f)},
      // A target of the lowest row first turns the viewport, whichever of the two is set first.
      {AFTER(c.setViewport(0, {0, 0, 640, 480, {0, 1}}); c.setTargetRowOrder(RowOrder::LOWEST_FIRST)), viewport(SF, 1),
       bitsOf(240.0f)},
      {AFTER(c.setTargetRowOrder(RowOrder::LOWEST_FIRST); c.setViewport(0, {0, 0, 640, 480, {0, 1}})), viewport(SF, 1),
       bitsOf(240.0f)},
      {AFTER(c.setViewport(0, {0, 0, 640, 480, {0, 1}}); c.setTargetRowOrder(RowOrder::LOWEST_FIRST);
             c.setTargetRowOrder(RowOrder::TOP_FIRST)),
       viewport(SF, 1), bitsOf(-240.0f)},
      {AFTER(c.setViewport(0, {-8, -4, 64, 32})), scissorMin, 0},
      {AFTER(c.setViewport(0, {-8, -4, 64, 32})), scissorMax, 27 << 16 | 55},
      {AFTER(c.setViewport(0, {-80, 0, 64, 32})), scissorMin, 1 << 16 | 1},
      {AFTER(c.setViewport(0, {})), scissorMax, 0xFFFFFFFF},
      {AFTER(c.setScissorEnable(true); c.setScissorRectangle(0, {2, 100, 3, 9})), scissorMax, 9 << 16 | 63},
      {AFTER(c.bindPixelShader(NO_HANDLE)), scissorMin, 1 << 16 | 1},
      {AFTER(c.setVertexPositionSpace(PositionSpace::NORMALIZED); c.setGuardBandEnable(true);
             c.setGuardBandRectangle({-99, 99, -99, 99})),
       viewport(CLIP, 0), bitsOf(-1.0f)},

      {AFTER(c.setIndexStream(c.currentShadow().vertexStreams[0].get()); c.setIndexFormat(SurfaceFormat{60})),
       sent(op::INDEX_BUFFER, {0, 9, 8}), 1},
      {AFTER(c.setIndexStream(c.currentShadow().vertexStreams[0].get()); c.setIndexFormat(SurfaceFormat{29})),
       sent(op::INDEX_BUFFER, {2, 31, 0}), 0x40001000},
  };
  for (PlatformId platform : UNIT_PLATFORMS) check(platform, EXAMPLES);
}

// A unit counts exactly when statistics are on and the mask names its group.
TEST(ContextEncoding, StatisticsBitsFollowTheSwitchAndTheMask) {
  using enum StatisticsUnit;
  // The last four members are the expected counting bits of the four units, in the order in which
  // the test reads them.
  struct Row {
    bool enabled;
    StatisticsUnits mask;
    u32 clip, sf, ps, cc;
  };
  // The rows share a rig, so the order matters: after the first turns everything on, the second
  // shows that the bits are cleared again. CLIP_AND_SETUP names two units at once, and the last
  // row covers a mask with one group missing.
  const Row ROWS[] = {
      {true, StatisticsUnit::ALL, 1, 1, 1, 1},
      {false, StatisticsUnit::ALL, 0, 0, 0, 0},
      {true, {}, 0, 0, 0, 0},
      {true, COLOR_CALC, 0, 0, 0, 1},
      {true, PIXEL_SHADER, 0, 0, 1, 0},
      {true, CLIP_AND_SETUP, 1, 1, 0, 0},
      {true, StatisticsUnits::fromBits(0x7F & ~valueOf(COLOR_CALC)), 1, 1, 1, 0},
  };
  for (PlatformId platform : UNIT_PLATFORMS) {
    DrawRig rig(platform);
    RenderContext& c = rig.context();
    c.bindVertexShader(rig.vertexShader());
    c.bindPixelShader(rig.pixelShader());
    c.setGuardBandEnable(true);  // which keeps the clip unit on
    for (const Row& row : ROWS) {
      c.setStatisticsEnable(row.enabled);
      c.setStatisticsUnitMask(row.mask);
      // The setters change only the shadow; the records hold the new bits after a draw.
      ASSERT_OK(rig.draw());
      const auto bit = [&](Unit unit, Field field) { return field.get(rig.heaps().unitRecord(unit)); };
      // The bit is not in the same place everywhere: bit 10 of dword 4 for the clip and strip
      // units, bit 0 of dword 4 for the pixel shader, and bit 15 of dword 5 for the color
      // calculator.
      const std::array<u32, 4> bits{bit(Unit::CLIP, {4, 10, 10}), bit(Unit::SF, {4, 10, 10}), bit(Unit::PS, {4, 0, 0}),
                                    bit(Unit::COLOR_CALC, {5, 15, 15})};
      EXPECT_EQ(bits, (std::array{row.clip, row.sf, row.ps, row.cc}))
          << "platform " << valueOf(platform) << ", statistics " << row.enabled << ", mask 0x" << std::hex
          << row.mask.bits();
    }
  }
}

TEST(ContextEncoding, Platform7HasPacketsOfItsOwn) {
  const Probe clearValue = sent(op::DEPTH_CLEAR_VALUE, {1, 31, 0});
  // The clear value is encoded for the depth format that is bound. With 24 bits, 0.5 becomes 0.5 *
  // 16777215, cut to 8388607; for R32_FLOAT it is the bit pattern of 0.5f, 0x3F000000. In the
  // drawing rectangle, 100 arrives in the low half of its dword even though the second number is
  // the smaller 50. A vertex offset of 0x2000 lies beyond the buffer's 0x1000 bytes, and bit 13 is
  // set for it.
  const Example EXAMPLES[] = {
      {AFTER(c.bindDepthStencil(rig.texture(8, 8, DEPTH24_X8)); c.setDepthClearValue(0.5f)), clearValue, 8388607},
      {AFTER(c.bindDepthStencil(rig.texture(8, 8, R32_FLOAT)); c.setDepthClearValue(0.5f)), clearValue, 0x3F000000},
      {AFTER(c.bindDepthStencil(rig.texture(8, 8, DEPTH32_FLOAT_X32)); c.setDepthClearValue(1)), clearValue, ~0u},
      {AFTER(c.setDepthClearValue(1)), sent(op::DEPTH_CLEAR_VALUE, {0, 15, 15}), 1},
      {AFTER(c.setSamplerFilterParameters(3, 2)), sent(op::FILTER_PARAMETERS, {1, 5, 0}), 3 << 3 | 2},
      {AFTER(c.setDrawingRectangle({100, 50, 0, 9})), sent(op::DRAWING_RECTANGLE, {1, 15, 0}), 100},
      // The rig's vertex buffer holds 0x1000 bytes from 0x40000000; an offset moves the start, not the end.
      {AFTER(c.setVertexStreamOffset(0, 0x100)), sent(op::VERTEX_BUFFERS, {2, 31, 0}), 0x40000FFF},
      {AFTER(c.setVertexStreamOffset(0, 0x2000)), sent(op::VERTEX_BUFFERS, {0, 13, 13}), 1},
  };
  check(PlatformId::P7, EXAMPLES);
}

TEST(ContextEncoding, TheWholeStateHasItsSizeAtEveryAlignment) {
  // Sizes in bytes. They may not depend on the address, although the URB fence has to start a
  // cache line and so needs a varying amount of filling before it.
  const std::pair<PlatformId, u32> SIZES[] = {
      {PlatformId::P3, 1000}, {PlatformId::P4, 1076}, {PlatformId::P6, 1076}, {PlatformId::P7, 1116}};
  for (const auto& [platform, size] : SIZES) {
    DrawRig rig(platform);
    ASSERT_OK(rig.draw());
    ASSERT_EQ(rig.context().getFullStateSize(), size);
    // The sixteen dword positions within a cache line of 64 bytes.
    for (u32 offset = 0; offset < 64; offset += 4) {
      // The array itself is aligned to 64 bytes, so offset is the true misalignment and an index
      // that is a multiple of 16 is the start of a cache line. Its 1280 bytes hold the largest
      // case, 60 + 1116 = 1176.
      alignas(64) std::array<u32, 320> words{};
      u8* const start = reinterpret_cast<u8*>(words.data()) + offset;
      u8* cursor = start;
      // emitAllState moves the cursor past what it wrote, and the next check compares that
      // distance with the promised size.
      ASSERT_TRUE(rig.context().emitAllState(cursor));
      EXPECT_EQ(cursor, start + size);
      EXPECT_EQ((std::ranges::find(words, 0x60003F01u) - words.begin()) % 16, 0) << "the URB fence starts a cache line";
    }
  }
}

// Without addresses from the driver, the packets that hold them have no header, and their other words are no commands.
TEST(ContextEncoding, APacketWithoutItsAddressesIsNotSent) {
  for (PlatformId platform : UNIT_PLATFORMS) {
    DrawRig rig(platform, {}, DeviceMode::UNADDRESSED);
    RenderContext& c = rig.context();
    // A shader with a constant, a depth buffer and an index buffer are all in use, so the draw has
    // a reason to send each packet that would carry an address.
    c.bindPixelShader(rig.pixelShader(DrawRig::timesConstant(0)));
    c.bindDepthStencil(rig.texture(64, 32, DEPTH24_X8));
    c.setIndexStream(c.currentShadow().vertexStreams[0].get());
    c.setIndexFormat(R16_UINT);
    // Missing addresses are no error: the draw succeeds, and only the packets are absent.
    EXPECT_OK(rig.draw()) << valueOf(platform);
    EXPECT_FALSE(rig.chip.has(op::DEPTH_BUFFER) || rig.chip.has(op::INDEX_BUFFER));
  }
}

TEST(ContextEncoding, AValueThatWasChangedBackIsNotSent) {
  DrawRig rig(PlatformId::P4);
  RenderContext& c = rig.context();
  ASSERT_OK(rig.draw());
  // The color is changed and then set to its earlier value. The setter marks it as changed both
  // times, so only a comparison of the contents can tell that nothing is left to send.
  for (float red : {0.0f, 1.0f}) c.setBlendColor({red, 1, 1, 1});
  ASSERT_OK(c.validateAndEmit());
  // Pruning drops the marks of state that equals what was sent last, and the size of what remains
  // must then be zero.
  c.pruneUnchangedState();
  EXPECT_EQ(c.getDirtyStateSize(), 0u);
}

TEST(ContextEncoding, ARefusedDrawLosesNoChange) {
  DrawRig rig(PlatformId::P6);
  RenderContext& c = rig.context();
  ASSERT_OK(rig.draw());
  c.setIndexStream(c.currentShadow().vertexStreams[0].get());
  // A format that an index cannot have. It is stored without complaint, and the draw is what
  // refuses it.
  c.setIndexFormat(RGBA32_FLOAT);
  // This valid change waits through both refused draws. If a refusal cleared the marks, the width
  // would not reach the chip.
  c.setLineWidth(2);
  EXPECT_EQ(rig.draw(), STATUS_INVALID);
  c.setIndexFormat(R16_UINT);
  // One past the last topology, a second reason for refusal after the index format is right again.
  c.setPrimitiveTopology(Topology{TOPOLOGY_COUNT});
  EXPECT_EQ(rig.draw(), STATUS_INVALID);
  c.setPrimitiveTopology(Topology::LINE_LIST);
  ASSERT_OK(rig.draw());
  // Line width 2 counts as 4 halves, so the change arrived with the first draw that succeeded.
  EXPECT_EQ(record(Unit::SF, {6, 27, 24})(rig), 4u);
}

TEST(ContextEncoding, BuildersGiveTheirWords) {
  DrawRig rig(PlatformId::P7);
  const RenderContextP3467& c = rig.unitContext();

  RefPtr<Resource> buffer;
  RefPtr<ResourceView> view;
  // 16000 bytes hold 1000 elements of 16 bytes each, the size of an RGBA32_FLOAT value.
  ASSERT_OK(createBufferResource(ResourceKind::BUFFER, 0x1000, 16000, buffer));
  ASSERT_OK(createBufferView(RGBA32_FLOAT, 0, 1000, buffer.get(), view));
  // The count is stored less one and split over two fields. 999 is 7 * 128 + 103, so the low seven
  // bits, 0x67, go to bit 6 and the remaining 7 goes to bit 19.
  EXPECT_EQ(c.buildBufferSurfaceState(view.get(), RGBA32_FLOAT, 0, 16).words[2], 7u << 19 | 0x67 << 6);

  // Ratio 16 has the highest code, 7. A ratio of 17 is beyond the range and gives 0, the same as a
  // ratio of 1.
  for (const auto& [anisotropy, code] : {std::pair{16u, 7u}, {1, 0}, {17, 0}}) {
    RefPtr<SamplerDesc> description;
    ASSERT_OK(createSamplerDesc({.maxAnisotropy = anisotropy}, description));
    EXPECT_EQ(c.buildSamplerState(description.get(), false, {}).words[3] >> 19 & 7, code);
  }

  const WideBorderColor border = encodeWideBorderColor({1, 0, 0.5f, -1});
  // The first word has the color in unsigned bytes with red lowest: 1 is 0xFF, 0.5 rounds to 0x80,
  // and -1 is cut to 0.
  EXPECT_EQ(border[0], 0x008000FFu);
  // The signed bytes of the same color: 1 is 0x7F, 0.5 rounds to 0x40 and -1 is 0x81. The word
  // must occur exactly once, wherever it stands.
  EXPECT_EQ(std::ranges::count(border, 0x8140007Fu), 1);
  // The conversion cuts and does not round: the next half after 1 is about 1.00098, so 1.0009
  // falls back to 1. Values above the largest half, 65504, give that largest one and not infinity,
  // and NaN stays a NaN.
  const std::pair<float, u16> HALVES[] = {{1, 0x3C00},     {-2.5f, 0xC100},  {1.0009f, 0x3C00},
                                          {65504, 0x7BFF}, {100000, 0x7BFF}, {NAN, 0xFE00}};
  for (const auto& [value, half] : HALVES) EXPECT_EQ(toHalfFloat(value), half) << value;
}

// Each case starts from a record whose every dword holds BEFORE. A value that is refused leaves the record as it was.
TEST(ContextEncoding, UnitFieldsTakeTheChipsCodes) {
  // KEPT in the expected column marks a value that has to be refused. It is no field value, so the
  // loop treats it apart.
  constexpr u32 BEFORE = 0x5A5A5A5A, KEPT = ~0u;
  // Scratch sizes are coded as a power of two in KB, rounded up: 3 KB takes code 2, room for 4 KB,
  // and 2048 KB takes code 11. With LINEAR_SCRATCH_SIZE a pixel shader stores the KB less one
  // instead, so 8 KB gives 7, while a vertex shader keeps code 3.
  constexpr u32 KB = 1024;
  using P = PlatformId;
  using enum HwUnit;
  // One call on one unit of one platform, with the field to read back afterwards.
  struct Case {
    // The same call can be legal on one platform only: 17 vertex threads are too many for platform
    // 4, while platform 7 takes 72 and stores 71.
    P platform;
    // Units differ in their rules as well. A scratch size of 1000 is refused for the clip unit but
    // becomes code 0 for the pixel shader.
    HwUnit unit;
    // Features override what was asked for: NO_STATE_PREFETCH turns a binding table count of 5
    // into 0, and REDUCED_THREADS leaves the vertex cache disabled even when it is enabled by
    // call. KERNEL_CLIP_MODE matters on platform 7 and not on platform 6.
    FeatureWords features;
    const char* what;
    std::function<void(UnitWriter&)> write;
    // The further kernels of a pixel shader have the same fields in later places, hence shiftedBy:
    // 8 for kernel 1, 9 for kernel 2 and 10 for kernel 3.
    Field field;
    u32 expected;
  };
// Gives the text of the call and a lambda that makes it on the writer, so the two cannot drift
// apart.
#define WRITE(...) #__VA_ARGS__, [](UnitWriter & w) { w.__VA_ARGS__; }
  // Many fields hold a count of units less one. Register counts go by 16: 16 gives 0, 17 gives 1
  // and 128 gives 7. Samplers go by four, rounded up, so 5 gives 2. Kernel addresses go by 64
  // bytes: 0x1040 gives 0x41, 0x1041 is refused, and 0 turns the unit off. Vertex URB entries are
  // cut to a multiple of four, so 13 gives 12, and platform 7 stores a quarter of them: 100
  // becomes 96 and then 24. An entry of 3 rows takes two pairs, stored as 1.
  const Case CASES[] = {
      {P::P3, VS, {}, WRITE(setKernelStart(0x1040)), unit::KERNEL_START, 0x41},
      {P::P3, VS, {}, WRITE(setKernelStart(0x1040)), vs::ENABLE, 1},
      {P::P3, VS, {}, WRITE(setKernelStart(0x1041)), unit::KERNEL_START, KEPT},
      {P::P3, VS, {}, WRITE(setKernelStart(0)), vs::ENABLE, 0},
      {P::P7, PS, {}, WRITE(setKernelStart(0x80, 3)), unit::KERNEL_START.shiftedBy(10), 2},
      {P::P4, PS, {}, WRITE(setKernelStart(0x80, 1)), unit::KERNEL_START.shiftedBy(8), KEPT},

      {P::P4, GS, {}, WRITE(setRegisterCount(17)), unit::REGISTER_BLOCKS, 1},
      {P::P4, GS, {}, WRITE(setRegisterCount(16)), unit::REGISTER_BLOCKS, 0},
      {P::P4, GS, {}, WRITE(setRegisterCount(128)), unit::REGISTER_BLOCKS, 7},
      {P::P4, GS, {}, WRITE(setRegisterCount(0)), unit::REGISTER_BLOCKS, KEPT},
      {P::P4, GS, {}, WRITE(setRegisterCount(129)), unit::REGISTER_BLOCKS, KEPT},
      {P::P7, PS, {}, WRITE(setRegisterCount(40, 2)), unit::REGISTER_BLOCKS.shiftedBy(9), 2},

      {P::P6, SF, {}, WRITE(setBindingTableEntryCount(40)), unit::BINDING_TABLE_ENTRIES, 16},
      {P::P6, SF, {}, WRITE(setBindingTableEntryCount(300)), unit::BINDING_TABLE_ENTRIES, KEPT},
      {P::P6, SF, {Feature::NO_STATE_PREFETCH}, WRITE(setBindingTableEntryCount(5)), unit::BINDING_TABLE_ENTRIES, 0},
      {P::P6, VS, {}, WRITE(setSamplerCount(5)), unit::SAMPLER_COUNT, 2},
      {P::P6, PS, {}, WRITE(setSamplerCount(16)), ps::SAMPLER_COUNT, 4},
      {P::P6, PS, {}, WRITE(setSamplerCount(17)), ps::SAMPLER_COUNT, KEPT},

      {P::P3, CLIP, {}, WRITE(setScratchSize(0)), unit::SCRATCH_SIZE, 0},
      {P::P3, CLIP, {}, WRITE(setScratchSize(KB)), unit::SCRATCH_SIZE, 0},
      {P::P3, CLIP, {}, WRITE(setScratchSize(3 * KB)), unit::SCRATCH_SIZE, 2},
      {P::P3, CLIP, {}, WRITE(setScratchSize(2048 * KB)), unit::SCRATCH_SIZE, 11},
      {P::P3, CLIP, {}, WRITE(setScratchSize(4096 * KB)), unit::SCRATCH_SIZE, KEPT},
      {P::P3, CLIP, {}, WRITE(setScratchSize(1000)), unit::SCRATCH_SIZE, KEPT},
      {P::P3, PS, {}, WRITE(setScratchSize(1000)), unit::SCRATCH_SIZE, 0},
      {P::P3, PS, {}, WRITE(setScratchSize(8 * KB)), unit::SCRATCH_SIZE, 3},
      {P::P3, PS, {Feature::LINEAR_SCRATCH_SIZE}, WRITE(setScratchSize(8 * KB)), unit::SCRATCH_SIZE, 7},
      {P::P3, VS, {Feature::LINEAR_SCRATCH_SIZE}, WRITE(setScratchSize(8 * KB)), unit::SCRATCH_SIZE, 3},
      {P::P3, VS, {}, WRITE(setScratchBase(0x2400)), unit::SCRATCH_BASE, 9},
      {P::P3, VS, {}, WRITE(setScratchBase(0x2600)), unit::SCRATCH_BASE, KEPT},

      {P::P3, GS, {}, WRITE(setMaxThreads(1)), unit::ONE_OR_TWO_THREADS, 0},
      {P::P3, CLIP, {}, WRITE(setMaxThreads(2)), unit::ONE_OR_TWO_THREADS, 1},
      {P::P3, CLIP, {}, WRITE(setMaxThreads(3)), unit::ONE_OR_TWO_THREADS, KEPT},
      {P::P7, GS, {}, WRITE(setMaxThreads(32)), unit::THREADS_P7, 31},
      {P::P7, CLIP, {}, WRITE(setMaxThreads(17)), unit::THREADS_P7, KEPT},
      {P::P7, VS, {}, WRITE(setMaxThreads(72)), vs::MAX_THREADS, 71},
      {P::P4, VS, {}, WRITE(setMaxThreads(17)), vs::MAX_THREADS, KEPT},
      {P::P6, PS, {}, WRITE(setMaxThreads(50)), ps::MAX_THREADS, 49},
      {P::P3, SF, {}, WRITE(setMaxThreads(0)), sf::MAX_THREADS, KEPT},

      {P::P3, VS, {}, WRITE(setUrbEntries(13, 4)), unit::URB_ENTRY_COUNT, 12},
      {P::P3, VS, {}, WRITE(setUrbEntries(32, 4)), unit::URB_ENTRY_COUNT, 32},
      {P::P3, VS, {}, WRITE(setUrbEntries(7, 4)), unit::URB_ENTRY_COUNT, KEPT},
      {P::P3, VS, {}, WRITE(setUrbEntries(33, 4)), unit::URB_ENTRY_COUNT, KEPT},
      {P::P7, VS, {}, WRITE(setUrbEntries(100, 4)), unit::URB_ENTRY_COUNT, 96 / 4},
      {P::P3, VS, {}, WRITE(setUrbEntries(8, 3)), unit::URB_ENTRY_SIZE, 1},
      {P::P3, VS, {}, WRITE(setUrbEntries(8, 64)), unit::URB_ENTRY_SIZE, 31},
      {P::P3, VS, {}, WRITE(setUrbEntries(8, 65)), unit::URB_ENTRY_SIZE, KEPT},
      {P::P3, GS, {}, WRITE(setUrbEntries(0, 2)), unit::URB_ENTRY_COUNT, KEPT},
      {P::P7, GS, {}, WRITE(setUrbEntries(0, 2)), unit::URB_ENTRY_COUNT, 0},
      {P::P3, SF, {}, WRITE(setUrbEntries(64, 2)), sf::URB_ENTRY_COUNT, 64},
      {P::P7, SF, {}, WRITE(setUrbEntries(128, 2)), sf::URB_ENTRY_COUNT, 128},

      {P::P4, SF, {}, WRITE(setVertexUrbRead(63, 63)), unit::VERTEX_READ_OFFSET, 63},
      {P::P4, SF, {}, WRITE(setVertexUrbRead(1, 0)), unit::VERTEX_READ_OFFSET, KEPT},
      {P::P4, PS, {}, WRITE(setVertexUrbRead(0, 64)), ps::VERTEX_READ_LENGTH, KEPT},
      {P::P7, PS, {}, WRITE(setVertexUrbRead(0, 65)), ps::VERTEX_READ_LENGTH, 65},
      {P::P4, VS, {}, WRITE(setConstantUrbRead(2, 0)), unit::CONSTANT_READ_OFFSET, 2},
      {P::P4, VS, {}, WRITE(setConstantUrbRead(64, 1)), unit::CONSTANT_READ_OFFSET, KEPT},
      {P::P4, VS, {}, WRITE(setDispatchStartRegister(15)), unit::DISPATCH_START_REGISTER, 15},
      {P::P4, VS, {}, WRITE(setDispatchStartRegister(16)), unit::DISPATCH_START_REGISTER, KEPT},

      {P::P6, CLIP, {}, WRITE(setViewportPointer(0x40)), clip::VIEWPORT_POINTER, 2},
      {P::P6, COLOR_CALC, {}, WRITE(setViewportPointer(0x50)), cc::VIEWPORT_POINTER, KEPT},
      {P::P6, PS, {}, WRITE(setSamplerStatePointer(0x60)), ps::SAMPLER_POINTER, 3},
      {P::P6, GS, {}, WRITE(setSurfaceFlag(true)), unit::AUX_KERNEL_ENABLE, 1},
      {P::P6, PS, {}, WRITE(setSurfaceFlag(true)), ps::AUX_KERNEL_ENABLE, 1},
      {P::P6, VS, {Feature::REDUCED_THREADS}, WRITE(setVsVertexCacheEnable(true)), vs::VERTEX_CACHE_DISABLE, 1},
      {P::P6, VS, {}, WRITE(setVsVertexCacheEnable(true)), vs::VERTEX_CACHE_DISABLE, 0},
      {P::P6, GS, {}, WRITE(setGsMaxViewportIndex(16)), gs::MAX_VIEWPORT_INDEX, KEPT},
      {P::P3, GS, {}, WRITE(setGsStreamIndicesInPayload(true)), gs::STREAM_INDICES_IN_PAYLOAD, KEPT},
      {P::P4, GS, {}, WRITE(setGsStreamIndicesInPayload(true)), gs::STREAM_INDICES_IN_PAYLOAD, 1},
      {P::P7, CLIP, {Feature::KERNEL_CLIP_MODE}, WRITE(setClipMode(0)), clip::MODE, clip::MODE_KERNEL_CLIP_P7},
      {P::P6, CLIP, {Feature::KERNEL_CLIP_MODE}, WRITE(setClipMode(0)), clip::MODE, 0},
  };
#undef WRITE
  for (const auto& [platform, unit, features, what, write, field, expected] : CASES) {
    // A new shadow for each case, so that an accepted value cannot hide a refusal in the next.
    HwStateShadow shadow;
    shadow.units[unit].fill(BEFORE);
    // The limits depend on the features too, so they are computed anew for each case.
    const DeviceLimits limits = deviceLimitsFor(platform, features);
    UnitWriter writer(shadow, unit, platform, limits, features);
    write(writer);
    SCOPED_TRACE(testing::Message() << what << " on platform " << valueOf(platform) << ", unit " << u32{valueOf(unit)});
    if (expected == KEPT) {
      // A refusal is checked on all eleven dwords and not just on the field, which also catches a
      // call that stored half of its values before it gave up.
      EXPECT_EQ(shadow.units[unit], filledArray<11>(BEFORE));
    } else {
      EXPECT_EQ(field.get(shadow.units[unit]), expected);
    }
  }
}

// The pointers and packets that the state-object manager and the stage binder fill in. Each case starts from the
// defaults; a refused value changes nothing and marks nothing.
TEST(ContextEncoding, PointerPacketsTakeAlignedAddresses) {
  constexpr u32 KEPT = ~0u;
  using Context = RenderContextP3467;
  // One call on the context, and the dword of a packet where its effect shows.
  struct Example {
    const char* what;
    void (*write)(Context& c);
    Packet packet;
    // Picks the packet's words out of a set of images, so the same row can read the shadow and the
    // base it started from.
    std::span<const u32> (*words)(const PacketImages& p);
    u32 dword;
    u32 expected;
  };
#define CALL(...) #__VA_ARGS__, [](Context & c) { c.__VA_ARGS__; }
// The packets differ in length, and a span gives them one type.
#define IMAGE(member) [](const PacketImages& p) { return std::span<const u32>(p.member); }
  using enum HwUnit;
  // Low bits of an address must be free, either for flags or because the chip ignores them. Unit
  // pointers need 32-byte steps, so 0x50 is refused, and the color calculator needs 64, so 0x60 is
  // too. The geometry shader's 0x40 becomes 0x41 with its enable bit. A constant buffer's length
  // shares the address dword as blocks of 64 bytes less one: 4096 gives 63, and 65 needs two
  // blocks and gives 1. Constant URB entries count pairs of rows less one: 64 gives 31 and 3 gives
  // 1.
  const Example EXAMPLES[] = {
      {CALL(setStatePointer(VS, 0x20)), Packet::PIPELINED_POINTERS, IMAGE(pipelinedPointers), 1, 0x20},
      {CALL(setStatePointer(GS, 0x40)), Packet::PIPELINED_POINTERS, IMAGE(pipelinedPointers), 2, 0x41},
      {CALL(setStatePointer(CLIP, 0x50)), Packet::PIPELINED_POINTERS, IMAGE(pipelinedPointers), 3, KEPT},
      {CALL(setStatePointer(COLOR_CALC, 0x60)), Packet::PIPELINED_POINTERS, IMAGE(pipelinedPointers), 6, KEPT},
      {CALL(setStatePointer(COLOR_CALC, 0x80)), Packet::PIPELINED_POINTERS, IMAGE(pipelinedPointers), 6, 0x80},
      {CALL(setBindingTablePointer(PS, 0x1E0)), Packet::BINDING_TABLE_POINTERS, IMAGE(bindingTablePointers), 5, 0x1E0},
      {CALL(setBindingTablePointer(SF, 0x1E4)), Packet::BINDING_TABLE_POINTERS, IMAGE(bindingTablePointers), 4, KEPT},
      {CALL(setAuxKernelPointer(0x30)), Packet::SYSTEM_INSTRUCTION, IMAGE(systemInstruction), 1, 0x30},
      {CALL(setAuxKernelPointer(0x38)), Packet::SYSTEM_INSTRUCTION, IMAGE(systemInstruction), 1, KEPT},
      {CALL(setConstantBufferAddress(0x1000, 4096)), Packet::CONSTANT_BUFFER, IMAGE(constantBuffer), 1, 0x1000 | 63},
      {CALL(setConstantBufferAddress(0x1000, 65)), Packet::CONSTANT_BUFFER, IMAGE(constantBuffer), 1, 0x1000 | 1},
      {CALL(setConstantBufferAddress(0x1000, 4097)), Packet::CONSTANT_BUFFER, IMAGE(constantBuffer), 1, KEPT},
      {CALL(setConstantBufferAddress(0x1000, 0)), Packet::CONSTANT_BUFFER, IMAGE(constantBuffer), 1, KEPT},
      {CALL(setConstantBufferAddress(0x1010, 64)), Packet::CONSTANT_BUFFER, IMAGE(constantBuffer), 1, KEPT},
      {CALL(setConstantUrbState(4, 64)), Packet::CONSTANT_URB, IMAGE(constantUrb), 1, 31 << 4 | 4},
      {CALL(setConstantUrbState(0, 3)), Packet::CONSTANT_URB, IMAGE(constantUrb), 1, 1 << 4},
      {CALL(setConstantUrbState(5, 2)), Packet::CONSTANT_URB, IMAGE(constantUrb), 1, KEPT},
      {CALL(setConstantUrbState(1, 65)), Packet::CONSTANT_URB, IMAGE(constantUrb), 1, KEPT},
  };
#undef CALL
#undef IMAGE
  DrawRig rig(PlatformId::P4);
  Context& c = rig.unitContext();
  ASSERT_OK(rig.draw());
  for (const auto& [what, write, packet, words, dword, expected] : EXAMPLES) {
    // Puts back the packets of the last draw and clears the marks, so that whatever differs
    // afterwards comes from this one call.
    c.shadow().packets = c.baseShadow().packets;
    c.shadow().dirtyPackets = {};
    write(c);
    SCOPED_TRACE(what);
    // Read from the base, which the call does not write, so it still shows the value a refusal has
    // to keep.
    const u32 before = words(c.baseShadow().packets)[dword];
    EXPECT_EQ(words(c.shadow().packets)[dword], expected == KEPT ? before : expected);
    // A packet is marked exactly when the value was accepted; a mark after a refusal would send it
    // for nothing.
    EXPECT_EQ(c.shadow().dirtyPackets.has(packet), expected != KEPT);
  }

  // The bases count in pages, and keep the bit that makes the chip take them. Platform 7 has two bases and two bounds.
  constexpr u32 MODIFY = 1;
  RefPtr<Resource> heap;
  // The heap ends at 0x12345000 + 0x3000 = 0x12348000, which is the bound expected below.
  ASSERT_OK(createBufferResource(ResourceKind::BUFFER, 0x12345000, 0x3000, heap));
  // The low byte of the first word is the packet's length less two: 4 for the six words of
  // platform 4, and 6 for the eight of platform 7. The last two words of platform 4 are left out
  // here and so have to be zero.
  const std::pair<PlatformId, std::array<u32, 8>> BASES[] = {
      {PlatformId::P4, {0x61010004, 0x12345000 | MODIFY, 0x12345000 | MODIFY, MODIFY, 0x12348000 | MODIFY, MODIFY}},
      {PlatformId::P7,
       {0x61010006, 0x12345000 | MODIFY, 0x12345000 | MODIFY, MODIFY, 0x12345000 | MODIFY, 0x12348000 | MODIFY, MODIFY,
        0x12348000 | MODIFY}},
  };
  for (const auto& [platform, words] : BASES) {
    DrawRig other(platform);
    other.unitContext().setGeneralStateBase(*heap);
    other.unitContext().setSurfaceStateBase(*heap);
    EXPECT_EQ(other.unitContext().shadow().packets.stateBase, words) << valueOf(platform);
  }
}

TEST(UrbPartition, FillsTheUrbAndGivesEachUnitWhatItNeeds) {
  for (PlatformId platform : UNIT_PLATFORMS) {
    const DeviceLimits limits = deviceLimitsFor(platform, {});
    const u32 row = limits.urbRowBytes;
    // The three bits of stages switch the geometry shader, the clip unit and a long constant
    // region of 21 rows, which covers the eight combinations.
    for (u32 stages = 0; stages < 8; ++stages) {
      for (u32 rows = 1; rows <= 9; ++rows) {
        const bool geometry = stages & 1, clip = stages & 2;
        // A stage that is off asks for entries of 0 rows, since false * rows is 0, and its lower
        // bounds below then become 0 as well.
        const UrbDemand demand{.constantRows = stages & 4 ? 21u : 1u,
                               .vertexEntryRows = rows,
                               .fewestVertexEntries = limits.vsUrbEntryCounts[0],
                               .geometry = {geometry, geometry * rows, 5, limits.gsThreads.max},
                               .clip = {clip, clip * rows, 5, limits.clipThreads.max},
                               .setupEntryRows = 2 * rows};
        SCOPED_TRACE(testing::Message() << valueOf(platform) << ": stages " << stages << ", rows " << rows);
        const std::optional<UrbPartition> partition = partitionUrb(demand, limits);
        ASSERT_TRUE(partition);
        const UrbRegionSizes& r = partition->regions;
        // The regions have to add up to the whole URB, so space that no unit demanded is still
        // handed out.
        EXPECT_EQ(r.vertex + r.geometry + r.clip + r.setup + r.constants, limits.urbBytes);
        EXPECT_GE(r.vertex, demand.fewestVertexEntries * rows * row);
        // The partition may run fewer threads than the limit, but each one that it grants must
        // have its five entries.
        EXPECT_GE(r.geometry, partition->geometryThreads * 5 * demand.geometry.entryRows * row);
        EXPECT_GE(r.clip, partition->clipThreads * 5 * demand.clip.entryRows * row);
        EXPECT_GE(r.setup, demand.setupEntryRows * row);
      }
    }
    // Eight entries of 1000 rows cannot fit, and the answer is then no partition instead of a
    // smaller one.
    EXPECT_FALSE(partitionUrb({.vertexEntryRows = 1000, .fewestVertexEntries = 8}, limits));
  }
}

}  // namespace
}  // namespace norl3d
