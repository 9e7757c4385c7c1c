// Objects, shadows, and the buffers that the context makes for itself.

#include "norl3d/tokens/stream_output_declaration.h"
#include "testkit/device/draw_rig.h"

namespace norl3d {
namespace {

namespace op = testkit::op;
using enum ShaderStage;

// Each test drives a render context and reads the result from its current shadow, from the state
// still pending or from the chip's registers. Objects become handles, handles are bound into slots
// of the selected shadow, and a draw sends the state on. The later tests bind stream output
// buffers, whose counters the context makes for itself, and the last makes creation fail at one
// allocation after another. The fixture makes a new rig for each test, so handle numbers start
// afresh.
class Handles : public testing::Test {
 protected:
  // An R32_FLOAT element is four bytes, so 64 bytes give a view of 16 elements, the whole buffer.
  RefPtr<ResourceView> streamOutputView(u32 bytes) {
    RefPtr<Resource> buffer;
    EXPECT_OK(createBufferResource(ResourceKind::STREAM_OUTPUT_BUFFER, 0x60000000, bytes, buffer));
    RefPtr<ResourceView> view;
    EXPECT_OK(createObject<ResourceView>(view, ResourceKind::STREAM_OUTPUT_BUFFER, SurfaceFormat::R32_FLOAT,
                                         SurfaceRange{}, BufferRange{.elementCount = bytes / 4}, buffer.get()));
    return view;
  }

