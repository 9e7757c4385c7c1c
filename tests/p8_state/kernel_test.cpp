/*
 * Checks what platform-8 draws leave in the chip's packets and heaps: unit records, pushed
 * constants, binding tables, samplers and scratch space, and also how long cached kernels and
 * older tables last. The tests bind shaders and state on a P8Rig, draw, and read the outcome back
 * through the rig. addsConstants, addsTextures and indexesAnArray return bodies that the rig's
 * shader builders run while they write a program. Readings follow a draw or a flush, so a changed
 * state has to be sent before it can be checked; verifiedDraw also compares earlier draws once a
 * lagging chip reaches them.
 */
#include "norl3d/device/context/p8/unit_writer_p8.h"
#include "norl3d/device/device_resources.h"
#include "tests/p8_state/p8_rig.h"

namespace norl3d {
namespace {

using enum DeclarationKind;
using enum ShaderStage;

// The list is captured by copy, as the body runs only when the shader is built. Each constant is
// marked as used as well as read, and is added to temporary 0, which the pixel shader finally
// writes out.
P8Rig::Body addsConstants(std::vector<u32> indices) {
  return [=](TokenProgram& program, TokenBuilder& b) {
    for (u32 index : indices) {
      program.markPushedConstantUsed(index);
      b.emit(TokenOpcode::ADD, tok::temp(0), tok::temp(0), tok::constant(index));
    }
  };
}

// Each sample uses the running sum in temporary 0 as its coordinate and goes back into that sum
// through temporary 1, so every texture affects the final colour.
P8Rig::Body addsTextures(std::vector<u32> units) {
  return [=](TokenProgram& program, TokenBuilder& b) {
    for (u32 unit : units) {
      program.markSamplerUsed(unit);
      program.declareResource(unit, ResourceDimension::TEXTURE_2D);
      b.emit(TokenOpcode::SAMPLE, tok::temp(1), tok::temp(0), tok::resource(unit), tok::sampler(unit));
      b.emit(TokenOpcode::ADD, tok::temp(0), tok::temp(0), tok::temp(1));
    }
  };
}

// The memory must be at least as long as the code, because first() may not ask for more than the
// span holds.
bool startsWith(std::span<const u8> memory, std::span<const u8> code) {
  return std::ranges::equal(memory.first(code.size()), code);
}

TEST(UnitsP8, AreToldOfTheirKernelsAndSwitchedOffWithoutThem) {
  P8Rig rig;
  ASSERT_OK(rig.draw());
  // Taken with no program bound. The end of the test must get back to exactly this, with nothing
  // left over from the two kernels.
  const Snapshot off = rig.heaps().snapshot();
  rig.c.bindVertexShader(rig.vertexShader());
  rig.c.bindPixelShader(rig.pixelShader({{1, COLOR, 0, InterpolationMode::LINEAR}}));
  ASSERT_OK(rig.draw());
  const testkit::HeapReader heaps = rig.heaps();

  const KernelP8Base& vertex = *rig.c.getStateManager().currentKernel(VERTEX);
  ASSERT_TRUE(heaps.runsKernel(Unit::VS));
  EXPECT_TRUE(startsWith(heaps.kernel(Unit::VS), vertex.getKernelBuffer().bytes()));
  EXPECT_EQ(heaps.unitRecord(Unit::VS)[4], vertex.facts().dispatchGrfStart << 20 | 2 << 11);
  EXPECT_EQ(rig.chip.get(op::URB_P8), (Words{0x78050001, 252, 4}));

  const auto& pixel = static_cast<const PsKernelP8&>(*rig.c.getStateManager().currentKernel(FRAGMENT));
  const PixelFactsP8& facts = pixel.pixelFacts();
  const Words unit = heaps.unitRecord(Unit::PS);
  ASSERT_TRUE(heaps.runsKernel(Unit::PS));
  // Widths 8, 16 and 32 are enabled by the bits of value 1, 2 and 4, which is width / 8. All three
  // share one kernel buffer and differ in their offset into it.
  for (u32 width = 8; const PixelWidthFacts& code : {facts.simd8, facts.simd16, facts.simd32}) {
    EXPECT_EQ((unit[5] & width / 8) != 0, code.enabled);
    if (const u32 dword = heaps.pixelKernelDword(width); code.enabled) {
      EXPECT_TRUE(startsWith(heaps.kernel(Unit::PS, dword), pixel.getKernelBuffer().bytes().subspan(code.codeOffset)));
      // The dword that holds a width's kernel pointer also decides where its start register sits:
      // bits 16 to 22 for dword 1, bits 8 to 14 for dword 7, and bits 0 to 6 otherwise.
      EXPECT_EQ(unit[4] >> (dword == 1 ? 16 : dword == 7 ? 8 : 0) & 0x7F, code.grfStart);
    }
    width *= 2;
  }
  EXPECT_EQ(unit[6] >> 10 & 0x3F, facts.barycentricModes);
  EXPECT_EQ(heaps.unitRecord(Unit::CLIP)[2] >> 8 & 1, 1u) << "the clipper must interpolate linearly too";

  rig.c.bindVertexShader(NO_HANDLE);
  rig.c.bindPixelShader(NO_HANDLE);
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().snapshot(), off);
}

TEST(UnitsP8, ThePixelUnitKillsForADiscardAChromaKeyOrCoverage) {
  P8Rig rig;
  // Each call draws again, so it reports the state bound at that moment.
  const auto kills = [&] { return rig.drawn(op::PS_P8)[5] >> 22 & 1; };
  rig.c.bindPixelShader(rig.pixelShader({{1, COLOR}}, [](auto&, TokenBuilder& b) {
    b.emit(TokenOpcode::DISCARD_TEST, TestMode::ZERO, tok::temp(0).x());
  }));
  EXPECT_TRUE(kills());
  // This shader has no discard of its own, so only the sampler or the coverage setting can turn
  // the bit on. Replacing the sampler with a plain one must clear it again.
  rig.c.bindPixelShader(rig.pixelShader({{2, TEXCOORD}}, addsTextures({1})));
  rig.c.bindSampler(rig.sampler({.chromaKeyEnable = true}), FRAGMENT, 1);
  EXPECT_TRUE(kills());
  rig.c.bindSampler(rig.sampler({}), FRAGMENT, 1);
  EXPECT_FALSE(kills());
  rig.c.setAlphaToCoverageEnable(true);
  EXPECT_TRUE(kills());
}

TEST(PushedConstantsP8, AreTheFogThenTheWindowRowsThenThePairsThatAreRead) {
  P8Rig rig;
  rig.c.bindRenderTarget(rig.surface(SurfaceFormat::BGRA8_UNORM), 0);
  rig.c.bindPixelShader(rig.pixelShader({{0, POSITION}}, addsConstants({1, 30})));
  // Every constant holds its own index, so the values show which ones were pushed. The shader
  // reads 1 and 30, which brings in the pairs 0, 1 and 30, 31; constant 2 is set but must not
  // appear.
  for (u32 index : {0, 1, 2, 30, 31}) rig.c.setPixelShaderConstant(index, filledArray<4>(static_cast<float>(index)));
  // The target has 32 rows, so the first value is 32 - 0.5 = 31.5, with a step of -1. With the
  // lowest row first they become 0.5 and 1.
  Words expected = floatWords({31.5f, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 30, 30, 30, 30, 31, 31, 31, 31});
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().constants(Unit::PS), expected);

