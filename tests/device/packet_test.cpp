/*
 * Checks the exact words that CommandPacketWriter produces on each platform, the sizes it
 * announces for them, and the primitives built by PrimitiveEmitter. Small adapters give the
 * writer's methods one common signature, so that a table can pair platforms with a call, its size
 * method and the expected words. The helper written() runs such a call on a local buffer and
 * returns whatever lies between the starting point and the advanced cursor. The emitter tests need
 * a whole test device, since the topology, the streams and the sequence come from there.
 */
#include <functional>

#include "norl3d/device/resource_view.h"
#include "testkit/device/test_device.h"

namespace norl3d {
namespace {

using enum PlatformId;
using testkit::Words;
using Writer = CommandPacketWriter;

// The position is a byte offset from a 64-byte boundary, which matters for packets whose layout
// depends on where they start. It must leave room in the 192 bytes for the packet, as nothing
// checks the cursor.
Words written(const Writer& writer, const std::function<void(const Writer&, u8*&)>& write, u32 position = 0) {
  alignas(64) u8 buffer[192];
  u8* cursor = buffer + position;
  write(writer, cursor);
  return testkit::readWords({buffer + position, cursor}, (cursor - buffer - position) / sizeof(u32));
}

// The low bits are set so that the words show how many of them each packet drops: 0x12345674 lacks
// two, 0x12345670 four and 0x12345640 six. Platform 8's batch start shifts the address right by 4
// and then clears two bits, which gives 0x01234564.
constexpr u32 ADDRESS = 0x12345677;
constexpr u64 VALUE = 0xAAAABBBBCCCCDDDD;
constexpr u32 LOW = 0xCCCCDDDD, HIGH = 0xAAAABBBB;

auto flushWith(u32 flags) {
  // The flags are captured by value, since the lambda outlives this call.
  return [=](const Writer& w, u8*& c) { w.writeFlush(c, flags); };
}
auto syncWith(u32 flags, SyncWrite kind) {
  return [=](const Writer& w, u8*& c) { w.writePipelineSync(c, flags, kind, ADDRESS, VALUE); };
}
void toggle(const Writer& w, u8*& c) { w.writeToggle(c, true); }
void batchEnd(const Writer& w, u8*& c) { w.writeBatchEnd(c); }
void batchStart(const Writer& w, u8*& c) { w.writeBatchStart(c, ADDRESS); }
void loadRegister(const Writer& w, u8*& c) { w.writeLoadRegister(c, 0x2313, 7); }
void storeData(const Writer& w, u8*& c) { w.writeStoreData(c, ADDRESS, VALUE); }
// Platform 4 keeps 0x2310 of the register and shifts it left by 2, giving 0x8C40. Platform 8 keeps
// 0x22310 and shifts it by 1, giving 0x44620.
void storeRegister(const Writer& w, u8*& c) { w.writeStoreRegister(c, ADDRESS, 0x62310); }
// The numbers all differ, so an address or a pitch in the wrong place would show in the words.
void copyBlock(const Writer& w, u8*& c) { w.writeCopyBlock(c, 0x300, 0x1000, 0x11, 0x2000, 0x22); }

TEST(PacketWriter, WritesEachPlatformsWordsAndKnowsTheirSize) {
  // A row holds for each platform it lists. Empty words mean that the platform has no such packet:
  // the writer leaves the cursor where it is and the size is 0.
  const struct {
    std::vector<PlatformId> platforms;
    std::function<void(const Writer&, u8*&)> write;
    u32 (Writer::*size)() const;
    Words words;
  } CASES[] = {
      {{P2, P3, P7, P8}, toggle, &Writer::toggleSize, {0x04000001}},
      {{P2, P4, P8}, batchEnd, &Writer::batchEndSize, {0x05000000}},
      {{P2}, batchStart, &Writer::batchStartSize, {0x18800080, 0x12345670}},
      {{P3, P4, P6, P7}, batchStart, &Writer::batchStartSize, {0x18800680, 0x12345640}},
      {{P8}, batchStart, &Writer::batchStartSize, {0x18800000, 0x01234564}},
      {{P2}, flushWith(3), &Writer::flushSize, {0x02000005}},
      {{P3, P6, P7}, flushWith(1), &Writer::flushSize, {0x02000006}},
      {{P3, P6, P7}, flushWith(0x2003E), &Writer::flushSize, {0x02000001}},
      {{P8}, flushWith(4), &Writer::flushSize, {0x7A000003, 0x1C14, 4, 0, 0}},
      {{P2, P8}, loadRegister, &Writer::loadRegisterSize, {0x11000001, 0x2310, 7}},
      {{P3, P7}, loadRegister, &Writer::loadRegisterSize, {0x11000081, 0x2310, 7}},
      {{P2}, storeData, &Writer::storeDataSize, {0x10400002, 0x12345674, LOW, HIGH}},
      {{P4, P8}, storeData, &Writer::storeDataSize, {0x10400003, 0, 0x12345674, LOW, HIGH}},
      {{P2}, storeRegister, &Writer::storeRegisterSize, {}},
      {{P4, P7}, storeRegister, &Writer::storeRegisterSize, {0x12400001, 0x8C40, 0x12345674}},
      {{P8}, storeRegister, &Writer::storeRegisterSize, {0x12000001, 0x44620, 0x12345674}},
      {{P2, P8}, copyBlock, &Writer::copyBlockSize, {}},
      {{P3, P7}, copyBlock, &Writer::copyBlockSize, {0x50F00004, 0x03CC0022, 0x00010300, 0x2000, 0x11, 0x1000}},
      {{P2}, syncWith(0, SyncWrite::VALUE), &Writer::pipelineSyncSize, {}},
      {{P3}, syncWith(0x3F, SyncWrite::VALUE), &Writer::pipelineSyncSize, {0x7A005802, 0x12345674, LOW, HIGH}},
      {{P4, P6},
       syncWith(0x3F, SyncWrite::PIXEL_COUNT),
       &Writer::pipelineSyncSize,
       {0x7A00BC02, 0x12345674, LOW, HIGH}},
      {{P7}, syncWith(8, SyncWrite::TIMESTAMP), &Writer::pipelineSyncSize, {0x7A00D002, 0x12345674, LOW, HIGH}},
      {{P7}, syncWith(4, SyncWrite::NOTHING), &Writer::pipelineSyncSize, {0x7A001002, 0x12345675, LOW, HIGH}},
      {{P8}, syncWith(0x3F, SyncWrite::VALUE), &Writer::pipelineSyncSize, {0x7A000003, 0x5C1D, 0x12345674, LOW, HIGH}},
      {{P8},
       syncWith(0x3F, SyncWrite::PIXEL_COUNT),
       &Writer::pipelineSyncSize,
       {0x7A000003, 0xAC1C, 0x12345674, LOW, HIGH}},
  };
  for (const auto& test : CASES) {
    for (PlatformId platform : test.platforms) {
      SCOPED_TRACE(testing::Message() << "row " << &test - CASES << " on platform " << valueOf(platform));
      const Writer writer(platform, {});
      EXPECT_EQ(written(writer, test.write), test.words);
      // Space is worked out from the announced size, so it must equal the bytes that were really
      // written, also when that is none.
      EXPECT_EQ((writer.*test.size)(), test.words.size() * sizeof(u32));
    }
  }
}

TEST(PacketWriter, FollowsTheAdaptersErrata) {
  // The same call without this feature gives 0x12345675 in the table above; the feature leaves bit
  // 0 clear.
  EXPECT_EQ(written(Writer(P7, {Feature::NO_SYNC_DEPTH_FLUSH_INHIBIT}), syncWith(4, SyncWrite::NOTHING))[1],
            0x12345674u);

  // The packet takes 20 bytes and the padding another 20, so the size is 40 wherever it starts.
  const Writer padding(P4, {Feature::PAD_STORE_DATA});
  const Words before{0, 0, 0, 0, 0, 0x10400003, 0, 0x12345674, LOW, HIGH};
  const Words after{0x10400003, 0, 0x12345674, LOW, HIGH, 0, 0, 0, 0, 0};
  EXPECT_EQ(padding.storeDataSize(), 40u);
  EXPECT_EQ(written(padding, storeData, 0), before);
  // Padding in front would end at 44 + 20 = 64 and put the packet right on the boundary. Here the
  // packet goes first, in bytes 44 to 63. At 48 the padding leads again and the packet starts at
  // 68.
  EXPECT_EQ(written(padding, storeData, 44), after);
  EXPECT_EQ(written(padding, storeData, 48), before);
  // Platform 2 does not pad even with the feature set: its packet is four words, 16 bytes.
  EXPECT_EQ(Writer(P2, {Feature::PAD_STORE_DATA}).storeDataSize(), 16u);
}

TEST(PrimitiveEmitter, WritesTheCommandAndTakesASequencePoint) {
  // The index is the numeric value of the topology, so the order must follow that enumeration. The
  // last two topologies share a code.
  const u32 CODES[] = {1, 17, 2, 9, 3, 18, 19, 20, 10, 16, 4, 11, 5, 12, 13, 6, 21, 7, 8, 14, 15, 15};
  testkit::TestDevice device(P6);
  PrimitiveEmitter& emitter = device->getPrimitiveEmitter();
  // Five different numbers show in the words below if two fields change places.
  emitter.setVertexCount(1);
  emitter.setStartVertex(2);
  emitter.setInstanceCount(3);
  emitter.setStartInstance(4);
  emitter.setBaseVertex(5);
  for (u32 topology = 0; topology < std::size(CODES); ++topology) {
    // The topology comes from the context, the counts from the emitter.
    device.context().setPrimitiveTopology(static_cast<Topology>(topology));
    emitter.setIndexedAccess(topology % 2 != 0);
    const Words words = written(device.stream().getPacketWriter(),
                                [&](const Writer&, u8*& c) { EXPECT_TRUE(emitter.emitPrimitive(c)); });
    // For topology 1, code 17 gives 17 << 10 = 0x4400 and the indexed bit adds 0x8000, so the
    // first word is 0x7B00C404.
    EXPECT_EQ(words, (Words{0x7B000004 | CODES[topology] << 10 | topology % 2 << 15, 1, 2, 3, 4, 5}));
    // The sequence starts at 0 and each primitive moves it by one.
    EXPECT_EQ(device.tracker().sequence(), topology + 1);
  }
}

TEST(PrimitiveEmitter, DrawsAsManyVerticesAsStreamOutputLeft) {
  testkit::TestDevice device(P4);
  RenderContext& context = device.context();
  RefPtr<Resource> buffer;
  ASSERT_OK(createBufferResource(ResourceKind::STREAM_OUTPUT_BUFFER, 0x8000000, 4096, buffer));
  RefPtr<ResourceView> view;
  ASSERT_OK(createObject<ResourceView>(view, buffer->kind(), SurfaceFormat::R32_FLOAT, SurfaceRange{}, BufferRange{},
                                       buffer.get()));
  ASSERT_NE(context.createView(view.get()), NO_HANDLE);
  buffer->streamOutput = {.start = 64, .stride = 16};

  u8 command[24];
  u8* cursor = command;
  // No vertex stream is bound yet, so there is no buffer to take a count from.
  EXPECT_EQ(device->getPrimitiveEmitter().emitStreamOutputPrimitive(cursor), STATUS_INVALID);

  context.setVertexStream(0, buffer.get());
  context.setVertexStreamStride(0, 8);
  context.setVertexStreamOffset(0, 32);
  // The counter lives in a separate buffer, which is found through the view that the context
  // recorded for the stream.
  MappableBuffer& counters = *context.findView(context.currentShadow().vertexStreamCounter)->resource()->asMappable();
  device.host.memoryAt(counters.gpuAddress())[5 * sizeof(u32)] = 10;
  device.tracker().advanceSequence();
  // Marks the counter as used at a point that is not submitted, so its value cannot be read yet
  // and the next call has to refuse.
  counters.lastUseSequence = device.tracker().sequence();
  EXPECT_EQ(device->getPrimitiveEmitter().emitStreamOutputPrimitive(cursor), STATUS_NOT_READY);

  // With a lag the flush submits the batch but leaves it unfinished, so the emitter has to wait
  // for the counter itself.
  device.host.lag = 1;
  ASSERT_OK(device.flush());
  ASSERT_OK(device->getPrimitiveEmitter().emitStreamOutputPrimitive(cursor));
  // The output ends at 64 + 10 * 16 = 224 bytes. Less the stream offset of 32 that is 192, and a
  // stride of 8 makes 24 vertices. Reading from the start of the command relies on the refused
  // calls having left the cursor alone.
  EXPECT_EQ(testkit::readWords(command, 2)[1], (64 + 10 * 16 - 32) / 8u);
}

}  // namespace
}  // namespace norl3d