  // The rig must stay declared before the reference, since members are initialized in that order.
  DrawRig rig{PlatformId::P7};
  RenderContext& c = rig.context();
};

TEST_F(Handles, AreReissuedInTheOrderOfTheirRelease) {
  const auto create = [&] { return rig.sampler({}); };
  EXPECT_EQ(c.createSampler(nullptr), NO_HANDLE);
  EXPECT_EQ((std::array{create(), create(), create()}), (std::array{1u, 2u, 3u}));
  // The second release of 1 and the unknown 9 must count for nothing. If 1 were queued twice, the
  // last create below would return 1 instead of 4.
  for (Handle handle : {1u, 3u, 1u, 9u}) c.destroySampler(handle);
  EXPECT_EQ((std::array{create(), create(), create()}), (std::array{1u, 3u, 4u}));
}

TEST_F(Handles, ABadBindIsRefused) {
  const Handle sampler = rig.sampler({}), view = rig.texture(8, 8);
  EXPECT_FALSE(c.bindSampler(sampler, FRAGMENT, MAX_SAMPLERS) || c.bindSampler(sampler, ShaderStage{3}, 0));
  EXPECT_FALSE(c.bindShaderView(view, FRAGMENT, 200) || c.bindShaderView(view, ShaderStage{3}, 0));
  // The view is of a texture, so it is refused as a stream output target even though slot 0
  // exists.
  EXPECT_FALSE(c.bindConstantBuffer(view, ShaderStage{3}, 0) || c.bindStreamOutputTarget(view, 0));
  EXPECT_FALSE(c.bindVertexShader(7));
  EXPECT_EQ(c.currentShadow().vertexShader, INVALID_HANDLE);
}

TEST_F(Handles, ADestroyedViewLeavesEveryShadow) {
  const Handle view = rig.texture(8, 8), shadows[] = {DEFAULT_STATE_SHADOW, c.createStateShadow()};
  for (Handle shadow : shadows) {
    c.selectStateShadow(shadow);
    EXPECT_TRUE(c.bindRenderTarget(view, 3) && c.bindShaderView(view, FRAGMENT, 2) &&
                c.bindConstantBuffer(view, VERTEX, 1));
  }
  // The real view goes first, so the slots already hold the two reserved values when those are
  // destroyed in turn.
  for (Handle handle : {view, NO_HANDLE, INVALID_HANDLE}) c.destroyView(handle);
  c.destroyPixelShader(NO_HANDLE);
  for (Handle shadow : shadows) {
    c.selectStateShadow(shadow);
    const StateShadow& s = c.currentShadow();
    // A render target that was lost reads differently from slot 4, which never had one. The other
    // slots go back to NO_HANDLE.
    EXPECT_EQ(s.renderTargets[3], INVALID_HANDLE);
    EXPECT_EQ((std::array{s.shaderViews[FRAGMENT][2], s.constantBuffers[VERTEX][1], s.renderTargets[4], s.pixelShader}),
              filledArray<4>(NO_HANDLE));
  }
}

TEST_F(Handles, TheDefaultShadowOutlivesAllOthers) {
  const Handle second = c.createStateShadow();
  ASSERT_TRUE(c.selectStateShadow(second));
  // The second shadow is current, so this would copy it onto itself.
  EXPECT_FALSE(c.copyStateShadow(second) || c.selectStateShadow(99));
  // The first three must be ignored. The last is the current shadow, and destroying it makes the
  // default one current.
  for (Handle handle : {DEFAULT_STATE_SHADOW, NO_HANDLE, 99u, second}) c.destroyStateShadow(handle);
  EXPECT_EQ(c.getCurrentStateShadow(), DEFAULT_STATE_SHADOW);
  // Unlike a sampler's, the handle of a destroyed shadow is not issued again at once.
  EXPECT_EQ(c.createStateShadow(), second + 1);
  EXPECT_OK(rig.draw());
}

// The buffers that the chip writes for the whole context belong to every shadow, however late it was made.
TEST(StateShadows, AllNameTheContextsOwnBuffers) {
  for (const PlatformId platform : {PlatformId::P3, PlatformId::P4, PlatformId::P6, PlatformId::P7}) {
    SCOPED_TRACE(testing::Message() << "platform " << valueOf(platform));
    DrawRig rig(platform);
    RenderContext& c = rig.context();
    // This reference is read again after another shadow is made and selected, so a shadow must not
    // move in memory.
    const StateShadow& first = c.currentShadow();
    EXPECT_NE(c.findView(first.contextBufferView), nullptr);
    EXPECT_EQ(c.findView(first.streamOutputStatisticsView) != nullptr, platform != PlatformId::P7);
    ASSERT_TRUE(c.selectStateShadow(c.createStateShadow()));
    EXPECT_EQ(c.currentShadow().contextBufferView, first.contextBufferView);
    EXPECT_EQ(c.currentShadow().streamOutputStatisticsView, first.streamOutputStatisticsView);
  }
}

TEST_F(Handles, SamplingWhatWasRenderedFlushesOnce) {
  const Handle view = rig.texture(8, 8);
  ASSERT_OK(rig.draw());
  c.bindRenderTarget(view, 1);
  EXPECT_FALSE(c.hasPendingState());
  c.bindShaderView(view, FRAGMENT, 0);
  // No draw comes between the two binds: having been bound as a target is enough to call for a
  // flush.
  EXPECT_TRUE(rig.unitContext().shadow().dirtyPackets.has(Packet::FLUSH));
  ASSERT_OK(rig.draw());
  c.bindShaderView(view, FRAGMENT, 1);
  EXPECT_FALSE(c.hasPendingState());
}

TEST_F(Handles, ACounterBufferThatCannotBeClearedIsGivenBack) {
  const RefPtr<ResourceView> view = streamOutputView(64);
  rig.host.failingLocks = 1000;
  EXPECT_FALSE(c.bindStreamOutputTarget(c.createView(view.get()), 0));
  // Fewer than 100 of the 1000 failures may be used up, so the bind has to give up rather than
  // retry without end.
  EXPECT_GT(rig.host.failingLocks, 900u);
  rig.host.failingLocks = 0;
  EXPECT_TRUE(c.bindStreamOutputTarget(c.createView(view.get()), 0));
}

// The chip counts what it writes into a buffer, whichever view it is written through.
TEST_F(Handles, ViewsOfOneBufferShareItsCounters) {
  const RefPtr<ResourceView> first = streamOutputView(64);
  RefPtr<ResourceView> second;
  ASSERT_OK(createObject<ResourceView>(second, ResourceKind::STREAM_OUTPUT_BUFFER, SurfaceFormat::R32_FLOAT,
                                       SurfaceRange{}, BufferRange{.elementCount = 8}, first->resource()));
  const Handle firstHandle = c.createView(first.get()), secondHandle = c.createView(second.get());
  ASSERT_TRUE(c.bindStreamOutputTarget(firstHandle, 0) && c.bindStreamOutputTarget(secondHandle, 1));
  const StateShadow& s = c.currentShadow();
  // Without this, two unbound counters would also compare equal below.
  EXPECT_TRUE(isBound(s.streamOutputCounters[0]));
  EXPECT_EQ(s.streamOutputCounters[0], s.streamOutputCounters[1]);

  c.setVertexStream(0, first->resource());
  EXPECT_EQ(s.vertexStreamCounter, s.streamOutputCounters[0]);
}

TEST_F(Handles, StreamOutputStopsAtTheEndOfItsBuffer) {
  RefPtr<StreamOutputDeclaration> declaration;
  ASSERT_OK(StreamOutputDeclaration::create(1, 16, declaration));
  ASSERT_OK(declaration->setEntry(0, 0, 0, MASK_XYZW));
  c.bindVertexShader(rig.vertexShader());
  ASSERT_TRUE(c.bindStreamOutputDeclaration(c.createStreamOutputDeclaration(declaration.get())));
  ASSERT_TRUE(c.bindStreamOutputTarget(c.createView(streamOutputView(160).get()), 0));
  // A vertex takes 16 bytes, so offset 32 leaves (160 - 32) / 16 = 8 vertices. Offset 176 lies
  // past the end and must give 0, not a wrapped difference.
  for (const auto& [offset, vertices] : {std::pair{32u, 8u}, {176, 0}, {0, 10}}) {
    c.setStreamOutputOffset(0, offset);
    ASSERT_OK(rig.draw());
    EXPECT_EQ(rig.chip.get(op::STREAM_INDEX)[3], vertices) << offset;
  }
}

TEST(ContextCreation, LeavesNothingBehindWhicheverAllocationFails) {
  for (PlatformId platform : {PlatformId::P3, PlatformId::P7}) {
    testkit::TestDevice device(platform);
    // If creation makes five allocations, passes 0 to 4 each meet a failure and pass 5 ends the
    // loop.
    for (u64 successes = 0;; ++successes) {
      // The watch starts after the device exists, so the device's own blocks are not counted as
      // left behind.
      testkit::AllocationWatch watch;
      watch.failAfter(successes);
      RefPtr<RenderContext> context;
      const Status status = createRenderContext(*device, context);
      watch.stopFailing();
      EXPECT_EQ(status.ok(), context.get() != nullptr);
      releaseRenderContext(context);
      EXPECT_EQ(watch.liveBlocks(), 0u) << successes;
      if (watch.hasFailed()) continue;
      EXPECT_OK(status);
      break;
    }
  }
}

}  // namespace
}  // namespace norl3d
