/*
 * Checks the draws that DeviceResources issues itself, to clear surfaces and copy levels, by
 * looking at what reaches the test host's chip state. The fixture hooks the host's draw callback
 * and records vertices, heap state and the depth buffer packet for each primitive. Its run()
 * flushes the batch, so that the callback has fired, and hands back the latest record. The level
 * copy test uses a device and a callback of its own because it runs on one platform only.
 */
#include "norl3d/device/device_resources.h"

#include "testkit/batch/vertex_fetch.h"
#include "testkit/device/draw_rig.h"

namespace norl3d {
namespace {

using testkit::Unit;
using testkit::Words;
namespace op = testkit::op;

// Compares whole elements word for word, so floats must match in their bits. The element may stand
// anywhere in the vertex.
bool has(const testkit::FetchedVertex& vertex, const Words& element) {
  return std::ranges::any_of(vertex, [&](const auto& words) { return std::ranges::equal(words, element); });
}

// Notes what the chip is given for each primitive.
class InternalDraws : public testing::TestWithParam<PlatformId> {
 protected:
  // The record is a copy taken at the time of the draw, since later packets go on changing the
  // chip state.
  struct Seen {
    std::vector<testkit::FetchedVertex> vertices;
    testkit::HeapReader::Snapshot state;
    Words depthBuffer;
  };

  InternalDraws() {
    rig.host.onDraw = [this](const testkit::Packet& primitive) {
      const testkit::ChipState& chip = rig.host.chip;
      seen.push_back({fetches ? testkit::fetchVertices(chip, primitive, rig.host.reader()) : decltype(Seen::vertices){},
                      testkit::HeapReader(chip, rig.host.reader()).snapshot(), chip.get(op::DEPTH_BUFFER)});
    };
  }

  // The reference points into a vector that the next draw may reallocate, so a test that needs two
  // results at once must copy the first. If no primitive arrived at all, the index wraps around
  // and at() throws.
  const Seen& run(Status operation) {
    EXPECT_OK(operation);
    EXPECT_OK(rig.flush());
    return seen.at(seen.size() - 1);
  }