  rig.c.setTargetRowOrder(RowOrder::LOWEST_FIRST);
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().constants(Unit::PS)[0], std::bit_cast<u32>(0.5f));
  EXPECT_EQ(rig.heaps().constants(Unit::PS)[1], std::bit_cast<u32>(1.0f));
  // Restored so that `expected` still holds for the rows behind the fog.
  rig.c.setTargetRowOrder(RowOrder::TOP_FIRST);

  rig.c.setFogEnable(true), rig.c.setFogMode(FogMode::LINEAR);
  rig.c.setFogColor({1, 2, 3, 4}), rig.c.setFogLinearCoefficients(5, 6);
  // Colour, then the two coefficients, then two zeros that fill up eight values. The block goes in
  // front and what follows it stays the same.
  const Words fog = floatWords({1, 2, 3, 4, 5, 6, 0, 0});
  expected.insert(expected.begin(), fog.begin(), fog.end());
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().constants(Unit::PS), expected);

  rig.c.setFogEnable(false);
  // This shader reads neither the position nor a constant, and fog is off, so nothing at all is
  // pushed.
  rig.c.bindPixelShader(rig.pixelShader());
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().constants(Unit::PS), Words{});
}

// A unit that has no texture has neither a view nor a sampler, and is sampled as on the other families: through the
// null surface, with an entry of zeros, and the draw goes ahead.
TEST(BindingTableP8, SamplesAUnitWithoutATextureThroughTheNullSurface) {
  constexpr u32 NULL_TYPE = 7;
  P8Rig rig;
  rig.c.bindPixelShader(rig.pixelShader({{2, TEXCOORD}}, addsTextures({0, 1})));
  rig.c.bindSampler(rig.sampler({.lodBias = -1}), FRAGMENT, 1);
  ASSERT_OK(rig.draw());
  const BindingTableLayout bindings = rig.c.getStateManager().currentFacts(FRAGMENT).bindings;
  for (u32 unit : {0, 1}) EXPECT_EQ(rig.heaps().surface(Unit::PS, bindings.bindingIndex(unit)).at(0) >> 29, NULL_TYPE);
  // Words(4) is four zero words, not a list holding the number 4.
  EXPECT_EQ(rig.heaps().sampler(Unit::PS, 0), Words(4));
  EXPECT_EQ(rig.heaps().sampler(Unit::PS, 1)[0], 0x90003E00);
  EXPECT_EQ(rig.chip.get(op::PS_P8)[2] >> 27 & 7, 1u);
}

