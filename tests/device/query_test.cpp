#include "norl3d/device/query_manager.h"
#include "norl3d/device/resource_view.h"
#include "testkit/device/test_device.h"

namespace norl3d {
namespace {

using enum PlatformId;
using enum QueryKind;
using testkit::TestDevice;
using Values = std::array<u64, 8>;

// Sets every counter of the chip to a value that tells the counter and the moment apart.
void setCounters(TestDevice& device, u32 moment) {
  testkit::TestResourceSet& host = device.host;
  host.pixelCount = u64{moment} << 33;
  host.timestamp = u64{moment} << 22;
  for (u32 i = 0; i < 8; ++i) host.registers[0x2310 + 8 * i] = moment * (i + 1);
  host.registers[0x2288] = moment * 100;
  host.registers[0x2280] = moment * 200;
  if (const ResourceView* view =
          device.context().findView(device.context().currentShadow().streamOutputStatisticsView)) {
    const auto memory = host.memoryAt(view->resource()->gpuAddress());
    memory[0] = memory[23 * 32] = static_cast<u8>(moment);
    memory[5 * 32 + 8] = static_cast<u8>(moment * 7);
  }
}

TEST(QueryManager, ReportsWhatTheChipCountedBetweenBeginAndEnd) {
  const struct {
    std::vector<PlatformId> platforms;
    QueryKind kind;
    bool hasBegin;
    Values values;
  } CASES[] = {
      {{P3, P7, P8}, EVENT, false, {1}},
      // The pixel counter moved between this context's batches, as another context's draws move it.
      {{P3, P4, P6, P7, P8}, OCCLUSION, true, {0}},
      {{P3, P4}, TIMESTAMP, false, {5 << 22}},
      {{P6, P7, P8}, TIMESTAMP, false, {20 * 250}},
      {{P6, P7, P8}, TIMESTAMP_PAIR, true, {1'000'000'000'000}},
      {{P4, P6}, PIPELINE_STATISTICS, true, {3, 6, 9, 12, 15, 15, 21, 24}},
      {{P7, P8}, PIPELINE_STATISTICS, true, {3, 6, 9, 12, 33, 18, 21, 24}},
      {{P3, P6}, STREAM_OUTPUT_STATISTICS, true, {6, 21}},
      {{P7, P8}, STREAM_OUTPUT_STATISTICS, true, {300, 600}},
  };
  for (const auto& test : CASES) {
    for (PlatformId platform : test.platforms) {
      SCOPED_TRACE(testing::Message() << "kind " << valueOf(test.kind) << " on platform " << valueOf(platform));
      TestDevice device(platform);
      QueryManager& queries = device->getQueryManager();
      const u32 query = queries.createQuery(test.kind);

      setCounters(device, 2);
      EXPECT_EQ(queries.beginQuery(query), test.hasBegin ? STATUS_OK : STATUS_INVALID);
      ASSERT_OK(device.flush());
      setCounters(device, 5);
      ASSERT_OK(queries.endQuery(query));
      ASSERT_OK(device.flush());

      QueryResult result;
      ASSERT_OK(queries.getQueryResult(query, QueryWait::POLL, result));
      EXPECT_EQ(result.values, test.values);
      EXPECT_FALSE(result.disjoint);
    }
  }
}

// Fills the current batch but for `leave` bytes, as a producer that takes all the room that the stream hands out.
void fillBatch(CommandStream& stream, u32 leave = 0) {
  const u32 size = stream.spaceLeft() - leave;
  u8* cursor = nullptr;
  ASSERT_OK(stream.reserve(size, cursor));
  std::memset(cursor, 0, size);
  stream.commit();
  EXPECT_EQ(stream.reserve(leave + 1, cursor), STATUS_NOT_READY);
}

// The pixel counter moves on for every context's batches, so an occlusion query adds up only what it moved within this
// device's batches: here each draw moves it by 10, and the test by 1000 between batches, as another context would. A
// batch that is dropped counts nothing, even in a piece that was used before.
TEST(QueryManager, CountsAnOcclusionInTheDevicesOwnBatchesOnly) {
  for (PlatformId platform : {P3, P4, P6, P7}) {
    SCOPED_TRACE(testing::Message() << "platform " << valueOf(platform));
    TestDevice device(platform);
    device.host.onDraw = [&](const testkit::Packet&) { device.host.pixelCount += 10; };
    QueryManager& queries = device->getQueryManager();
    CommandStream& stream = device.stream();
    const u32 syncSize = stream.getPacketWriter().pipelineSyncSize();
    const u32 query = queries.createQuery(OCCLUSION);
    ASSERT_OK(device.draw());

    // The begin's snapshot, and the room that the batch keeps for the one that ends the query's piece.
    fillBatch(stream, 2 * syncSize - sizeof(u32));
    EXPECT_EQ(queries.beginQuery(query), STATUS_NOT_READY);
    ASSERT_OK(device.flush());
    ASSERT_OK(device.draw());
    const u32 before = stream.spaceLeft();
    ASSERT_OK(queries.beginQuery(query));
    EXPECT_EQ(stream.spaceLeft(), before - 2 * syncSize);
    QueryResult result;
    EXPECT_EQ(queries.getQueryResult(query, QueryWait::POLL, result), STATUS_RETRY);
    EXPECT_EQ(queries.getQueryResult(query, QueryWait::WAIT, result), STATUS_NOT_READY);
    // More than twice as many batches as the query's block has pieces for, one of them full.
    for (u32 batch = 0; batch < 140; ++batch) {
      ASSERT_OK(device.draw());
      if (batch == 100) fillBatch(stream);
      ASSERT_OK(batch == 66 ? stream.submit(SUBMIT_DROP_BATCH) : device.flush());
      device.host.pixelCount += 1000;
    }
    // The state given out anew when the batch holds only what opens the query's piece: what follows is drawn.
    ASSERT_OK(stream.openBatch());
    device.context().recoverStateHeap();
    ASSERT_OK(device.draw());
    ASSERT_OK(queries.endQuery(query));
    // The batch began under the query. Once the query has ended, the room kept for the snapshot that would have closed
    // its piece may be used, but no more: filled, the batch still closes within its buffer.
    fillBatch(stream);
    ASSERT_OK(device.flush());
    EXPECT_EQ(device.host.problems(), std::vector<std::string>{});
    ASSERT_GE(device.host.lastSubmission().packets.size(), 2u);
    EXPECT_EQ(device.host.lastSubmission().packets.back().opcode, testkit::op::BATCH_END);
    ASSERT_OK(device.draw());
    ASSERT_OK(device.flush());
    ASSERT_OK(queries.getQueryResult(query, QueryWait::WAIT, result));
    EXPECT_EQ(result.values[0], 1400u);
    EXPECT_EQ(queries.endQuery(query), STATUS_INVALID);

    // Begun again, it counts only what follows.
    ASSERT_OK(queries.beginQuery(query));
    ASSERT_OK(device.draw());
    ASSERT_OK(queries.endQuery(query));
    ASSERT_OK(device.flush());
    ASSERT_OK(queries.getQueryResult(query, QueryWait::WAIT, result));
    EXPECT_EQ(result.values[0], 10u);

    // Given up while open, it gives the room back.
    ASSERT_OK(device.draw());
    ASSERT_OK(queries.beginQuery(query));
    const u32 open = stream.spaceLeft();
    queries.destroyQuery(query);
    EXPECT_EQ(stream.spaceLeft(), open + syncSize);
  }
}

// A new batch opens a piece of each open query before anything else, so what does not fit beside those snapshots fits
// no batch: it is refused, where another submission would only bring another batch without the room.
TEST(QueryManager, LeavesNoReservationWaitingForRoomThatNoBatchHas) {
  for (PlatformId platform : {P4, P8}) {
    TestDevice device(platform);
    QueryManager& queries = device->getQueryManager();
    CommandStream& stream = device.stream();
    const u32 first = queries.createQuery(OCCLUSION), second = queries.createQuery(OCCLUSION);
    ASSERT_OK(queries.beginQuery(first));
    ASSERT_OK(queries.beginQuery(second));
    ASSERT_OK(device.flush());
    ASSERT_OK(stream.openBatch());
    const u32 room = stream.spaceLeft();
    u8* cursor = nullptr;
    EXPECT_EQ(stream.reserve(room + 1, cursor), STATUS_INVALID) << valueOf(platform);
    fillBatch(stream);
    EXPECT_EQ(stream.reserve(room, cursor), STATUS_NOT_READY) << valueOf(platform);
    ASSERT_OK(device.flush());
    ASSERT_OK(stream.reserve(room, cursor));
    stream.commit(room);

    // A batch buffer that cannot hold the snapshots that open the batch and the room that closes it is not taken.
    ASSERT_OK(device.flush());
    const u32 least = device.host.batchBufferSize - room;
    for (const u32 size : {least - 4, least, least + 4}) {
      device.host.batchBufferSize = size;
      const Status status = stream.openBatch();
      EXPECT_EQ(status, size < least ? STATUS_INVALID : STATUS_OK) << valueOf(platform) << ", " << size << " bytes";
      if (status.ok()) {
        EXPECT_EQ(stream.spaceLeft(), size - least) << valueOf(platform) << ", " << size << " bytes";
      }
      ASSERT_OK(device.flush());
    }
    EXPECT_EQ(device.host.problems(), std::vector<std::string>{}) << valueOf(platform);
  }
}

TEST(QueryManager, HasNoResultBeforeTheChipHasWrittenIt) {
  TestDevice device(P4);
  QueryManager& queries = device->getQueryManager();
  const u32 query = queries.createQuery(TIMESTAMP_PAIR);
  ASSERT_OK(queries.beginQuery(query));
  ASSERT_OK(queries.endQuery(query));

  QueryResult result;
  EXPECT_EQ(queries.getQueryResult(query, QueryWait::POLL, result), STATUS_RETRY);
  EXPECT_EQ(queries.getQueryResult(query, QueryWait::REPORT, result), STATUS_NOT_READY);
  EXPECT_EQ(queries.getQueryResult(query, QueryWait::WAIT, result), STATUS_NOT_READY);
  device.host.lag = 1;
  ASSERT_OK(device.flush());
  EXPECT_EQ(queries.getQueryResult(query, QueryWait::POLL, result), STATUS_RETRY);
  EXPECT_EQ(queries.getQueryResult(query, QueryWait::REPORT, result), STATUS_NOT_READY);
  EXPECT_OK(queries.getQueryResult(query, QueryWait::WAIT, result));
  EXPECT_TRUE(result.disjoint);

  EXPECT_TRUE(queries.unlockResultPool());
  EXPECT_EQ(queries.getQueryResult(query, QueryWait::WAIT, result), STATUS_INVALID);
  EXPECT_TRUE(queries.lockResultPool());
  EXPECT_OK(queries.getQueryResult(query, QueryWait::WAIT, result));
}

TEST(QueryManager, ReusesHandlesAndSurvivesAFailedCreation) {
  TestDevice device(P7);
  QueryManager& queries = device->getQueryManager();
  for (u32 expected = 1; expected <= 40; ++expected) {
    for (u64 allowed = 0;; ++allowed) {
      testkit::AllocationWatch watch;
      watch.failAfter(allowed);
      const u32 handle = queries.createQuery(PIPELINE_STATISTICS);
      watch.stopFailing();
      ASSERT_EQ(handle, watch.hasFailed() ? 0 : expected);
      if (handle != 0) break;
    }
  }
  queries.destroyQuery(7);
  EXPECT_EQ(queries.beginQuery(7), STATUS_INVALID);
  EXPECT_OK(queries.beginQuery(0));
  EXPECT_EQ(queries.createQuery(EVENT), 7u);
}

TEST(BufferBlockPool, ReusesABlockOnlyAfterTheChipHasPassedItsLastUse) {
  constexpr u32 OVER_HALF_A_PAGE = 2112;
  TestDevice device(P4);
  BufferBlockPool pool(*device, BufferUsage::CHIP_OUTPUT);
  ASSERT_OK(pool.init());
  std::vector<std::unique_ptr<PoolBlockHandle>> blocks(BufferBlockPool::MAX_PAGES);
  for (auto& block : blocks) {
    ASSERT_OK(pool.allocateBlock(OVER_HALF_A_PAGE, 64, block));
    ASSERT_LE(block->offsetInPage + OVER_HALF_A_PAGE, BufferBlockPool::PAGE_BYTES);
  }
  std::unique_ptr<PoolBlockHandle> another;
  EXPECT_EQ(pool.allocateBlock(OVER_HALF_A_PAGE, 64, another), STATUS_HEAP_FULL);

  device.tracker().advanceSequence();
  const u64 lastUse = blocks[9]->lastUseSequence = device.tracker().sequence();
  const u64 address = blocks[9]->gpuAddress();
  pool.releaseWhenIdle(std::move(blocks[9]));
  EXPECT_EQ(pool.allocateBlock(OVER_HALF_A_PAGE, 64, another), STATUS_NOT_READY);

  device.host.lag = 1;
  ASSERT_OK(device.flush());
  ASSERT_OK(pool.allocateBlock(OVER_HALF_A_PAGE, 64, another));
  EXPECT_EQ(another->gpuAddress(), address);
  EXPECT_TRUE(device.tracker().isIdle(lastUse));
}

}  // namespace
}  // namespace norl3d