  // The callback writes to these two members, so they stand before the rig: members are destroyed
  // in reverse order, and the rig with its callback goes first.
  std::vector<Seen> seen;
  bool fetches = true;
  DrawRig rig{GetParam()};
  DeviceResources& resources = rig->getDeviceResources();
};
INSTANTIATE_TEST_SUITE_P(Platforms, InternalDraws, testing::ValuesIn(UNIT_PLATFORMS));

TEST_P(InternalDraws, ClearAColorViewInItsOwnKindOfNumbers) {
  constexpr float ENDLESS = std::numeric_limits<float>::infinity();
  // The float format receives the bits as given. Integer formats truncate and saturate: 2.75
  // becomes 2, infinity becomes the largest value, and -3.5 becomes 0 when unsigned but -3, which
  // is ~2u, when signed.
  const std::pair<SurfaceFormat, Words> CASES[] = {
      {SurfaceFormat::BGRA8_UNORM, bitsOf({ENDLESS, -3.5f, 2.75f, 0})},
      {SurfaceFormat::RGBA8_UINT, {0xFFFFFFFF, 0, 2, 0}},
      {SurfaceFormat::RGBA8_SINT, {0x7FFFFFFF, ~2u, 2, 0}},
  };
  for (const auto& [format, color] : CASES) {
    const Seen& draw = run(resources.clearColor(rig.texture(20, 10, format), {ENDLESS, -3.5f, 2.75f, 0}));
    ASSERT_EQ(draw.vertices.size(), 3u);
    // Three corners describe the whole 20 by 10 surface: the far one, then (0, 10), then the
    // origin.
    EXPECT_TRUE(has(draw.vertices[0], bitsOf({20, 10, 1, 1})) && has(draw.vertices[1], bitsOf({0, 10, 1, 1})) &&
                has(draw.vertices[2], bitsOf({0, 0, 1, 1})));
    for (const auto& vertex : draw.vertices) EXPECT_TRUE(has(vertex, color));
    EXPECT_EQ(draw.state.at("ps surface 1").at(1), DrawRig::addressOfTexture(20));
    EXPECT_FALSE(draw.state.contains("gs kernel"));
  }
  EXPECT_EQ(resources.clearColor(999, {}), STATUS_INVALID);
}

TEST_P(InternalDraws, ReachEverySliceThroughTheGeometryStage) {
  const Seen& draw = run(resources.clearColor(rig.texture(20, 10, SurfaceFormat::BGRA8_UNORM, 4), {}));
  EXPECT_TRUE(draw.state.contains("gs kernel"));
  // The last element of the vertex carries the slice count less one, here 4 - 1 = 3.
  EXPECT_EQ(draw.vertices.at(0).back()[0], 3u);
}

TEST_P(InternalDraws, WriteOnlyTheDepthOrStencilThatWasAskedFor) {
  const Handle view = rig.texture(20, 10, SurfaceFormat::R32_FLOAT);
  // Extracts the depth write and stencil write bits as a pair, in that order. The shifts bind
  // tighter than the masks.
  auto writes = [](const Seen& draw) {
    const Words& unit = draw.state.at("cc");
    return std::pair(unit[2] >> 11 & 1, unit[0] >> 18 & 1);
  };
  const Seen depth = run(resources.clearDepthStencilRect(view, {2, 8, 3, 9}, {.depth = 0.25f}));
  EXPECT_EQ(writes(depth), std::pair(1u, 0u));
  EXPECT_EQ(depth.depthBuffer.at(2), DrawRig::addressOfTexture(20));
  // The rectangle lists both x bounds and then both y bounds, so its far corner is (8, 9). The
  // clear depth travels as the vertex's z.
  EXPECT_TRUE(has(depth.vertices.at(0), bitsOf({8, 9, 0.25f, 1})));

  const Seen stencil = run(resources.clearDepthStencil(view, {.stencil = 0x5A}));
  EXPECT_EQ(writes(stencil), std::pair(0u, 1u));
  EXPECT_EQ(stencil.state.at("cc")[1] >> 24, 0x5Au);
}

TEST_P(InternalDraws, LeaveTheApplicationsStateAlone) {
  fetches = false;
  rig.context().bindVertexShader(rig.vertexShader());
  rig.context().bindPixelShader(rig.pixelShader(DrawRig::timesConstant(0)));
  rig.context().setPixelShaderConstant(0, {1, 2, 3, 4});
  ASSERT_OK(rig.draw());
  ASSERT_OK(resources.clearColor(rig.texture(20, 10), {}));
  ASSERT_OK(resources.clearDepthStencil(rig.texture(30, 10, SurfaceFormat::R32_FLOAT), {.depth = 1.0f}));
  // This flush plays all the draws queued so far: the application's, the two clears and the
  // application's again.
  run(rig.draw());
  ASSERT_EQ(seen.size(), 4u);
  // Without this difference, the equality below would hold even if the clears had never touched
  // the state.
  EXPECT_NE(seen[1].state, seen[0].state);
  EXPECT_EQ(seen[3].state, seen[0].state);
  EXPECT_EQ(seen[3].depthBuffer, seen[0].depthBuffer);
}

TEST(LevelCopy, SamplesOneLevelIntoAnotherOnPlatform8) {
  constexpr u32 SOURCE = 0x50000000, DESTINATION = 0x51000000;
  // One format that the sampler filters, and one whose samples are averaged instead.
  for (SurfaceFormat format : {SurfaceFormat::BGRA8_UNORM, SurfaceFormat::RGBA32_UINT}) {
    for (u32 slices : {1, 4}) {
      testkit::TestDevice device(PlatformId::P8);
      RefPtr<Resource> source, destination;
      SurfaceLayout layout{.pitch = 2048, .width = 100, .height = 4, .mipLevels = 4};
      // The destination is created before the depth is set, so only the source gets several
      // slices.
      ASSERT_OK(createSurfaceResource(ResourceKind::TEXTURE, DESTINATION, layout, destination));
      layout.depth = slices;
      ASSERT_OK(createSurfaceResource(ResourceKind::TEXTURE, SOURCE, layout, source));

      u32 draws = 0;
      device.host.onDraw = [&](const testkit::Packet& primitive) {
        const testkit::HeapReader heaps(device.host.chip, device.host.reader());
        std::set<u32> addresses;
        for (const auto& [name, words] : heaps.snapshot()) {
          // Both surfaces appear under their base addresses, although levels 1 and 3 are the ones
          // in use.
          if (name.starts_with("ps surface") && !words.empty()) addresses.insert(words[1]);
        }
        EXPECT_TRUE(addresses.contains(SOURCE) && addresses.contains(DESTINATION));
        const auto corner = testkit::fetchVertices(device.host.chip, primitive, device.host.reader()).at(0);
        // Level 3 of a 100 by 4 surface is 100 >> 3 = 12 wide, and its height stops at 1.
        EXPECT_TRUE(has(corner, bitsOf({12, 1, 1, 1})));
        ++draws;
      };
      ASSERT_OK(device->getDeviceResources().copyLevel({*destination, 3}, {*source, 1, slices - 1}, format));
      ASSERT_OK(device.flush());
      // The expectations in the callback count for nothing if it never runs, so the draws are
      // counted too.
      EXPECT_EQ(draws, 1u);
      // Once the flush is done, nothing that the copy created still holds the source.
      EXPECT_EQ(source->refCount(), 1u);
    }
  }
}

}  // namespace
}  // namespace norl3d