TEST(BindingTableP8, HasASurfaceAndASamplerForEachSlotThatIsUsed) {
  constexpr u32 TEXTURE = 0x60000000, NULL_TYPE = 7;
  P8Rig rig;
  // The shader samples units 0 and 2 and writes to target 3. Unit 0 gets a sampler but no view,
  // and unit 1 is left unused between them.
  rig.c.bindPixelShader(rig.pixelShader({{2, TEXCOORD}}, addsTextures({0, 2}), 3));
  rig.c.bindRenderTarget(rig.surface(SurfaceFormat::BGRA8_UNORM), 3);
  rig.c.bindShaderView(rig.surface(SurfaceFormat::RGBA_DXT1, {.pitch = 16}, {4, 4}, ResourceKind::TEXTURE, TEXTURE),
                       FRAGMENT, 2);
  rig.c.bindSampler(rig.sampler({.borderColor = {1, 0, 0, 0}}), FRAGMENT, 0);
  rig.c.bindSampler(rig.sampler({.lodBias = -1, .borderColor = {0, 1, 0, 0}}, 1), FRAGMENT, 2);
  ASSERT_OK(rig.draw());

  const BindingTableLayout bindings = rig.c.getStateManager().currentFacts(FRAGMENT).bindings;
  // Reads the heaps anew on each call, so the same lambda serves after the second draw. The layout
  // above is a copy.
  const auto surface = [&](u32 index) { return rig.heaps().surface(Unit::PS, index); };
  EXPECT_EQ(surface(bindings.bindingIndex(0)).at(0) >> 29, NULL_TYPE);
  // A slot that the shader does not use has no surface at all, whereas unit 0, used without a
  // view, has a null one.
  EXPECT_EQ(surface(bindings.bindingIndex(1)), Words{});
  EXPECT_EQ(surface(bindings.bindingIndex(2)).at(1), TEXTURE);
  // The table counts the shader's outputs: its first target entry reaches the surface bound at
  // slot 3.
  EXPECT_EQ(surface(bindings.renderTargetIndex(0)).at(1), P8Rig::SURFACE);
  EXPECT_EQ(rig.heaps().borderColor(Unit::PS, 0)[0], 0x00FFu);
  // Samplers are placed by unit number, so the unused unit 1 leaves an entry of zeros before that
  // of unit 2.
  EXPECT_EQ(rig.heaps().sampler(Unit::PS, 1), Words(4));
  EXPECT_EQ(rig.heaps().sampler(Unit::PS, 2)[0], 0x90003E00);
  EXPECT_EQ(rig.heaps().borderColor(Unit::PS, 2)[0], 0xFF00u);
  EXPECT_EQ(rig.chip.get(op::PS_P8)[2] >> 27 & 7, 1u);

  rig.c.setColorWriteEnable(false);
  ASSERT_OK(rig.draw());
  // With colour writes off the entry stays in the table but turns into a null surface.
  EXPECT_EQ(surface(bindings.renderTargetIndex(0)).at(0) >> 29, NULL_TYPE);
  rig.c.bindRenderTarget(rig.surface(SurfaceFormat::RGBA_DXT1), 3);
  EXPECT_EQ(rig.draw(), STATUS_INVALID);
}

