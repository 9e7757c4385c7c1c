/*
 * Tests device creation, views, mappable buffers, the command stream and the resource tracker
 * against a test host that can be told to refuse memory, fail locks, lose contents, reject batches
 * or lag behind. A typical test sets such a fault, performs an operation and then checks both the
 * status and what is left over. Tests of creation call createDevice() with a host of their own,
 * while the others use TestDevice, which brings its host along.
 */
#include "norl3d/device/resource_view.h"
#include "norl3d/state/manager/state_object_manager.h"
#include "testkit/device/test_device.h"
#include "testkit/support/seeds.h"

namespace norl3d {
namespace {

using enum PlatformId;
using testkit::TestDevice;
using testkit::TestResourceSet;
namespace op = testkit::op;

// The device refers to the host by pointer, so callers declare the host first and thereby let it
// outlive the device.
Status createDevice(TestResourceSet& host, PlatformId platform, RefPtr<HalDevice>& out) {
  return createHalDevice({&host}, {.platformId = platform}, DeviceMode::ADDRESSED, out);
}

TEST(HalDevice, RefusesUnknownPlatforms) {
  // The accepted numbers are 2, 3, 4, 6, 7 and 8, so 5 is a gap inside the range and the others
  // lie outside it. The host itself is built for platform 4, which leaves the requested number as
  // the only thing to refuse.
  for (u32 id : {0, 1, 5, 9}) {
    TestResourceSet host(P4);
    RefPtr<HalDevice> device;
    EXPECT_EQ(createDevice(host, static_cast<PlatformId>(id), device), STATUS_INVALID);
    EXPECT_FALSE(device);
  }
}

TEST(HalDevice, LeavesNothingBehindWhereverMemoryRunsOut) {
  for (PlatformId platform : {P2, P3, P4, P6, P7, P8}) {
    // Platform 4 is tried at every single allocation. The others take each seventeenth unless the
    // run is a long one.
    const u64 stride = platform == P4 || testkit::isLongRun() ? 1 : 17;
    // Each round lets one stride more allocations succeed than the last. The loop has no limit of
    // its own and ends in the first round where creation finishes without hitting the failure.
    for (u64 allowed = 0;; allowed += stride) {
      TestResourceSet host(platform);
      testkit::AllocationWatch watch;
      watch.failAfter(allowed);
      RefPtr<HalDevice> device;
      const Status status = createDevice(host, platform, device);
      // Failing has to stop before the assertions, since the test framework allocates memory too.
      watch.stopFailing();
      // The device must be set exactly when the status is OK, so a partly built one never gets
      // out.
      ASSERT_EQ(status, device ? STATUS_OK : STATUS_OUT_OF_MEMORY) << allowed;
      device.reset();
      ASSERT_EQ(watch.liveBlocks(), 0u) << allowed;
      ASSERT_EQ(host.liveAllocations(), 0u) << allowed;
      if (!watch.hasFailed()) {
        EXPECT_OK(status);
        break;
      }
    }
  }
}

TEST(HalDevice, FailsWhenTheKernelDriverRefusesMemory) {
  const std::function<void(TestResourceSet&)> FAULTS[] = {
      [](auto& host) { host.refusesBatchBuffers = true; },
      [](auto& host) { host.refusedContents = AllocationFlags::HOLDS_CHIP_OUTPUT; },
      [](auto& host) { host.refusedContents = AllocationFlags::HOLDS_STATE; },
      [](auto& host) { host.failingLocks = ~0u; },
      [](auto& host) { host.losingUnlocks = ~0u; },
  };
  for (const auto& fault : FAULTS) {
    TestResourceSet host(P7);
    fault(host);
    RefPtr<HalDevice> device;
    // These faults concern memory from the host and give a different status from running out of
    // ordinary memory. The faults have no names, so the index in the table labels a failure.
    EXPECT_EQ(createDevice(host, P7, device), STATUS_NO_GPU_MEMORY) << &fault - FAULTS;
    EXPECT_EQ(host.liveAllocations(), 0u);
  }
}

TEST(ResourceView, HoldsItsResourceAndKnowsItsElementSize) {
  RefPtr<Resource> texture;
  ASSERT_OK(createSurfaceResource(ResourceKind::TEXTURE, 0x1000, {.pitch = 256, .width = 64, .height = 8}, texture));
  // Sizes are in bits because some formats take less than a byte, such as 115 with 1 and 143 with
  // 2. Formats without an element size give 0. The last row, 164, is the highest number accepted;
  // 165 is refused below.
  const std::pair<u32, u32> BITS[] = {{0, 0},    {1, 256}, {12, 128}, {36, 32}, {50, 48}, {85, 32}, {92, 24},
                                      {105, 16}, {115, 1}, {119, 64}, {143, 2}, {144, 0}, {164, 0}};
  RefPtr<ResourceView> view;
  for (const auto& [format, bits] : BITS) {
    ASSERT_OK(
        createSurfaceView(ResourceKind::TEXTURE, static_cast<SurfaceFormat>(format), {64, 8}, texture.get(), view));
    EXPECT_EQ(view->bitsPerElement(), bits) << format;
    // One reference is the test's and one the view's. The count stays at 2 through the loop
    // because each new view replaces the one before, which lets go of its own.
    EXPECT_EQ(texture->refCount(), 2u);
  }
  EXPECT_EQ(createSurfaceView(ResourceKind::TEXTURE, static_cast<SurfaceFormat>(165), {}, texture.get(), view),
            STATUS_INVALID);
  // A refused creation also clears the output, so the view from the loop is gone and its reference
  // with it.
  EXPECT_FALSE(view);
  EXPECT_EQ(texture->refCount(), 1u);
}

TEST(MappableBuffer, RemembersALossUntilTheNextMapping) {
  TestDevice device(P4);
  RefPtr<MappableBuffer> buffer;
  ASSERT_OK(createMappableBuffer(*device, BufferUsage::VERTICES, 64, buffer));
  // Unlocking a buffer that is not locked succeeds and does not count as a loss.
  EXPECT_TRUE(buffer->unlock());
  EXPECT_FALSE(buffer->contentsLost());

  device.host.failingLocks = 1;
  EXPECT_FALSE(buffer->lock(LOCK_FOR_WRITING));
  // Unlocking after a failed lock succeeds as well; only contentsLost() tells that the write never
  // took place.
  EXPECT_TRUE(buffer->unlock());
  EXPECT_TRUE(buffer->contentsLost());

  // One lock and one unlock are set to go wrong, yet zeroFill() must still succeed, so it cannot
  // give up after the first attempt.
  device.host.failingLocks = device.host.losingUnlocks = 1;
  EXPECT_TRUE(buffer->zeroFill());
  EXPECT_FALSE(buffer->contentsLost());
  EXPECT_EQ(testkit::readWords(device.host.memoryAt(buffer->gpuAddress()), 16), testkit::Words(16));
}

// A batch keeps back 16 bytes for a pipeline sync of four words and 4 bytes for the batch end,
// which leaves 65516.
constexpr u32 BATCH_CAPACITY = 65536 - 16 - 4;

TEST(CommandStream, PadsWhatWasWrittenAndKeepsRoomToCloseTheBatch) {
  TestDevice device(P4);
  CommandStream& stream = device.stream();
  u8* first = nullptr;
  u8* next = nullptr;
  ASSERT_OK(stream.reserve(9, first));
  EXPECT_EQ(stream.spaceLeft(), 0u);
  // Only one reservation can be open at a time, and the batch cannot be submitted until it is
  // committed.
  EXPECT_EQ(stream.reserve(4, next), STATUS_INVALID);
  EXPECT_EQ(stream.submit(0), STATUS_INVALID);
  std::memset(first, 0, 5);
  // Gives back 4 of the 9 reserved bytes. The 5 that were written are padded with zeros to 8, a
  // whole number of words.
  stream.commit(4);
  EXPECT_EQ(testkit::readWords({first, 8}, 2), testkit::Words(2));

  // After those 8 bytes, one byte too many is NOT_READY rather than INVALID, because the request
  // would fit into an empty batch.
  EXPECT_EQ(stream.reserve(BATCH_CAPACITY - 7, next), STATUS_NOT_READY);
  ASSERT_OK(stream.reserve(BATCH_CAPACITY - 8, next));
  EXPECT_EQ(next, first + 8);
  std::memset(next, 0, BATCH_CAPACITY - 8);
  stream.commit();

  ASSERT_OK(stream.submit(flush::DATA_CACHES));
  const auto& submission = device.host.lastSubmission();
  EXPECT_EQ(submission.flags, 4u);
  // The batch is full of zero words, which are not listed as packets, so just the two closing ones
  // remain.
  ASSERT_EQ(submission.packets.size(), 2u);
  EXPECT_EQ(submission.packets[0].opcode, op::PIPELINE_SYNC);
  EXPECT_EQ(submission.packets[1].opcode, op::BATCH_END);
  EXPECT_EQ(stream.getLastSubmissionId(), device.host.submissionCount());

  // No flush would make room for this.
  EXPECT_EQ(stream.reserve(BATCH_CAPACITY + 1, next), STATUS_INVALID);
}

TEST(CommandStream, StaysUsableAfterEachWayThatASubmissionGoesWrong) {
  // The submission count is what the host has seen: a refused batch counts, while one that is
  // dropped, or whose heap contents were lost, never gets there. The last two rows fail one unlock
  // or lock only, so the trouble is over once submit() returns.
  const struct {
    const char* name;
    std::function<void(TestResourceSet&)> fault;
    u64 flags;
    Status status;
    u32 submissions;
    bool heapsMapped;  // whatever became of the batch, the state heaps are ready for the next one
  } CASES[] = {
      {"dropped", [](auto&) {}, SUBMIT_DROP_BATCH, STATUS_OK, 0, true},
      {"refused", [](auto& host) { host.refusesBatches = true; }, 0, STATUS_RETRY, 1, true},
      {"heap contents lost", [](auto& host) { host.losingUnlocks = 1; }, 0, STATUS_OK, 0, true},
      {"heap not mapped again", [](auto& host) { host.failingLocks = 1; }, 0, STATUS_INVALID, 1, false},
  };
  for (const auto& test : CASES) {
    SCOPED_TRACE(test.name);
    TestDevice device(P6);
    ASSERT_OK(device.draw());
    const auto before = device.heaps().snapshot();

    test.fault(device.host);
    EXPECT_EQ(device.stream().submit(test.flags), test.status);
    EXPECT_EQ(device.host.submissionCount(), test.submissions);
    const StateHeapAllocator& allocator = device.context().stateManager()->heapAllocator();
    for (u32 heap = 0; heap < STATE_HEAP_COUNT; ++heap) {
      // Not every heap needs to have a buffer, so the ones without are passed over.
      if (const MappableBuffer* buffer = allocator.heapBuffer(heap)) {
        EXPECT_EQ(buffer->mapped() != nullptr, test.heapsMapped) << "heap " << heap;
      }
    }
    // Refusal is a switch that stays on, unlike the lock and unlock faults, so it has to be turned
    // off before the next batch.
    device.host.refusesBatches = false;

    ASSERT_OK(device.flush());
    // Nothing from the failed batch may turn up in the next one.
    EXPECT_TRUE(device.host.lastSubmission().packets.empty());
    ASSERT_OK(device.draw());
    // Nothing is set again before this draw, so an equal snapshot shows that the stream supplies
    // the full state anew after the failure.
    EXPECT_EQ(device.heaps().snapshot(), before);
    ASSERT_OK(device.flush());
    EXPECT_TRUE(device.tracker().isIdle(device.tracker().submittedSequence()));
  }
}

TEST(CommandStream, StoresRecordsThroughTheAuxiliaryViews) {
  TestDevice device(P7);
  // Without views bound there is nowhere to store the record.
  EXPECT_EQ(device.stream().writeStartRecord(1), STATUS_INVALID);

  RefPtr<MappableBuffer> records;
  ASSERT_OK(createMappableBuffer(*device, BufferUsage::CHIP_OUTPUT, 32, records));
  ASSERT_TRUE(records->zeroFill());
  for (u32 index : {0, 1}) {
    RefPtr<ResourceView> view;
    ASSERT_OK(createBufferView(SurfaceFormat::R32_UINT, 8 + 8 * index, 2, records.get(), view));
    ASSERT_TRUE(device.context().bindAuxView(index, device.context().createAuxView(view.get())));
  }
  device.tracker().listWrittenBuffer(*records);
  device.host.pixelCount = 77;
  ASSERT_OK(device.stream().writeStartRecord(11));
  ASSERT_OK(device.stream().writeEndRecord(22));
  ASSERT_OK(device.flush());
  // The first view starts at byte 8, so words 0 and 1 stay zero. After them come the start value
  // 11, the pixel count 77 and the end value 22, each 64 bits wide with the low word first.
  EXPECT_EQ(testkit::readWords(device.host.memoryAt(records->gpuAddress()), 8),
            (testkit::Words{0, 0, 11, 0, 77, 0, 22, 0}));
}

TEST(ResourceTracker, FollowsALaggingChipAcrossTheWrap) {
  TestDevice device(P3);
  ResourceTracker& tracker = device.tracker();
  // Brings the 64-bit sequence within a few steps of its end, so that the six batches below pass
  // through zero.
  tracker.advanceSequence(~u64{0} - 5);
  ASSERT_OK(device.flush());

  device.host.lag = 2;
  std::vector<u64> points;
  for (u32 batch = 0; batch < 6; ++batch) {
    points.push_back(tracker.sequence());
    // A point that is not yet submitted cannot be waited for, as no batch would ever complete it.
    EXPECT_EQ(tracker.waitIfSubmitted(points.back()), STATUS_NOT_READY);
    tracker.advanceSequence();
    ASSERT_OK(device.flush());
    for (u32 i = 0; i < points.size(); ++i) {
      EXPECT_FALSE(tracker.isUnsubmitted(points[i]));
      // With a lag of 2 the newest two batches are unfinished: once four are submitted, points 0
      // and 1 are idle and points 2 and 3 are not.
      EXPECT_EQ(tracker.isIdle(points[i]), i + 2 < points.size()) << batch << " " << i;
    }
  }
  // Confirms that the wrap took place. From here on, a plain comparison of points would order them
  // wrongly.
  EXPECT_LT(points.back(), points.front());
  // Waiting for a point completes the batches up to it and none after it, so point 5 is still
  // busy.
  EXPECT_OK(tracker.waitIfSubmitted(points[4]));
  EXPECT_TRUE(tracker.isIdle(points[4]));
  EXPECT_FALSE(tracker.isIdle(points[5]));
}

}  // namespace
}  // namespace norl3d
