/*
 * Runs the state caches and the general heap out of room while a rig draws, and checks that
 * eviction makes space without changing what a draw reads. The tests vary the state from draw to
 * draw so that entries pile up, then read the records in the heap back and compare them with the
 * state that was set. Where the host refuses new state buffers the heap cannot grow its way out,
 * and the rig's count of rounds shows that a draw began again and still came to an end.
 */
#include <numeric>

#include "testkit/device/draw_rig.h"

namespace norl3d {
namespace {

using testkit::Unit;

// The viewport is 64 wide, so its centre, which viewportCentre reads back, lies at x + 32: an x of
// 4 gives 36. A different x therefore needs a different viewport record.
void moveViewport(DrawRig& rig, i32 x) { rig.context().setViewport(0, {x, 0, 64, 32, {0.0f, 1.0f}}); }

float viewportCentre(DrawRig& rig) { return std::bit_cast<float>(rig.heaps().viewport(Unit::SF)[3]); }

TEST(Eviction, TakesTheOldestQuarterOfTheTimeSpan) {
  DrawRig rig(PlatformId::P4);
  EXPECT_FALSE(rig.manager().evictUnused());
  auto drawAt = [&](i32 x, u32 times) {
    moveViewport(rig, x);
    while (times-- > 0) {
      // Marking the group dirty gives a repeated draw something to validate, so that its entries
      // get a fresh stamp: nine repeats move the stamp on from 1 to 10.
      rig.unitContext().shadow().pointerGroups |= PointerGroup::VS_UNIT;
      ASSERT_OK(rig.draw());
    }
  };
  drawAt(1, 1);
  EXPECT_FALSE(rig.manager().evictUnused());
  drawAt(2, 9);
  drawAt(3, 1);
  drawAt(4, 30);

  // The stamps are 1, 10, 11 and 41: the target is 11, and stops the walk.
  EXPECT_TRUE(rig.manager().evictUnused());
  // The span from 1 to 41 is 40, and a quarter of it on top of 1 gives 11. The entries stamped 1
  // and 10 lie below that and go; those at 11 and 41 stay.
  EXPECT_EQ(rig.caches().pipelinedPointers.count(), 2u);
  EXPECT_EQ(rig.caches().sfViewports.elements.count(), 2u);
  EXPECT_EQ(rig.caches().units[HwUnit::VS].count(), 1u);
  // With 11 and 41 left, the entry at 11 goes. A lone entry has no span to take a quarter of, so
  // the next call finds nothing, as it did after the first drawAt.
  EXPECT_TRUE(rig.manager().evictUnused());
  EXPECT_FALSE(rig.manager().evictUnused());
  drawAt(4, 1);
  EXPECT_EQ(viewportCentre(rig), 36.0f);
}

TEST(Eviction, KeepsDrawingThroughFullCachesAndAHeapThatCannotGrow) {
  for (PlatformId platform : {PlatformId::P3, PlatformId::P7}) {
    DrawRig rig(platform);
    rig.host.lag = 2;
    rig.host.refusedContents = AllocationFlags::HOLDS_STATE;
    rig.verifyDrawsWhenTheyRun();
    u32 mostRounds = 0;
    // 200 and 251 share no factor, so a pair of position and reference comes back after 50200
    // draws at the earliest, and none repeats within these 1500. A reference below 251 also fits
    // the top byte that is compared below.
    for (i32 draw = 0; draw < 1500; ++draw) {
      moveViewport(rig, draw % 200);
      rig.context().setStencilReference(draw % 251);
      ASSERT_OK(rig.verifiedDraw());
      ASSERT_EQ(viewportCentre(rig), static_cast<float>(draw % 200 + 32));
      ASSERT_EQ(rig.heaps().unitRecord(Unit::COLOR_CALC)[1] >> 24, draw % 251u);
      mostRounds = std::max(mostRounds, rig.rounds);
    }
    // More than one round proves that some draw did run out of room; otherwise the loop could pass
    // with nothing evicted. The upper bound catches a draw that keeps evicting what it has just
    // made.
    EXPECT_GT(mostRounds, 1u);
    EXPECT_LE(mostRounds, 5u);
    EXPECT_EQ(rig.manager().heapAllocator().heapBuffer(GENERAL_HEAP)->sizeBytes(), 0x20000u);
  }
}

TEST(Eviction, KeepsKernelsAndSamplersRightWhileTheyPushEachOtherOut) {
  // 150 is a multiple of 3, so draws n and n + 150 share their program as well as their sampler,
  // and their snapshots can be compared: draw 151 uses program 1 and sampler 1, as draw 1 did.
  constexpr u32 PROGRAMS = 3, SAMPLERS = 150;
  for (PlatformId platform : UNIT_PLATFORMS) {
    DrawRig rig(platform);
    RenderContext& context = rig.context();
    rig.host.lag = 2;
    rig.host.refusedContents = AllocationFlags::HOLDS_STATE;
    rig.verifyDrawsWhenTheyRun();
    context.bindVertexShader(rig.vertexShader());
    context.bindShaderView(rig.texture(8, 8), ShaderStage::FRAGMENT, 0);
    std::vector<Handle> programs, samplers;
    for (u32 i = 0; i < PROGRAMS; ++i) {
      programs.push_back(rig.pixelShader([=](FragmentTokenProgram& program, TokenBuilder& b) {
        DrawRig::timesTextures({0})(program, b);
        DrawRig::timesConstant(i)(program, b);
      }));
    }
    for (u32 i = 0; i < SAMPLERS; ++i) samplers.push_back(rig.sampler({.borderColor = {i / 255.0f}}));

    // The border colours outnumber their cache, so the second lap finds nothing of the first.
    std::vector<testkit::HeapReader::Snapshot> firstLap;
    for (u32 draw = 0; draw < 2 * SAMPLERS; ++draw) {
      context.bindPixelShader(programs[draw % PROGRAMS]);
      context.bindSampler(samplers[draw % SAMPLERS], ShaderStage::FRAGMENT, 0);
      ASSERT_OK(rig.verifiedDraw());
      ASSERT_LE(rig.rounds, 5u);
      if (draw < SAMPLERS) firstLap.push_back(rig.heaps().snapshot());
      ASSERT_EQ(rig.heaps().snapshot(), firstLap[draw % SAMPLERS]);
      // Neighbouring draws differ in program and border colour. Were their snapshots equal, the
      // snapshot would show neither, and matching laps would prove nothing.
      if (draw > 0) {
        ASSERT_NE(firstLap[draw % SAMPLERS], firstLap[(draw - 1) % SAMPLERS]);
      }
    }
  }
}

TEST(Eviction, MakesRoomForSixteenNewBorderColorsAtOnce) {
  DrawRig rig(PlatformId::P4);
  RenderContext& context = rig.context();
  context.bindVertexShader(rig.vertexShader());
  context.bindPixelShader(rig.pixelShader([](FragmentTokenProgram& program, TokenBuilder& b) {
    std::vector<u32> units(16);
    std::iota(units.begin(), units.end(), 0);
    DrawRig::timesTextures(units)(program, b);
  }));
  // The draw number is part of each colour, so none of the 20 * 16 = 320 colours comes twice, and
  // each draw needs sixteen new entries together.
  for (u32 draw = 0; draw < 20; ++draw) {
    for (u32 slot = 0; slot < 16; ++slot)
      context.bindSampler(rig.sampler({.borderColor = {float(draw), float(slot)}}), ShaderStage::FRAGMENT, slot);
    ASSERT_OK(rig.draw());
    EXPECT_LE(rig.rounds, 3u);
    EXPECT_EQ(rig.heaps().borderColor(Unit::PS, 15), bitsOf({float(draw), 15, 0, 0}));
  }
}

TEST(Eviction, GivesUpADrawThatTheHeapCannotHold) {
  DrawRig rig(PlatformId::P4);
  RenderContext& context = rig.context();
  rig.host.refusedContents = AllocationFlags::HOLDS_STATE;
  const Handle modest = rig.pixelShader();
  const Handle greedy = rig.vertexShader([](TokenProgram& program, TokenBuilder& b) {
    // The array is read at an index taken from an input, so its thousand entries must exist when
    // the program runs. That is the space which a heap that cannot grow fails to provide.
    program.declareTempArray(0, 1000);
    b.emit(TokenOpcode::MOVE, tok::tempArray(0, 999), tok::input(1));
    b.emit(TokenOpcode::MOVE, tok::output(1), tok::tempArray(0).indexedBy(tok::input(2).x()));
  });
  context.bindPixelShader(modest);
  ASSERT_OK(rig.draw());
  const auto before = rig.heaps().snapshot();

  context.bindVertexShader(greedy);
  EXPECT_TRUE(rig.draw().has(STATUS_INVALID));
  EXPECT_LE(rig.rounds, 8u);

  // The failed draw must leave nothing that a later one picks up: without the greedy program the
  // heap reads as it did before.
  context.bindVertexShader(NO_HANDLE);
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().snapshot(), before);
}

TEST(Eviction, ClearsAwayWhatFailedValidationsLeftBehind) {
  DrawRig rig(PlatformId::P7);
  RenderContext& context = rig.context();
  ASSERT_OK(rig.draw());

  // Each of these caches a depth range, and then fails before a root leads to it.
  context.setPixelStageForced(true);
  context.setPixelUnitWord(7);
  // Steps of 1/512 are exact in a float, so the 300 ranges are distinct and none can reuse the
  // entry of another.
  for (u32 draw = 0; draw < 300; ++draw) {
    context.setDepthRange(0, {0.0f, static_cast<float>(draw) / 512});
    ASSERT_EQ(rig.draw(), STATUS_INVALID);
  }
  context.setPixelStageForced(false);
  // This range differs from the failed ones, which start at 0, so it needs a place of its own
  // among what they left.
  context.setDepthRange(0, {0.25f, 0.75f});
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().viewport(Unit::COLOR_CALC), bitsOf({0.25f, 0.75f}));
  EXPECT_LE(rig.rounds, 3u);
}

}  // namespace
}  // namespace norl3d