TEST(ManagerP8, KeepsAKernelForEachKeyUntilItsProgramGoes) {
  P8Rig rig;
  const StateObjectManagerP8& manager = rig.c.getStateManager();
  const Handle program = rig.pixelShader();
  rig.c.bindPixelShader(program);
  for (u32 draw = 0; draw < 4; ++draw) {
    // The colour input follows the shade mode, so the mode is part of the key. Four draws
    // alternate between two modes and must build two kernels, not four.
    rig.c.setShadeMode(draw % 2 ? InterpolationMode::FLAT : InterpolationMode::PERSPECTIVE);
    ASSERT_OK(rig.verifiedDraw());
  }
  EXPECT_EQ(manager.cachedKernelCount(FRAGMENT), 2u);

  // This one's kernel is built for a draw that is then refused.
  rig.c.bindRenderTarget(rig.surface(SurfaceFormat::RGBA_DXT1), 0);
  rig.c.setShadeMode(InterpolationMode::LINEAR);
  EXPECT_EQ(rig.draw(), STATUS_INVALID);
  // Destroying the program drops all three of its kernels, including the one whose draw was
  // refused. The next draw succeeds though the refused target is still bound.
  rig.c.destroyPixelShader(program);
  EXPECT_EQ(manager.cachedKernelCount(FRAGMENT), 0u);
  EXPECT_OK(rig.verifiedDraw());
}

TEST(ManagerP8, MoreVertexShadersThanACacheHoldsAllDraw) {
  for (bool heapsCanGrow : {true, false}) {
    P8Rig rig;
    rig.host.lag = 1;
    // In the second pass the host refuses the allocations that hold state, so the heaps have to
    // make do with what they have.
    rig.host.refusedContents = heapsCanGrow ? 0 : AllocationFlags::HOLDS_STATE;
    const Handle first = rig.vertexShader({{0, POSITION}});
    for (u32 shader = 0; shader < 1100; ++shader) {
      // Every hundredth draw returns to the first shader, which must work whether or not its
      // kernel is still cached. The others are new handles, about 1090 in all, and none is
      // destroyed, so a count below 1000 means that kernels were evicted.
      rig.c.bindVertexShader(shader % 100 == 0 ? first : rig.vertexShader({{0, POSITION}}));
      ASSERT_OK(rig.verifiedDraw()) << "shader " << shader;
    }
    EXPECT_LT(rig.c.getStateManager().cachedKernelCount(VERTEX), 1000u);
  }
}

// Reads an array of `elements` at the index that the first input's x gives, after it has written one element.
P8Rig::Body indexesAnArray(u32 elements, const TokenOperand& into) {
  // `into` is copied into the closure, so callers may pass a temporary. The program must declare
  // inputs 0 and 1, and the array needs two elements or more because element 1 is written.
  return [=](TokenProgram& program, TokenBuilder& b) {
    program.declareTempArray(0, elements);
    program.markTempsUsed(2);
    b.emit(TokenOpcode::F_TO_I, tok::temp(1), tok::input(0));
    b.emit(TokenOpcode::MOVE, tok::tempArray(0, 1), tok::input(1));
    b.emit(TokenOpcode::MOVE, into, tok::tempArray(0).indexedBy(tok::temp(1).x()));
  };
}

