/*
 * Checks that the state built for a draw is reused when nothing changed and rebuilt when something
 * did. Most tests draw with one rig through a history of changes and compare snapshots of its
 * heaps, either with an earlier state or with a fresh rig that only ever saw the final state.
 * Scene supplies sets of objects that differ by variant, so that a stale cache entry shows up as a
 * difference. The last test makes memory run out at many points of a validation and expects the
 * next draw to recover.
 */
#include "norl3d/kernels/kernel_program.h"
#include "testkit/device/draw_rig.h"

namespace norl3d {
namespace {

using testkit::Unit;
using Snapshot = testkit::HeapReader::Snapshot;

// Holds no rig, because several tests need a second one to compare with.
class DrawState : public testing::TestWithParam<PlatformId> {};
INSTANTIATE_TEST_SUITE_P(Platforms, DrawState, testing::ValuesIn(UNIT_PLATFORMS));

// A textured, clipped draw with constants, which needs nearly every kind of state. The variants differ in each object.
struct Scene {
  // Creates the objects but binds none of them. Each variant differs in shader immediates, the
  // constant that is read, sampler values and texture width: variant 0 has a texture 8 wide,
  // variant 2 one of 32.
  Scene(DrawRig& rig, u32 variant)
      : context(rig.context()),
        vertexShader(rig.vertexShader([=](TokenProgram&, TokenBuilder& b) {
          b.emit(TokenOpcode::MUL, tok::output(1), tok::input(1), tok::imm(0.25f + variant));
        })),
        pixelShader(rig.pixelShader([=](FragmentTokenProgram& program, TokenBuilder& b) {
          DrawRig::timesTextures({0})(program, b);
          DrawRig::timesConstant(variant)(program, b);
          DrawRig::scaledBy(0.5f + variant)(program, b);
        })),
        sampler(rig.sampler({.lodBias = float(variant), .borderColor = {0.25f * variant}})),
        view(rig.texture(8 << variant, 8)) {}

  void bind() const {
    context.setViewportZClipEnable(true);
    context.bindVertexShader(vertexShader);
    context.bindPixelShader(pixelShader);
    context.bindSampler(sampler, ShaderStage::FRAGMENT, 0);
    context.bindShaderView(view, ShaderStage::FRAGMENT, 0);
  }

  // The handles keep their values here, so they can still be compared with those of a replacement.
  // There is no destructor: objects live on in the context until this is called or the rig goes.
  void destroy() const {
    context.destroyVertexShader(vertexShader);
    context.destroyPixelShader(pixelShader);
    context.destroySampler(sampler);
    context.destroyView(view);
  }

  auto handles() const { return std::tuple(vertexShader, pixelShader, sampler, view); }

