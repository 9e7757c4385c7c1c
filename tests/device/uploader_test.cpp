/*
 * Runs the vertex, index and constant uploaders against a simulated chip and checks both the
 * bindings left in the state shadow and the bytes found in the chip's memory. An upload binds its
 * own data, so the tests read the binding back through the device's context after each call. The
 * rest covers what happens at the edges: uploads that are empty or too large unbind, while uploads
 * that fail leave the earlier binding alone.
 */
#include "norl3d/device/uploaders.h"
#include "testkit/device/test_device.h"
#include "testkit/support/seeds.h"

namespace norl3d {
namespace {

using testkit::TestDevice;
using testkit::Words;
namespace op = testkit::op;

TEST(VertexUploader, KeepsEveryUploadIntactUntilALaggingChipHasDrawnIt) {
  TestDevice device(PlatformId::P4);
  device.host.lag = 3;
  device.context().setVertexElement(0, {DeclarationKind::POSITION, 0, SurfaceFormat::RGBA32_FLOAT, 0, 0, true});

  // Uploads are queued here in draw order and taken off as the chip reaches each draw, so the
  // front belongs to the draw being run, however far the chip lags.
  std::deque<Words> expected;
  device.host.onDraw = [&](const testkit::Packet&) {
    const u32 address = device.host.chip.get(op::VERTEX_BUFFERS, 0)[1];
    EXPECT_EQ(address % 64, 0u);
    EXPECT_EQ(testkit::readWords(device.host.memoryAt(address), expected.front().size()), expected.front());
    expected.pop_front();
  };
  testkit::Random random(1);
  // The bound on the random part grows from 3 to 401 vertices, so later uploads outgrow the room
  // that was enough for earlier ones.
  for (u32 draw = 0; draw < 200; ++draw) {
    const u32 count = 1 + random.below(draw * 2 + 3);
    Words& vertices = expected.emplace_back(count * 4);
    for (u32& word : vertices) word = random.next();
    ASSERT_OK(device->getVertexUploader().uploadVertexData(0, vertices.data(), 16, count));
    ASSERT_OK(device.draw(count));
    if (random.oneIn(9)) {
      ASSERT_OK(device.flush());
    }
  }
  ASSERT_OK(device.flush());
  // The checks sit in the draw callback, so without this and the empty queue a draw that never ran
  // would go unnoticed.
  device.host.finish();
  EXPECT_TRUE(expected.empty());
}

TEST(VertexUploader, UnbindsForEmptyAndOversizedUploads) {
  // The cases run in order on one stream. 0x800000 bytes still bind and one more unbinds. The last
  // product is 0x100010000, which cut to 32 bits would be 0x10000 and seem to fit.
  const struct {
    u32 stride, count, bufferSize;
  } CASES[] = {{5000, 1, 8192},  {16, 0, 0},        {1, 0x800000, 0x800000},
               {1, 0x800001, 0}, {16, 1, 0x800000}, {0x10000, 0x10001, 0}};
  TestDevice device(PlatformId::P7);
  for (const auto& [stride, count, bufferSize] : CASES) {
    ASSERT_OK(device->getVertexUploader().uploadVertexData(16, nullptr, stride, count));
    const StateShadow& shadow = device.context().currentShadow();
    EXPECT_EQ(shadow.vertexStreams[16] ? shadow.vertexStreams[16]->sizeBytes() : 0, bufferSize)
        << stride << " x " << count;
  }
  EXPECT_TRUE(device->retireUploadBuffers());
  EXPECT_FALSE(device->retireUploadBuffersDeep());
}

TEST(VertexUploader, KeepsTheOldBindingWhenAnUploadFails) {
  TestDevice device(PlatformId::P6);
  VertexUploader& uploader = device->getVertexUploader();
  const StateShadow& shadow = device.context().currentShadow();
  const u16 indices[] = {1, 2, 3};
  ASSERT_OK(uploader.uploadIndexData(indices, SurfaceFormat::R16_UINT, 3));
  // Six bytes are already used, so this one starts at 64, and the binding to be kept has an offset
  // other than zero.
  ASSERT_OK(uploader.uploadIndexData(indices, SurfaceFormat::R16_UINT, 3));
  // Holding a reference keeps this buffer alive, so a new one cannot pass for it in the
  // comparison.
  const RefPtr<Resource> first = shadow.indexStream;

  device.host.refusedContents = AllocationFlags::HOLDS_INDICES;
  EXPECT_EQ(uploader.uploadIndexData(nullptr, SurfaceFormat::R32_UINT, 1024), STATUS_NO_GPU_MEMORY);
  device.host.refusedContents = 0;
  // One lock fails, and the count is not reset: the upload further down succeeds because this one
  // used it up.
  device.host.failingLocks = 1;
  EXPECT_EQ(uploader.uploadIndexData(nullptr, SurfaceFormat::R32_UINT, 1024), STATUS_INVALID);
  EXPECT_EQ(shadow.indexStream, first);
  EXPECT_EQ(shadow.indexStreamOffset, 64u);

  u8* copy = nullptr;
  ASSERT_OK(uploader.uploadIndexData(nullptr, SurfaceFormat::R32_UINT, 1024, &copy));
  EXPECT_EQ(copy, device.host.memoryAt(shadow.indexStream->gpuAddress()).data());
  EXPECT_EQ(shadow.indexFormat, SurfaceFormat::R32_UINT);
}

TEST(ConstantUploader, BindsAViewOfEachUpload) {
  TestDevice device(PlatformId::P3);
  auto upload = [&](const void* data, u32 vectors) {
    return device->getConstantUploader().uploadConstants(ShaderStage::FRAGMENT, 3, data, vectors);
  };
  auto bound = [&] {
    return device.context().findView(device.context().currentShadow().constantBuffers[ShaderStage::FRAGMENT][3]);
  };

  const Words data{1, 2, 3, 4, 5, 6, 7, 8};
  // Three vectors of 16 bytes put the next upload at offset 48.
  ASSERT_OK(upload(nullptr, 3));
  ASSERT_OK(upload(data.data(), 2));
  EXPECT_EQ(bound()->buffer().offset, 48u);
  EXPECT_EQ(bound()->buffer().elementCount, 2u);
  EXPECT_EQ(testkit::readWords(device.host.memoryAt(bound()->resource()->gpuAddress() + 48), 8), data);
  EXPECT_FALSE(device->retireUploadBuffers());

  // 0x10000001 vectors are 0x100000010 bytes, which in 32 bits would look like a single vector.
  // The 1 before it shows that a small upload binds again after an unbinding.
  for (u32 vectors : {0x8000u, 0x8001u, 1u, 0x10000001u}) {
    ASSERT_OK(upload(nullptr, vectors));
    EXPECT_EQ(bound() != nullptr, vectors <= 0x8000) << vectors;
  }
  EXPECT_TRUE(device->retireUploadBuffers());
}

}  // namespace
}  // namespace norl3d