// The stages run side by side, so each has a scratch space of its own even where two need the same: here a vertex and
// a pixel kernel of one scratch size, whose units run as many threads.
TEST(ManagerP8, GivesEachStageAScratchSpaceOfItsOwn) {
  P8Rig rig;
  rig.c.bindVertexShader(rig.vertexShader(P8Rig::attributes(), indexesAnArray(1000, tok::output(1))));
  rig.c.bindPixelShader(rig.pixelShader({{0, POSITION}, {1, COLOR}}, indexesAnArray(65, tok::temp(0))));
  ASSERT_OK(rig.draw());

  const StateObjectManagerP8& manager = rig.c.getStateManager();
  const u32 bytesPerThread = manager.currentFacts(VERTEX).scratchSize;
  // Arrays of 1000 and 65 elements must come to the same scratch size per thread. Together with
  // the equal thread counts and the size above zero, this gives the overlap check two equal,
  // non-empty ranges.
  ASSERT_EQ(manager.currentFacts(FRAGMENT).scratchSize, bytesPerThread);
  const u32 threads = UnitWriterP8(rig.c, VERTEX).threadCount(bytesPerThread);
  ASSERT_EQ(UnitWriterP8(rig.c, FRAGMENT).threadCount(bytesPerThread), threads);
  ASSERT_GT(bytesPerThread, 0u);
  const auto spaceOf = [&](u32 opcode) {
    // The low ten bits are not part of the address: 0x12345C07 gives a base of 0x12345C00.
    const u32 base = rig.chip.get(opcode)[3] & ~0x3FFu;
    return std::pair(base, base + threads * bytesPerThread);
  };
  const auto [vertexStart, vertexEnd] = spaceOf(op::VS_P8);
  const auto [pixelStart, pixelEnd] = spaceOf(op::PS_P8);
  // The ends are exclusive, so two spaces that touch do not overlap.
  EXPECT_TRUE(vertexEnd <= pixelStart || pixelEnd <= vertexStart)
      << std::hex << vertexStart << " to " << vertexEnd << " against " << pixelStart << " to " << pixelEnd;
}

TEST(StageBinderP8, TablesThatSpanAllocationsSurviveALaggingChip) {
  P8Rig rig;
  rig.host.lag = 2;
  const std::vector<u32> units{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  rig.c.bindPixelShader(rig.pixelShader({{2, TEXCOORD}}, addsTextures(units)));
  for (u32 unit : units) rig.c.bindSampler(rig.sampler({}), FRAGMENT, unit);
  for (u32 draw = 0; draw < 200; ++draw) {
    // Each draw changes the sampler and the view of one unit among the first 13, with values of
    // its own, so a table overwritten too early differs from its snapshot. Units 13 to 15 keep
    // their first samplers and get no view.
    rig.c.bindSampler(rig.sampler({.borderColor = {static_cast<float>(draw)}}), FRAGMENT, draw % 13);
    rig.c.bindShaderView(rig.surface(SurfaceFormat::R8_UNORM, {.pitch = 4 + draw}), FRAGMENT, draw % 13);
    // Eviction happens while older draws may still be waiting, and what they point to has to
    // outlive it.
    if (draw % 30 == 0) rig.c.evictUnusedStates();
    ASSERT_OK(rig.verifiedDraw());
  }
}

TEST(DeviceResourcesP8, ACopyDrawsWithItsOwnStateAndLeavesTheCallersAlone) {
  constexpr u32 SOURCE = 0x60000000, TARGET = 0x70000000;
  P8Rig rig;
  rig.c.setViewport(0, {0, 0, 8, 8});
  rig.c.bindPixelShader(rig.pixelShader());
  ASSERT_OK(rig.draw());
  const Snapshot before = rig.heaps().snapshot();
  RefPtr<Resource> source, target;
  ASSERT_OK(createSurfaceResource(ResourceKind::TEXTURE, SOURCE, {.pitch = 64, .width = 16, .height = 16}, source));
  ASSERT_OK(createSurfaceResource(ResourceKind::TEXTURE, TARGET, {.pitch = 64, .width = 16, .height = 16}, target));
  ASSERT_OK(rig->getDeviceResources().copyLevel({*target}, {*source}, SurfaceFormat::BGRA8_UNORM));
  // The copy has to reach the chip before its tables are read; no draw of the caller's has
  // replaced them yet.
  ASSERT_OK(rig.flush());

  const testkit::HeapReader heaps(rig.host.chip, rig.host.reader());
  EXPECT_EQ(heaps.surface(Unit::PS, 1).at(1), SOURCE);
  EXPECT_EQ(heaps.surface(Unit::PS, 2).at(1), TARGET);
  ASSERT_OK(rig.draw());
  // The caller binds nothing again after the copy, so an equal snapshot means that its own state
  // came back in full.
  EXPECT_EQ(rig.heaps().snapshot(), before);
}

}  // namespace
}  // namespace norl3d
