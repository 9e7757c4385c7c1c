/*
 * Draws through a DrawRig and reads back from its heaps the constants, binding tables and surface
 * entries that the draw left for each hardware unit. The small decoders at the top pick fields out
 * of raw surface words, and the fixture gives every parameterised test a rig of its own. Table
 * positions come from the layout of the kernel that a unit currently has, so a draw must come
 * before they are asked for. Some tests make the host refuse locks or allocations or lag behind,
 * and the last one follows stream output from declaration and offset to the vertex count.
 */
#include "norl3d/kernels/kernel_program.h"
#include "norl3d/state/binder/stage_binder.h"
#include "norl3d/tokens/stream_output_declaration.h"
#include "testkit/device/draw_rig.h"

namespace norl3d {
namespace {

using testkit::Unit;
using testkit::Words;

constexpr u32 TYPE_NULL = 7, TYPE_2D = 1;

u32 typeOf(const Words& surface) { return surface.at(0) >> 29; }
// The shift binds tighter than the mask, so this is a nine-bit field, bits 18 to 26.
u32 formatOf(const Words& surface) { return surface.at(0) >> 18 & 0x1FF; }
u32 addressOf(const Words& surface) { return surface.at(1); }
// The field holds the pitch less one: a stride of 40 is stored as 39.
u32 pitchOf(const Words& surface) { return (surface.at(3) >> 3 & 0x1FFFF) + 1; }

// A group is eight words, room for two constants of four. The end is formed from the last word's
// address plus one, since at() may not be asked for the word behind the final group.
Words groupOf(const Words& constants, u32 group) {
  return {&constants.at(8 * group), &constants.at(8 * group + 7) + 1};
}

// The unit must have a kernel, so draw first. The reference belongs to that kernel and does not
// follow the unit when a later draw brings another.
const BindingTableLayout& bindingsOf(DrawRig& rig, HwUnit unit) {
  return rig.manager().currentKernel(unit)->facts().bindings;
}

class StageBinding : public testing::TestWithParam<PlatformId> {
 protected:
  // Must stay declared before context, which is initialised from it.
  DrawRig rig{GetParam()};
  RenderContext& context = rig.context();
};
INSTANTIATE_TEST_SUITE_P(Platforms, StageBinding, testing::ValuesIn(UNIT_PLATFORMS));

TEST_P(StageBinding, GivesEachUnitTheConstantsThatItsKernelReads) {
  // The program reads constant 5 only, yet constant 4 is expected beside it below: constants
  // travel in pairs, and 4 and 5 share a group.
  context.bindVertexShader(rig.vertexShader([](TokenProgram& program, TokenBuilder& b) {
    program.markPushedConstantUsed(5);
    b.emit(TokenOpcode::MOVE, tok::output(1), tok::constant(5));
  }));
  context.bindPixelShader(rig.pixelShader(DrawRig::timesConstant(0)));
  context.setViewportZClipEnable(true);
  context.setVertexShaderConstant(4, {1, 2, 3, 4});
  context.setVertexShaderConstant(5, {5, 6, 7, 8});
  context.setPixelShaderConstant(0, {9, 10, 11, 12});
  context.setFogEnable(true);
  context.setFogMode(FogMode::LINEAR);
  context.setFogColor({0.25f, 0.5f, 0.75f, 1.0f});
  context.setFogLinearCoefficients(3, 4);
  context.setFogDensity(2);
  context.setAlphaReference(0.5f);
  ASSERT_OK(rig.draw());

  const Words vertex = rig.heaps().constants(Unit::VS);
  // Counted from the end, so that whatever the vertex section holds in front of the pair does not
  // matter.
  EXPECT_EQ(groupOf(vertex, vertex.size() / 8 - 1), bitsOf({1, 2, 3, 4, 5, 6, 7, 8}));
  const Words clip = rig.heaps().constants(Unit::CLIP);
  ASSERT_EQ(clip.size(), 3u * 8);
  const Words viewport = rig.heaps().viewport(Unit::SF);
  // The six words of the viewport record are spread over two halves of four words, each padded
  // with a zero.
  EXPECT_EQ(groupOf(clip, 0),
            (Words{viewport[0], viewport[1], viewport[2], 0, viewport[3], viewport[4], viewport[5], 0}));
  EXPECT_EQ(groupOf(clip, 2), bitsOf({0, 0, 0, 0, -1, 1, 0, 0}));

  // Linear fog takes its two coefficients as they are. The density is divided by ln 2 and by the
  // square root of ln 2, which turns powers of e into powers of two: exp(-d * z) equals 2 to the
  // power of -(d / ln 2) * z.
  Words fog = bitsOf({0.25f, 0.5f, 0.75f, 0, 3, 4, 2 / 0.6931471f, 2 / 0.8325546f});
  // The fourth word is no float and not the fog colour's alpha: it is the alpha reference as an
  // integer, 0.5 * 255 = 127.5 rounded up to 128.
  fog[3] = 128;
  const Words pixel = rig.heaps().constants(Unit::PS);
  ASSERT_EQ(pixel.size(), 2u * 8);
  EXPECT_EQ(groupOf(pixel, 0), fog);
  EXPECT_EQ(groupOf(pixel, 1), bitsOf({9, 10, 11, 12, 0, 0, 0, 0}));

  // One new value: the others go into the new buffer too.
  context.setPixelShaderConstant(1, {1, 1, 1, 1});
  ASSERT_OK(rig.draw());
  EXPECT_EQ(groupOf(rig.heaps().constants(Unit::PS), 1), bitsOf({9, 10, 11, 12, 1, 1, 1, 1}));
  // Only the pixel constants changed, so the other units must read the same words as before.
  EXPECT_EQ(rig.heaps().constants(Unit::VS), vertex);
  EXPECT_EQ(rig.heaps().constants(Unit::CLIP), clip);
}

TEST_P(StageBinding, GivesTheSpaceBackOnceNoKernelReadsConstants) {
  const StateHeapAllocator& heaps = rig.manager().heapAllocator();
  context.bindPixelShader(rig.pixelShader(DrawRig::timesConstant(0)));
  ASSERT_OK(rig.draw());
  context.stageBinder()->releaseIdleSpace();
  // A release while a kernel still reads constants must leave their space alone. The same limit of
  // 32768 bytes is crossed downwards at the end, once the space has gone.
  EXPECT_GT(heaps.usedBytes(GENERAL_HEAP), 32768u);

  context.bindPixelShader(rig.pixelShader());
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().constants(), Words{});
  ASSERT_OK(rig.flush());
  context.stageBinder()->releaseIdleSpace();
  EXPECT_LT(heaps.usedBytes(GENERAL_HEAP), 32768u);
}

TEST_P(StageBinding, WritesTheClipSectionOfAllViewports) {
  context.bindVertexShader(rig.vertexShader());
  context.bindGeometryShader(rig.geometryShader([](TokenProgram& program, TokenBuilder& b) {
    // A geometry program that chooses the viewport makes the clip section cover all sixteen
    // instead of the first alone.
    program.declareOutput(3, DeclarationKind::VIEWPORT_INDEX, 0, MASK_X);
    b.emit(TokenOpcode::MOVE, tok::output(3).masked(MASK_X), tok::imm(0.0f));
  }));
  context.bindPixelShader(rig.pixelShader(DrawRig::timesConstant(0)));
  context.setViewportZClipEnable(true);
  context.setPixelShaderConstant(0, {1, 2, 3, 4});
  // Each viewport starts one pixel further right, so its centre tells it apart: number 5 spans 5
  // to 69 and has its centre at 37, which is 32 + 5.
  for (i32 index = 0; index < 16; ++index) context.setViewport(index, {index, 0, 64, 32, {0.0f, 1.0f}});
  ASSERT_OK(rig.draw());
  const Words clip = rig.heaps().constants(Unit::CLIP);
  // Sixteen viewports take 16 groups, 8 more follow, and the closing group is number 24. With a
  // single viewport the same parts took 1 + 1 + 1.
  ASSERT_EQ(clip.size(), 25u * 8);
  for (u32 index = 0; index < 16; ++index) EXPECT_EQ(std::bit_cast<float>(groupOf(clip, index)[4]), 32.0f + index);
  EXPECT_EQ(groupOf(clip, 24), bitsOf({0, 0, 0, 0, -1, 1, 0, 0}));
  EXPECT_EQ(rig.heaps().constants(Unit::PS), bitsOf({1, 2, 3, 4, 0, 0, 0, 0}));
}

TEST_P(StageBinding, BindsTexturesAndTargetsWhereTheKernelLooksForThem) {
  // The slots cover four cases: 0 is read and bound, 1 is bound but not read, 2 is read with
  // nothing bound, and 3 is read with a handle that no call here returned.
  context.bindPixelShader(rig.pixelShader(DrawRig::timesTextures({0, 2, 3})));
  // The rig's texture addresses depend on the width, so textures that a test must tell apart get
  // different widths.
  context.bindShaderView(rig.texture(8, 8), ShaderStage::FRAGMENT, 0);
  context.bindShaderView(rig.texture(16, 8), ShaderStage::FRAGMENT, 1);
  context.bindShaderView(99, ShaderStage::FRAGMENT, 3);
  context.setColorWriteMask(0, {.green = false});
  context.setBlendEnable(0, true);
  ASSERT_OK(rig.draw());
  const BindingTableLayout& bindings = bindingsOf(rig, HwUnit::PS);
  // Both lambdas read the heaps when called, so target() shows the latest draw, while the table
  // indices still come from the first draw's kernel.
  auto texture = [&](u32 slot) { return rig.heaps().surface(Unit::PS, bindings.bindingIndex(slot)); };
  auto target = [&] { return rig.heaps().surface(Unit::PS, bindings.renderTargetIndex(0)); };

  EXPECT_EQ(addressOf(texture(0)), DrawRig::addressOfTexture(8));
  EXPECT_EQ(texture(1), Words{});  // bound, but not read
  EXPECT_EQ(typeOf(texture(2)), TYPE_NULL);
  EXPECT_EQ(texture(3), Words{});
  EXPECT_EQ(std::pair(typeOf(target()), addressOf(target())), std::pair(TYPE_2D, DrawRig::addressOfTexture(64)));
  // The five bits hold the blend enable and the switched-off channels. Two are set, one for
  // blending and one for green.
  EXPECT_EQ(target()[0] >> 13 & 0x1F, 0b00101u);

  // The kernel runs for its alpha test alone.
  context.setAlphaTestEnable(true);
  context.setColorWriteEnable(false);
  ASSERT_OK(rig.draw());
  EXPECT_EQ(typeOf(target()), TYPE_NULL);

  context.bindRenderTarget(NO_HANDLE, 0);
  context.bindDepthStencil(rig.texture(48, 24, SurfaceFormat::R32_FLOAT));
  ASSERT_OK(rig.draw());
  // Without a colour target the null surface takes its size from the depth buffer, each side
  // stored less one: 48 by 24 becomes 47 and 23.
  EXPECT_EQ(std::pair(typeOf(target()), target()[2]), std::pair(TYPE_NULL, 23u << 19 | 47u << 6));
}

TEST_P(StageBinding, GivesUpADrawWhileTheHeapsCannotBeMapped) {
  context.bindPixelShader(rig.pixelShader(DrawRig::timesConstant(0)));
  ASSERT_OK(rig.draw());
  rig.host.failingLocks = 1000;
  EXPECT_TRUE(rig.flush().has(STATUS_INVALID));
  // Set while nothing can be written. The value must survive the refused draw and reach the heap
  // with the first one that succeeds.
  context.setPixelShaderConstant(0, {1, 2, 3, 4});
  EXPECT_EQ(rig.draw(), STATUS_INVALID);

  rig.host.failingLocks = 0;
  ASSERT_OK(rig.draw());
  EXPECT_EQ(rig.heaps().constants(Unit::PS), bitsOf({1, 2, 3, 4, 0, 0, 0, 0}));
}

// Tables straddle the ends of their allocations, and both heaps are used up several times.
TEST_P(StageBinding, KeepsConstantsAndTablesIntactUntilALaggingChipHasDrawn) {
  // With the chip behind, space that earlier draws still read cannot be reused at once, and the
  // refused allocations keep the heaps from growing out of the shortage.
  rig.host.lag = 2;
  rig.host.refusedContents = AllocationFlags::HOLDS_STATE;
  rig.verifyDrawsWhenTheyRun();
  context.bindPixelShader(rig.pixelShader([](FragmentTokenProgram& program, TokenBuilder& b) {
    DrawRig::timesTextures({0, 1, 2, 3, 4, 5, 6, 7})(program, b);
    for (u32 index : {0, 31}) DrawRig::timesConstant(index)(program, b);
  }));
  const Handle textures[] = {rig.texture(1, 1), rig.texture(2, 1), rig.texture(3, 1)};
  for (u32 draw = 0; draw < 450; ++draw) {
    // Changing a texture and a constant before each draw forces both a new table and new
    // constants. Draw 4 uses the texture of width 4 % 3 + 1 = 2.
    context.bindShaderView(textures[draw % 3], ShaderStage::FRAGMENT, 7);
    context.setPixelShaderConstant(0, {float(draw)});
    ASSERT_OK(rig.verifiedDraw());
    ASSERT_LE(rig.rounds, 4u);
    ASSERT_EQ(addressOf(rig.heaps().surface(Unit::PS, bindingsOf(rig, HwUnit::PS).bindingIndex(7))),
              DrawRig::addressOfTexture(draw % 3 + 1));
    ASSERT_EQ(rig.heaps().constants(Unit::PS)[0], std::bit_cast<u32>(float(draw)));
  }
}

// Every unit that runs has a table, if only for the scratch surface, and all five must fit in a heap that cannot grow.
TEST_P(StageBinding, FitsTheTablesOfAllFiveUnitsIntoAHeapThatCannotGrow) {
  rig.host.refusedContents = AllocationFlags::HOLDS_STATE;
  context.bindVertexShader(rig.vertexShader());
  context.bindGeometryShader(rig.geometryShader());
  context.bindPixelShader(rig.pixelShader(DrawRig::timesTextures({0})));
  context.bindShaderView(rig.texture(8, 8), ShaderStage::FRAGMENT, 0);
  // Clipping brings in the clip unit's kernel, which the loop over all units below relies on.
  context.setViewportZClipEnable(true);
  ASSERT_OK(rig.draw());
  for (HwUnit unit : KERNEL_UNITS) EXPECT_NE(rig.manager().currentKernel(unit), nullptr);
  EXPECT_EQ(addressOf(rig.heaps().surface(Unit::PS, bindingsOf(rig, HwUnit::PS).bindingIndex(0))),
            DrawRig::addressOfTexture(8));
  EXPECT_EQ(rig.manager().heapAllocator().heapBuffer(SURFACE_HEAP)->sizeBytes(), 0x20000u);
}

TEST(StreamOutputBinding, InterleavesTheEntriesAndCountsTheVerticesThatStillFit) {
  constexpr u32 ADDRESS = 0x60000000, STRIDE = 40;
  DrawRig rig(PlatformId::P4);
  RenderContext& context = rig.context();
  RefPtr<StreamOutputDeclaration> declaration;
  ASSERT_OK(StreamOutputDeclaration::create(3, STRIDE, declaration));
  // Entries are packed in entry order, whatever their third argument: 16 bytes, then 8, then 12,
  // which gives offsets 0, 16 and 24 behind the start at 100. The 36 bytes leave 4 unused in the
  // stride of 40.
  ASSERT_OK(declaration->setEntry(0, 0, 0, MASK_XYZW));
  ASSERT_OK(declaration->setEntry(1, 0, 2, MASK_XY));
  ASSERT_OK(declaration->setEntry(2, 0, 1, MASK_XYZ));
  RefPtr<Resource> buffer;
  ASSERT_OK(createBufferResource(ResourceKind::STREAM_OUTPUT_BUFFER, ADDRESS, 1000, buffer));
  RefPtr<ResourceView> view;
  // The view covers the whole buffer: 250 elements of 4 bytes are 1000 bytes.
  ASSERT_OK(createObject<ResourceView>(view, ResourceKind::STREAM_OUTPUT_BUFFER, SurfaceFormat::R32_FLOAT,
                                       SurfaceRange{}, BufferRange{.elementCount = 250}, buffer.get()));
  context.bindVertexShader(rig.vertexShader());
  context.bindStreamOutputDeclaration(context.createStreamOutputDeclaration(declaration.get()));
  ASSERT_TRUE(context.bindStreamOutputTarget(context.createView(view.get()), 0));
  context.setStreamOutputOffset(0, 100);
  ASSERT_OK(rig.draw());

  const std::tuple<u32, u32, u32> ENTRIES[] = {
      {ADDRESS + 100, 0x00, STRIDE}, {ADDRESS + 116, 0x85, STRIDE}, {ADDRESS + 124, 0x40, STRIDE}};
  for (u32 entry = 0; entry < std::size(ENTRIES); ++entry) {
    const Words surface = rig.heaps().surface(Unit::GS, bindingsOf(rig, HwUnit::GS).streamOutEntryIndex(entry));
    EXPECT_EQ(std::tuple(addressOf(surface), formatOf(surface), pitchOf(surface)), ENTRIES[entry]);
  }

  // Whole vertices that fit behind the offset: (1000 - 100) / 40 = 22, with the half vertex
  // dropped. Appending right after goes on from 100 with nothing counted yet. An offset at or past
  // the end must give 0 and not wrap round to a huge count.
  const std::pair<u32, u32> CAPACITIES[] = {{100, 22}, {STREAM_OUTPUT_APPEND, 22}, {960, 1}, {1000, 0}, {2000, 0}};
  for (const auto& [offset, capacity] : CAPACITIES) {
    context.setStreamOutputOffset(0, offset);
    ASSERT_OK(rig.draw());
    EXPECT_EQ(rig.heaps().constants(Unit::GS).at(0), capacity) << offset;
  }

  // Appending with another stride goes on behind the vertices that the chip has counted.
  MappableBuffer& counters =
      *context.findView(context.currentShadow().streamOutputCounters[0])->resource()->asMappable();
  // Plays the chip's part by writing the vertex count itself, after the draw and flush at offset
  // 100. The new stride applies only afterwards, so the counted vertices are measured with the
  // previous one. The checks do not stop the test, since a fatal assertion cannot be used in a
  // lambda that returns a value.
  auto capacityAfter = [&](u32 written, u32 newStride) {
    context.setStreamOutputOffset(0, 100);
    EXPECT_OK(rig.draw());
    EXPECT_OK(rig.flush());
    std::memcpy(counters.lock(LOCK_FOR_WRITING), &written, sizeof written);
    counters.unlock();
    EXPECT_OK(StreamOutputDeclaration::create(1, newStride, declaration));
    EXPECT_OK(declaration->setEntry(0, 0, 0, MASK_XYZW));
    context.bindStreamOutputDeclaration(context.createStreamOutputDeclaration(declaration.get()));
    context.setStreamOutputOffset(0, STREAM_OUTPUT_APPEND);
    EXPECT_OK(rig.draw());
    return rig.heaps().constants(Unit::GS).at(0);
  };
  // 5 vertices of the old stride 40 end at 100 + 200 = 300, and (1000 - 300) / 20 = 35.
  EXPECT_EQ(capacityAfter(5, 20), 35u);
  // Relies on the call before, which left a stride of 20: 100 + 100 * 20 = 2100 lies past the end,
  // so nothing fits.
  EXPECT_EQ(capacityAfter(100, 16), 0u);
}

}  // namespace
}  // namespace norl3d