  RenderContext& context;
  Handle vertexShader, pixelShader, sampler, view;
};

// The rig is gone on return and only the snapshot remains. The draw is checked without a fatal
// assertion, which a function returning a value cannot use.
Snapshot drawnAfresh(PlatformId platform, u32 variant) {
  DrawRig rig(platform);
  Scene(rig, variant).bind();
  EXPECT_OK(rig.draw());
  return rig.heaps().snapshot();
}

TEST_P(DrawState, IsFoundAgainWithoutCompilingOrAllocating) {
  DrawRig rig(GetParam());
  const Scene scenes[] = {{rig, 0}, {rig, 1}};
  // A failed assertion leaves only this lambda, not the test that calls it.
  auto drawBoth = [&] {
    for (const Scene& scene : scenes) {
      scene.bind();
      ASSERT_OK(rig.draw());
    }
  };
  drawBoth();
  // The caches are warm before the watch starts: the first round builds the states, and the second
  // already runs with both scenes known.
  drawBoth();
  const testkit::AllocationWatch watch;
  for (u32 repeat = 0; repeat < 20; ++repeat) drawBoth();
  EXPECT_EQ(watch.attempts(), 0u);
  // One entry for each scene. More would mean that an equal state was not recognised.
  EXPECT_EQ(rig.caches().pipelinedPointers.count(), 2u);
}

TEST_P(DrawState, FollowsAnObjectThatIsReplacedUnderItsHandle) {
  DrawRig rig(GetParam());
  const Snapshot expected = drawnAfresh(GetParam(), 1);
  const Scene old(rig, 0);
  old.bind();
  ASSERT_OK(rig.draw());
  // Makes sure that the two variants can be told apart at all; otherwise the equality at the end
  // would prove nothing.
  EXPECT_NE(rig.heaps().snapshot(), expected);

  old.destroy();
  // Kernels and border colours must go with the objects they were made from, at once and not at
  // the next draw.
  EXPECT_EQ(rig.caches().vsKernels.count() + rig.caches().psKernels.count() + rig.caches().borderColors.count(), 0u);
  const Scene replacement(rig, 1);
  // The danger lies in a new object under an old handle. If handles were not reused, the rest
  // would pass without testing that, so this check is fatal.
  ASSERT_EQ(replacement.handles(), old.handles());
  replacement.bind();
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().snapshot(), expected);
}

// The geometry kernel is compiled beside two programs that go while it is still in use. Its id must not go with them.
TEST_P(DrawState, TellsGeometryKernelsApartWhenTheProgramsBesideThemGo) {
  auto coloring = [](float color) {
    // The colour is captured by value, since the outer lambda's parameter is gone by the time the
    // program is built.
    return [=](TokenProgram&, TokenBuilder& b) { b.emit(TokenOpcode::MOVE, tok::output(1), tok::imm(color)); };
  };
  DrawRig rig(GetParam());
  const Scene first(rig, 0), second(rig, 1);
  rig.context().setPrimitiveTopology(Topology::TRIANGLE_STRIP);
  rig.context().bindGeometryShader(rig.geometryShader(coloring(0.25f)));
  // The geometry program stays bound while the programs on either side change, so both draws must
  // share one kernel, as the count below confirms.
  for (const Scene* scene : {&first, &second}) {
    scene->bind();
    ASSERT_OK(rig.draw());
  }
  const testkit::Words oldKernel = rig.heaps().snapshot().at("gs kernel");
  EXPECT_EQ(rig.caches().gsKernels.count(), 1u);

  // Removes the programs that were bound when the geometry kernel was compiled; the second scene's
  // stay bound. If the new geometry kernel got the old one's id, the draw would find the state
  // cached for the old kernel.
  first.destroy();
  rig.context().bindGeometryShader(rig.geometryShader(coloring(0.75f)));
  ASSERT_OK(rig.draw());
  EXPECT_NE(rig.heaps().snapshot().at("gs kernel"), oldKernel);
}

// Every second triangle of a strip goes round the other way, so every geometry kernel, the application's and those
// that take a draw apart alike, has the unit give it those triangles in the first one's winding.
TEST_P(DrawState, HasTheGeometryUnitRestoreTheWindingOfStripsForEveryGeometryKernel) {
  constexpr Field REORDERS_STRIPS = bitField(6, 30);  // of the geometry unit's record
  DrawRig rig(GetParam());
  rig.context().bindVertexShader(rig.vertexShader());
  rig.context().bindPixelShader(rig.pixelShader());
  // No geometry program is bound here: the topology alone brings in a geometry kernel.
  rig.context().setPrimitiveTopology(Topology::QUAD_STRIP);
  ASSERT_OK(rig.draw());
  EXPECT_TRUE(REORDERS_STRIPS.get<bool>(rig.heaps().unitRecord(Unit::GS))) << "quads";

  rig.context().setPrimitiveTopology(Topology::TRIANGLE_STRIP);
  rig.context().bindGeometryShader(rig.geometryShader());
  ASSERT_OK(rig.draw());
  EXPECT_TRUE(REORDERS_STRIPS.get<bool>(rig.heaps().unitRecord(Unit::GS))) << "a geometry program";
}

TEST_P(DrawState, FollowsTheAttributeMapIntoTheClipKernel) {
  DrawRig rig(GetParam());
  RenderContext& context = rig.context();
  context.setViewportZClipEnable(true);
  context.bindVertexShader(rig.vertexShader());
  context.bindPixelShader(rig.pixelShader());
  context.setVertexStateFlag(true);
  context.setVertexAttributeMapping(1, 1);
  ASSERT_OK(rig.draw());
  const testkit::Words clipsColor = rig.heaps().snapshot().at("clip kernel");
  // Nothing else changes between the draws, so a different clip kernel can only come from the
  // mapping.
  context.setVertexAttributeMapping(1, 2);
  ASSERT_OK(rig.draw());
  EXPECT_NE(rig.heaps().snapshot().at("clip kernel"), clipsColor);
}

// Draws that go back and forth between pixel programs find the setup and clip kernels that went with each again. What
// else those kernels read must still be followed, whichever pixel program comes next.
TEST_P(DrawState, FollowsTheVertexSideWhilePixelProgramsAlternate) {
  // The lambdas in the table capture nothing, which lets them convert to this plain function
  // pointer.
  struct Change {
    const char* name;
    void (*apply)(RenderContext&);
  };
  const Change CHANGES[] = {
      {"shade mode", [](RenderContext& context) { context.setShadeMode(InterpolationMode::FLAT); }},
      {"two-sided colour", [](RenderContext& context) { context.setStateFlagF(true); }},
      {"attribute map",
       [](RenderContext& context) {
         context.setVertexStateFlag(true);
         context.setVertexAttributeMapping(1, 2);
       }},
      {"fill mode", [](RenderContext& context) { context.setFrontFillMode(FillMode::LINES); }},
      {"constant colour", [](RenderContext& context) { context.setStateFlagC(true); }},
      {"sprite coordinates", [](RenderContext& context) { context.setPointSpriteCoordReplace(0, true); }},
      {"cull mode", [](RenderContext& context) { context.setCullMode(CullMode::FRONT); }},
      {"guard band", [](RenderContext& context) { context.setGuardBandEnable(true); }},
      {"depth bias", [](RenderContext& context) { context.setDepthBiasEnable(true); }},
      {"position space", [](RenderContext& context) { context.setVertexPositionSpace(PositionSpace::SCREEN); }},
  };
  for (const Change& change : CHANGES) {
    // Scene 1 is the last one drawn before the change, so 0 tests a switch back to the other
    // program and 1 staying with the same one.
    for (u32 next : {0, 1}) {
      SCOPED_TRACE(testing::Message() << change.name << ", then pixel program " << next);
      // The reference rig sees the scene and the change once each, with no earlier draws whose
      // state could be found again.
      DrawRig fresh(GetParam());
      Scene(fresh, next).bind();
      change.apply(fresh.context());
      ASSERT_OK(fresh.draw());

      DrawRig rig(GetParam());
      const Scene scenes[] = {{rig, 0}, {rig, 1}};
      // Two rounds, so that each pixel program has been returned to and its kernels are already
      // cached when the change comes.
      for (u32 round = 0; round < 2; ++round) {
        for (const Scene& scene : scenes) {
          scene.bind();
          ASSERT_OK(rig.draw());
        }
      }
      change.apply(rig.context());
      // This draw takes up the change with scene 1. With next 0, the kernels remembered for scene
      // 0 date from before the change and must not be used again.
      ASSERT_OK(rig.draw());
      scenes[next].bind();
      ASSERT_OK(rig.draw());
      EXPECT_EQ(rig.heaps().snapshot(), fresh.heaps().snapshot());
    }
  }
}

TEST_P(DrawState, FollowsASamplerWhoseValuesChange) {
  DrawRig rig(GetParam());
  const Scene scene(rig, 0);
  scene.bind();
  ASSERT_OK(rig.draw());
  const testkit::Words before = rig.heaps().sampler(Unit::PS, 0);
  // The sampler is altered in place: its handle stays the same, so a lookup by handle alone would
  // bring back the old words.
  rig.context().findSampler(scene.sampler)->setParams({.addressU = AddressMode::MIRROR});
  scene.bind();
  ASSERT_OK(rig.draw());
  EXPECT_NE(rig.heaps().sampler(Unit::PS, 0)[1], before[1]);
}

TEST_P(DrawState, RefusesADrawWhoseProgramIsGone) {
  DrawRig rig(GetParam());
  rig.context().bindPixelShader(rig.pixelShader());
  // Written straight into the shadow, past the bind call, so that the draw itself meets a handle
  // that no program has.
  rig.unitContext().shadow().pixelShader = 77;
  EXPECT_EQ(rig.draw(), STATUS_INVALID);
}

TEST_P(DrawState, BringsTheAuxiliaryKernelForTheKernelThatIsDrawnWith) {
  constexpr u32 NESTING = 24;
  DrawRig rig(GetParam());
  RenderContext& context = rig.context();
  const Handle flat = rig.pixelShader();
  // The 24 nested conditions are what sets this kernel apart from the flat one. They compare with
  // different numbers, and each is closed by its own END_IF.
  const Handle deep = rig.pixelShader([](FragmentTokenProgram&, TokenBuilder& b) {
    for (u32 level = 0; level < NESTING; ++level)
      b.emit(TokenOpcode::IF_COMPARE_F, CompareCondition::LESS, tok::input(1).x(), tok::imm(float(level)));
    b.emit(TokenOpcode::MUL, tok::temp(0), tok::temp(0), tok::temp(0));
    for (u32 level = 0; level < NESTING; ++level) b.emit(TokenOpcode::END_IF);
  });

  // The second time round, both unit states come from the cache.
  for (Handle program : {deep, flat, deep, flat}) {
    context.bindPixelShader(program);
    ASSERT_OK(rig.draw());
    const UnitFacts& facts = rig.manager().currentKernel(HwUnit::PS)->facts();
    ASSERT_EQ(facts.surfaceFlag, program == deep);
    // Must be cleared again for the flat program and not merely set for the deep one; the
    // alternating order tests both directions.
    EXPECT_EQ(rig.unitContext().shadow().packets.systemInstruction[1] != 0, program == deep);
    EXPECT_EQ(!rig.heaps().surface(Unit::PS, facts.extraSurfaceIndex).empty(), program == deep);
  }
}

TEST(FailedValidation, RecoversAndLeavesNothingBehindWhereverMemoryRunsOut) {
  constexpr PlatformId PLATFORM = PlatformId::P4;
  // Made before any watch exists, so that these blocks do not count as live ones below.
  const Snapshot expected[] = {drawnAfresh(PLATFORM, 1), drawnAfresh(PLATFORM, 2)};
  // Most allocations are the compiler's, which throws its work away whole; the states' own come last.
  u64 total = 0;
  // The first pass lets nothing fail and only measures the total. After that the point of failure
  // moves back from the last allocation, one at a time up to 32 and then in quarters: with a total
  // of 200 it goes on to 82, 132 and 182. A quarter cannot be zero, as the larger steps are
  // reached only when the total is at least 32.
  for (u64 fromEnd = 0; fromEnd <= total; fromEnd += fromEnd < 32 ? 1 : total / 4) {
    testkit::AllocationWatch watch;
    {
      DrawRig rig(PLATFORM);
      const Scene first(rig, 0), second(rig, 1);
      first.bind();
      ASSERT_OK(rig.draw());
      second.bind();
      const u64 before = watch.attempts();
      // Lets the first total - fromEnd allocations of the validation through: with fromEnd 1 only
      // the last one is hit, with fromEnd equal to the total the very first.
      if (fromEnd > 0) watch.failAfter(total - fromEnd);
      (void)rig.context().validateAndEmit();
      watch.stopFailing();
      if (fromEnd == 0) total = watch.attempts() - before;

      // The states that were built before the failure have no root, and must go with their objects all the same.
      const bool replaces = fromEnd % 2 != 0;
      (replaces ? second : first).destroy();
      if (replaces) Scene(rig, 2).bind();
      ASSERT_OK(rig.draw());
      ASSERT_EQ(rig.heaps().snapshot(), expected[replaces]) << fromEnd;
    }
    // The inner block has ended the rig by now, so a block still alive is one that the failed
    // validation or the recovery lost.
    ASSERT_EQ(watch.liveBlocks(), 0u) << fromEnd;
  }
}

}  // namespace
}  // namespace norl3d
