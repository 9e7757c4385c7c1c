/*
 * Checks how per-draw state is placed in heap memory that the chip may still be reading. The
 * RingP8 fixture owns an AllocationRing and plays the part of a draw by hand: begin the upload,
 * allocate, mark as used, advance the sequence. The later tests reach the same rings through a
 * context's StageBinderP8, with whole draws and a simulated chip that can lag behind.
 */
#include "testkit/support/seeds.h"
#include "tests/p8_state/p8_rig.h"

namespace norl3d {
namespace {

using enum P8UploadKind;

// A ring of its own in the dynamic heap: 4 allocations at first, 128 at most.
class RingP8 : public testing::Test, protected RingOwner {
 protected:
  static constexpr u32 WHOLE = 960;  // all that one allocation holds

  RingP8() { EXPECT_OK(ring.init(*this, DYNAMIC_HEAP, 32)); }

  // The ring asks its owner for the allocator and the tracker, and the fixture answers with the
  // rig's. `rig` is declared before `ring`, so the ring is destroyed while both still exist.
  StateHeapAllocator& heapAllocator() const override { return rig.c.stateManager()->heapAllocator(); }
  ResourceTracker& tracker() const override { return rig.tracker(); }
  void onReuse(u64) override {}

  // One draw's upload of so many whole allocations. Their offsets are left in `offsets`.
  Status upload(u32 allocations) {
    ring.beginUpload();
    offsets.clear();
    while (offsets.size() < allocations) {
      UploadSpace space;
      const Status status = ring.allocate(WHOLE, space);
      // A retry abandons the whole upload and not just this allocation. Starting over clears the
      // offsets gathered so far, so that none from the abandoned attempt is kept.
      if (status == STATUS_RETRY) return upload(allocations);
      RETURN_IF_FAILED(status);
      offsets.push_back(space.heapOffset);
    }
    heapAllocator().onBatchRecorded();
    // The allocations are marked while the tracker still stands at this draw's number; only then
    // does the sequence move on.
    ring.markUsed();
    tracker().advanceSequence();
    return rig.stream().openBatch();
  }

  P8Rig rig;
  AllocationRing ring;
  Words offsets;
};

TEST_F(RingP8, RefusesWhatNoAllocationCanHoldAndAHeapThatIsNotMapped) {
  UploadSpace space;
  EXPECT_EQ(ring.allocate(WHOLE + 1, space), STATUS_INVALID);
  heapAllocator().unlockHeapBuffer(DYNAMIC_HEAP);
  EXPECT_EQ(ring.allocate(8, space), STATUS_INVALID);
  // A draw through the context fails in the same way while the heap is unlocked, and locking it
  // again is enough to recover.
  EXPECT_EQ(rig.draw(), STATUS_INVALID);
  heapAllocator().lockHeapBuffer(DYNAMIC_HEAP);
  EXPECT_OK(ring.allocate(WHOLE, space));
}

TEST_F(RingP8, NeverReusesWhatThisDrawOrTheOneBeforeHasTaken) {
  ASSERT_OK(upload(3));
  std::set<u32> taken(offsets.begin(), offsets.end());
  // Nothing has been flushed in between, so the second draw must get three new offsets. The ring
  // starts with four allocations and has to grow to give out six.
  ASSERT_OK(upload(3));
  taken.insert(offsets.begin(), offsets.end());
  EXPECT_EQ(taken.size(), 6u);

  heapAllocator().onBatchRecorded();
  ASSERT_OK(rig.flush());
  ASSERT_OK(upload(9));
  EXPECT_EQ(std::set(offsets.begin(), offsets.end()).size(), 9u);
  // After the flush the earlier six may serve again, so a draw that needs nine at once ends with a
  // ring of exactly nine.
  EXPECT_EQ(ring.length(), 9u);
}

TEST_F(RingP8, AtItsLongestAsksForAFlushAndThenWaitsForTheChip) {
  rig.host.lag = 1;
  Status status;
  // The bound of 1000 draws ends the loop if the ring should keep growing; it is expected to stop
  // with an error at 128 allocations.
  for (u32 draws = 0; status.ok() && draws < 1000; ++draws) status = upload(1);
  EXPECT_EQ(status, STATUS_NOT_READY);
  EXPECT_EQ(ring.length(), 128u);
  EXPECT_EQ(upload(1), STATUS_NOT_READY);

  const u64 last = tracker().sequence();
  ASSERT_OK(rig.flush());
  // With a lag of 1 the flush alone does not finish the work. The tracker is idle only after the
  // next upload, which shows that the upload waited, and the unchanged length shows that it reused
  // an old allocation.
  EXPECT_FALSE(tracker().isIdle(last));
  EXPECT_OK(upload(1));
  EXPECT_TRUE(tracker().isIdle(last));
  EXPECT_EQ(ring.length(), 128u);
}

TEST_F(RingP8, UploadsWhoseDrawsAreNeverMadeDoNotBlockIt) {
  ASSERT_OK(upload(1));
  for (u32 attempt = 0; attempt < 300; ++attempt) {
    ASSERT_OK(rig.stream().openBatch());
    ASSERT_OK(rig.flush());
    // Allocates without markUsed. Such allocations must become free again, or 300 attempts would
    // lengthen the ring well past five.
    ring.beginUpload();
    UploadSpace space;
    ASSERT_OK(ring.allocate(WHOLE, space));
  }
  EXPECT_LE(ring.length(), 5u);
}

TEST_F(RingP8, ShrinksAroundTheUploadThatTheChipStillPointsAt) {
  ASSERT_OK(upload(5));
  // Nothing may be given back while the five allocations belong to work that has not been flushed.
  EXPECT_FALSE(ring.shrink());
  ASSERT_OK(upload(3));
  const Words pointedAt = offsets;
  ASSERT_OK(rig.flush());
  heapAllocator().onBatchRecorded();
  // Shrinking stops at the starting length of four, which still has to include the three
  // allocations of the last upload.
  while (ring.shrink()) {
  }
  EXPECT_EQ(ring.length(), 4u);

  // Whatever was given back is the first to be handed out again.
  for (u32 i = 0; i < 8; ++i) {
    StateHeapAllocation* other = nullptr;
    ASSERT_OK(heapAllocator().allocate(DYNAMIC_HEAP, 1024, 64, other));
    // The ring reports offsets behind the reserved bytes of an allocation, so these are added
    // before comparing. A match would mean that memory the chip points at was handed out twice.
    EXPECT_EQ(std::ranges::count(pointedAt, other->offset() + HEAP_RESERVED_BYTES), 0);
  }
}

TEST(StageBinderP8, SteadyDrawingCyclesThroughTheRingsAndInvalidatesTheStateCache) {
  P8Rig rig;
  const StageBinderP8& binder = rig.c.getStageBinder();
  u32 flushes = 0;
  for (u32 batch = 0; batch < 12; ++batch) {
    for (u32 draw = 0; draw < 7; ++draw) ASSERT_OK(rig.draw());
    ASSERT_OK(rig.flush());
    for (const testkit::Packet& packet : rig.host.lastSubmission().packets)
      flushes += packet.opcode == op::PIPELINE_SYNC && (packet[1] >> 14 & 3) == 0;
  }
  // Beside the one that starts each batch: blend states lap their ring every 60 draws.
  EXPECT_EQ(flushes, 12u + 1);
  EXPECT_EQ(binder.ringLength(BLEND_STATES), 4u);
  EXPECT_EQ(binder.ringLength(PS_SURFACES), 21u);
  EXPECT_FALSE(rig.c.evictUnusedStates());

  // Eighty draws without a flush are more than the 60 that four allocations hold, so the ring must
  // grow. Eviction then takes it back to its starting length.
  for (u32 draw = 0; draw < 80; ++draw) ASSERT_OK(rig.draw());
  EXPECT_GT(binder.ringLength(BLEND_STATES), 4u);
  while (rig.c.evictUnusedStates()) {
  }
  EXPECT_EQ(binder.ringLength(BLEND_STATES), 4u);
}

TEST(StageBinderP8, ASteadyDrawAllocatesNothing) {
  P8Rig rig;
  ASSERT_OK(rig.draw());
  const testkit::AllocationWatch watch;
  // Forty draws stay below a full lap of the blend ring, and the first draw has already made
  // whatever is created once.
  for (u32 draw = 0; draw < 40; ++draw) ASSERT_OK(rig.draw());
  EXPECT_EQ(watch.attempts(), 0u);
}

TEST(StageBinderP8, EveryDrawFindsItsRecordsWhenALaggingChipRunsIt) {
  for (bool heapsCanGrow : {true, false}) {
    SCOPED_TRACE(heapsCanGrow);
    testkit::Random random(heapsCanGrow);
    P8Rig rig;
    rig.host.lag = 2;
    // The second round refuses new memory for state, so the rings have to wait and reuse where the
    // first round could grow.
    rig.host.refusedContents = heapsCanGrow ? 0 : AllocationFlags::HOLDS_STATE;
    for (u32 draw = 0; draw < testkit::seedCount(900); ++draw) {
      // These values depend on the draw number, so a record that was overwritten too early, or
      // left over from another draw, does not match what verifiedDraw expects.
      rig.c.setBlendColor({static_cast<float>(draw)});
      rig.c.setStencilWriteMask(draw % 256);
      rig.c.setScissorRectangle(0, {0, draw % 4096, 0, 1});
      rig.c.setDitherOffset(draw % 4, draw / 4 % 4);
      if (random.oneIn(50)) rig.c.setViewport(0, {0, 0, random.between(1, 99), 1});
      if (random.oneIn(100)) rig.c.evictUnusedStates();
      if (random.oneIn(400)) (void)rig.flush();
      ASSERT_OK(rig.verifiedDraw());
    }
  }
}

TEST(StageBinderP8, ADeviceThatWritesNoAddressesHasNoSurfaceRings) {
  P8Rig rig({}, DeviceMode::UNADDRESSED);
  // Without surface rings, validation must still succeed and eviction must find nothing to do.
  EXPECT_EQ(rig.c.getStageBinder().ringLength(VS_SURFACES), 0u);
  EXPECT_OK(rig.c.validateAndEmit());
  EXPECT_FALSE(rig.c.evictUnusedStates());
}

TEST(KernelStateP8, TheWrittenKernelIsItsPaddingAlone) {
  P8Rig rig;
  StateCache<WrittenKernelStateP8> cache(1);
  u32 id = 0;
  ASSERT_OK(cache.getOrCreate(rig.c.getStateManager(), {AuxKernelMode::FULL_SAVE}, id));
  EXPECT_EQ(cache.getAt(id)->heapSize(), 128u);
  // The offset is checked as well as the size because kernels have to start on a 64-byte boundary.
  EXPECT_EQ(cache.getAt(id)->heapOffset() % 64, 0u);
}

}  // namespace
}  // namespace norl3d
