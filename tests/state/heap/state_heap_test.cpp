/*
 * Drives the state heap allocator and the linear upload buffer on top of it against a simulated
 * device whose chip can lag, refuse buffers, fail locks or lose contents. Heaps stands in as the
 * allocator's client and counts its callbacks, so a test can tell a replaced buffer (new base,
 * pointers dirty) from space reused in place (at most a cache invalidation). An allocation is
 * marked used, a batch is recorded and then flushed; how far it has come along that path decides
 * whether a full heap answers STATUS_HEAP_FULL, STATUS_NOT_READY or STATUS_RETRY, or simply
 * succeeds.
 */
#include "norl3d/state/heap/linear_upload_buffer.h"
#include "testkit/device/test_device.h"
#include "testkit/support/seeds.h"

namespace norl3d {
namespace {

// An allocator of its own, beside the one of the device's context.
struct Heaps final : HeapClient {
  explicit Heaps(const FeatureWords& features = {}, DeviceMode mode = DeviceMode::ADDRESSED)
      : device(PlatformId::P4, features, mode) {
    // Creation happens in the body, when the arrays and counters below already have their initial
    // values; a base reported during creation would otherwise be wiped by them.
    EXPECT_OK(createStateHeapAllocator(*device, *this, allocator));
  }

  void setHeapBase(u32 heap, MappableBuffer& buffer) override { bases[heap] = buffer.gpuAddress(); }
  void markHeapPointersDirty(u32 heap) override { ++dirtied[heap]; }
  void requestStateCacheInvalidate() override { ++invalidations; }
  void onHeapContentsLost() override { ++losses; }

  Status allocate(u32 size, StateHeapAllocation*& out) { return allocator->allocate(GENERAL_HEAP, size, 64, out); }
  void stopGrowing() { device.host.refusedContents = AllocationFlags::HOLDS_STATE; }
  Status emitPrimitive() {
    return device.stream().emit(24, [&](u8*& cursor) { device->getPrimitiveEmitter().emitPrimitive(cursor); });
  }
  // Leaves the allocation with a sequence point that is not yet submitted.
  void drawWith(StateHeapAllocation& allocation) {
    // The mark has to come before onBatchRecorded, which ties the marks made so far to a sequence
    // point. A mark made later would belong to the next batch.
    allocator->markUsed(allocation);
    EXPECT_OK(emitPrimitive());
    allocator->onBatchRecorded();
  }

  testkit::TestDevice device;
  RefPtr<StateHeapAllocator> allocator;
  u64 bases[STATE_HEAP_COUNT] = {};
  u32 dirtied[STATE_HEAP_COUNT] = {};
  u32 invalidations = 0;
  u32 losses = 0;
};

TEST(StateHeap, RefusesWhatItCouldNeverHold) {
  Heaps heaps({Feature::ALIGN_STATE_TO_CACHE_LINE}, DeviceMode::UNADDRESSED);
  // The heap grows to at most 0x400000 bytes and keeps its first 64, so 0x400000 - 64 is the most
  // it can give; the third case asks for one byte more. At an alignment of 1024 the first usable
  // offset is 1024, and the fourth case is again one byte over. Rounding ~0u up to 64 would wrap
  // to 0. Heaps 1 to 3 refuse even a modest request in this device mode.
  const struct {
    u32 heap, size, alignment;
  } CASES[] = {{0, 0, 64},   {0, 64, 0},  {0, 0x400000 - 63, 1}, {0, 0x400000 - 1023, 1024},
               {0, ~0u, 64}, {1, 64, 64}, {2, 64, 64},           {3, 64, 64}};
  StateHeapAllocation* allocation = nullptr;
  for (const auto& [heap, size, alignment] : CASES)
    EXPECT_EQ(heaps.allocator->allocate(heap, size, alignment, allocation), STATUS_INVALID) << size;

  // The feature widens the alignment of 16 to a cache line: the second allocation lands at 128,
  // where 16 alone would have put it at 80.
  for (u32 offset : {64, 128}) {
    ASSERT_OK(heaps.allocator->allocate(0, 16, 16, allocation));
    EXPECT_EQ(allocation->offset(), offset);
  }
}

TEST(StateHeap, ReplacesAFullHeapAndHasEverythingWrittenAgain) {
  Heaps heaps;
  StateHeapAllocation* old = nullptr;
  ASSERT_OK(heaps.allocate(0x20000 - 64, old));
  const u64 oldBase = heaps.bases[0];

  StateHeapAllocation* large = nullptr;
  heaps.device.host.losingUnlocks = 1;
  EXPECT_EQ(heaps.allocate(0x30000, large), STATUS_RETRY);
  // The new size has room for the old block too: 0x1FFC0 + 0x30000 = 0x4FFC0. That is why renewing
  // the old allocation succeeds further down without another replacement.
  EXPECT_EQ(heaps.allocator->heapBuffer(0)->sizeBytes(), 0x60000u);
  EXPECT_NE(heaps.bases[0], oldBase);
  // The 64 bytes kept at the start of the heap must read as zeros in the new buffer as well, even
  // though one unlock lost its contents.
  EXPECT_EQ(testkit::readWords(heaps.device.host.memoryAt(heaps.bases[0]), 16), testkit::Words(16));
  EXPECT_EQ(std::tuple(heaps.dirtied[0], heaps.dirtied[1], heaps.invalidations, heaps.losses),
            std::tuple(1u, 0u, 1u, 1u));
  EXPECT_EQ(std::pair(heaps.allocator->generation(0), heaps.allocator->generation(1)), std::pair(2u, 1u));
  // An allocation from before the replacement has no memory until it is renewed, so its holder
  // must not write through an address it kept.
  EXPECT_EQ(heaps.allocator->cpuAddress(*old), nullptr);
  EXPECT_OK(heaps.allocate(0x30000, large));
  EXPECT_OK(heaps.allocator->renew(old));

  // At its largest it is replaced by one as large; but two allocations that only push each other out are given up.
  u32 rounds = 0;
  Status status;
  // Two blocks of 0x300000 cannot share 0x400000 bytes, so each request pushes the last one out.
  // The limit of 100 turns endless retrying into a failed check of the status.
  do {
    status = heaps.allocate(0x300000, large);
  } while ((status.ok() || status == STATUS_RETRY) && ++rounds < 100);
  EXPECT_EQ(status, STATUS_INVALID);
  EXPECT_EQ(heaps.allocator->heapBuffer(0)->sizeBytes(), 0x400000u);
}

// Space that the chip has finished with serves before a larger buffer: a heap that only ever holds as much as it did
// stays the size it was, and nothing needs writing again.
TEST(StateHeap, TakesBackWhatTheChipHasFinishedWithBeforeGrowing) {
  Heaps heaps;
  for (u32 round = 0; round < 4; ++round) {
    StateHeapAllocation* full = nullptr;
    ASSERT_OK(heaps.allocate(0x20000 - 64, full));
    heaps.drawWith(*full);
    // The block is freed while its draw is not yet submitted, so its space stays held. The next
    // round, which needs nearly the whole heap, has to collect it after the flush.
    heaps.allocator->free(full);
    ASSERT_OK(heaps.device.flush());
  }
  EXPECT_EQ(heaps.allocator->heapBuffer(0)->sizeBytes(), 0x20000u);
  EXPECT_EQ(std::tuple(heaps.dirtied[0], heaps.allocator->generation(0)), std::tuple(0u, 1u));
}

TEST(StateHeap, WithoutANewBufferWaitsForFreedSpaceAndThenTakesIdleSpace) {
  Heaps heaps;
  heaps.stopGrowing();
  heaps.device.host.lag = 2;
  StateHeapAllocation* a = nullptr;
  StateHeapAllocation* b = nullptr;
  StateHeapAllocation* c = nullptr;
  // Two blocks of 0xC000 leave 0x20000 - 64 - 0x18000 = 0x7FC0 bytes, too few for a third.
  ASSERT_OK(heaps.allocate(0xC000, a));
  ASSERT_OK(heaps.allocate(0xC000, b));
  heaps.allocator->markUsed(*a);
  heaps.allocator->markUsed(*b);
  heaps.allocator->free(a);
  // The space of a is freed but still marked by a batch without a sequence point, so there is
  // nothing that could be waited for.
  EXPECT_EQ(heaps.allocate(0xC000, c), STATUS_HEAP_FULL);

  heaps.drawWith(*b);
  // Now there is a sequence point, but it has not been submitted. Waiting for it would never end,
  // so the caller is told to flush first.
  EXPECT_EQ(heaps.allocate(0xC000, c), STATUS_NOT_READY);
  ASSERT_OK(heaps.device.flush());
  ASSERT_OK(heaps.allocate(0xC000, c));
  // The block takes the place that a had. The chip may have cached the old bytes, hence one
  // invalidation; the buffer is the same, so no pointers become dirty.
  EXPECT_EQ(c->offset(), 64u);
  EXPECT_EQ(heaps.invalidations, 1u);
  EXPECT_EQ(heaps.dirtied[0], 0u);

  heaps.allocator->markUsed(*c);
  // The chip has finished with b, which the current batch does not use, so b loses its block. The
  // mark on c protects it. STATUS_RETRY tells the caller to validate again, since something it
  // relied on may have moved.
  EXPECT_EQ(heaps.allocate(0xC000, a), STATUS_RETRY);
  EXPECT_FALSE(b->hasBlock());
  EXPECT_TRUE(c->hasBlock());
  EXPECT_EQ(heaps.dirtied[0], 1u);
}

TEST(StateHeap, GivesUpANewBufferThatCannotBeMapped) {
  constexpr u32 FAILING_LOCKS = 1000;
  Heaps heaps;
  StateHeapAllocation* full = nullptr;
  StateHeapAllocation* more = nullptr;
  ASSERT_OK(heaps.allocate(0x20000 - 64, full));
  heaps.allocator->markUsed(*full);
  heaps.device.host.failingLocks = FAILING_LOCKS;
  EXPECT_EQ(heaps.allocate(64, more), STATUS_HEAP_FULL);
  // One buffer was tried, MAP_ATTEMPTS times, and then given up. The marked block cannot be pushed
  // out either, which leaves STATUS_HEAP_FULL.
  EXPECT_EQ(heaps.device.host.failingLocks, FAILING_LOCKS - MappableBuffer::MAP_ATTEMPTS);

  heaps.device.host.failingLocks = 0;
  EXPECT_EQ(heaps.allocate(64, more), STATUS_RETRY);
  EXPECT_OK(heaps.allocate(64, more));
}

TEST(StateHeap, InvalidatesTheStateCacheOnlyForSpaceThatTheChipMayHaveCached) {
  Heaps heaps;
  StateHeapAllocation* blocks[4];
  ASSERT_OK(heaps.allocate(128, blocks[0]));
  ASSERT_OK(heaps.allocate(128, blocks[1]));
  heaps.allocator->markUsed(*blocks[0]);
  ASSERT_OK(heaps.allocate(128, blocks[2]));
  EXPECT_EQ(heaps.invalidations, 0u);

  // The chip reads ahead, into the next block's space.
  heaps.allocator->free(blocks[1]);
  ASSERT_OK(heaps.allocate(64, blocks[1]));
  EXPECT_EQ(heaps.invalidations, 1u);
  heaps.allocator->free(blocks[1]);
  // Nothing was marked used since the last invalidation, so the cache cannot hold these bytes and
  // the count stays at 1. The mark on the block in front, below, makes them suspect again.
  ASSERT_OK(heaps.allocate(64, blocks[1]));
  EXPECT_EQ(heaps.invalidations, 1u);

  heaps.allocator->markUsed(*blocks[0]);
  heaps.allocator->free(blocks[1]);
  ASSERT_OK(heaps.allocate(64, blocks[1]));
  EXPECT_EQ(heaps.invalidations, 2u);
}

TEST(StateHeap, KeepsNoRecordsOfSpaceFreedInUseAcrossReplacements) {
  Heaps heaps;
  testkit::AllocationWatch watch;
  std::size_t settled = 0;
  for (u32 round = 0; round < 20; ++round) {
    StateHeapAllocation* allocation = nullptr;
    ASSERT_OK(heaps.allocate(64, allocation));
    heaps.allocator->markUsed(*allocation);
    heaps.allocator->free(allocation);
    heaps.allocator->resetAllHeaps();
    // The first round may set up records that last. From then on a reset has to drop the records
    // of space freed in use together with the buffer they describe, or the count would rise with
    // each round.
    if (round == 0) settled = watch.liveBlocks();
  }
  EXPECT_EQ(watch.liveBlocks(), settled);
}

// Draws read random allocations while their holders free and replace them. The chip runs late and looks at the bytes.
TEST(StateHeap, NeverOverwritesWhatALaggingChipHasYetToRead) {
  struct Held {
    StateHeapAllocation* allocation = nullptr;
    u32 tag = 0;
  };
  struct Read {
    u64 address;
    u32 size;
    u32 tag;
  };
  for (u32 seed = 0; seed < testkit::seedCount(6); ++seed) {
    SCOPED_TRACE(seed);
    testkit::Random random(seed);
    // One entry for each draw that the chip has yet to run, oldest first. It is declared before
    // the device, and so outlives it, because onDraw reads it.
    std::deque<std::vector<Read>> draws;
    Heaps heaps;
    StateHeapAllocator& allocator = *heaps.allocator;
    // Puts the sequence counter close to the top of its 64 bits, so that comparisons near the wrap
    // are tried as well.
    heaps.device.tracker().advanceSequence(~u64{0} - 200);
    ASSERT_OK(heaps.device.flush());
    heaps.device.host.lag = 1 + seed % 4;
    heaps.device.host.onDraw = [&](const testkit::Packet&) {
      for (const Read& read : draws.front()) {
        // Looks at the first, a middle and the last word. The division keeps the middle offset on
        // a word: a size of 12 gives 4.
        for (u32 offset : {0u, read.size / 8 * 4, read.size - 4})
          EXPECT_EQ(testkit::readWords(heaps.device.host.memoryAt(read.address + offset), 1)[0], read.tag);
      }
      draws.pop_front();
    };

    // Keeps a block that is still there, and otherwise fills a new one of 4 to 12000 bytes with a
    // fresh tag. Sixteen holders can thus ask for up to 192000 bytes, more than the 131072 the
    // heap starts with.
    auto place = [&](Held& held) {
      if (held.allocation && held.allocation->hasBlock()) return STATUS_OK;
      allocator.free(held.allocation);
      RETURN_IF_FAILED(heaps.allocate(4 + 4 * random.below(3000), held.allocation));
      held.tag = random.next();
      std::fill_n(reinterpret_cast<u32*>(allocator.cpuAddress(*held.allocation)), held.allocation->size() / 4,
                  held.tag);
      return STATUS_OK;
    };

    std::array<Held, 16> holders;
    for (u32 step = 0; step < 400; ++step) {
      // Even seeds never get a new buffer and must live on reclaimed space; odd seeds may get one
      // in about a tenth of the steps.
      heaps.device.host.refusedContents = seed % 2 == 0 || random.below(10) != 0 ? AllocationFlags::HOLDS_STATE : 0;
      allocator.free(holders[random.below(holders.size())].allocation);
      // One holder from each half, so the two are never the same.
      Held* const used[] = {&holders[random.below(8)], &holders[8 + random.below(8)]};
      for (u32 round = 0;; ++round) {
        ASSERT_LT(round, 20u);
        // Placing the second holder can push the first one out. That is reported as STATUS_RETRY,
        // so each round begins with the first again.
        Status status = place(*used[0]);
        if (status.ok()) status = place(*used[1]);
        if (status.ok()) break;
        ASSERT_FALSE(status.has(STATUS_INVALID));
        if (status == STATUS_HEAP_FULL) allocator.free(holders[random.below(holders.size())].allocation);
        if (status != STATUS_RETRY) {
          ASSERT_OK(heaps.device.flush());
        }
      }

      // Closes the marks of the step before. The marks made below stay open and so cover the draws
      // that follow, even across a flush.
      allocator.onBatchRecorded();
      std::vector<Read> reads;
      for (Held* held : used) {
        allocator.markUsed(*held->allocation);
        // The address is worked out now, since the base may have changed by the time the chip runs
        // the draw.
        reads.push_back({heaps.bases[0] + held->allocation->offset(), held->allocation->size(), held->tag});
      }
      // Draws without a validation in between rely on the same marks, also in later batches.
      do {
        draws.push_back(reads);
        ASSERT_OK(heaps.emitPrimitive());
        if (random.oneIn(5)) {
          ASSERT_OK(heaps.device.flush());
        }
      } while (random.oneIn(3));
    }
    ASSERT_OK(heaps.device.flush());
    heaps.device.host.finish();
    // An empty queue proves that each draw reached onDraw and had its bytes compared.
    EXPECT_TRUE(draws.empty());
    EXPECT_GT(heaps.invalidations, 0u);
  }
}

TEST(LinearUploadBuffer, PacksOnCacheLinesAndKeepsARetiredAllocation) {
  Heaps heaps;
  LinearUploadBuffer buffer(*heaps.allocator, SURFACE_HEAP, 1024);
  UploadSpace space;
  // The buffer keeps its first 64 bytes, as the heap does, so 960 of the 1024 can be given out,
  // and the first space lies at 64 + 64 = 128.
  EXPECT_EQ(buffer.allocate(961, 32, space), STATUS_INVALID);
  for (u32 offset : {128, 192}) {
    ASSERT_OK(buffer.allocate(16, 16, space));
    EXPECT_EQ(space.heapOffset, offset);
    EXPECT_EQ(space.cpuAddress, heaps.device.host.memoryAt(heaps.bases[SURFACE_HEAP] + offset).data());
  }

  ASSERT_OK(buffer.allocate(960, 32, space, LinearUploadBuffer::WhenFull::RETIRE));
  EXPECT_EQ(heaps.allocator->usedBytes(SURFACE_HEAP), 2048u);
  buffer.freeRetired();
  ASSERT_OK(buffer.allocate(4, 32, space));
  EXPECT_EQ(heaps.allocator->usedBytes(SURFACE_HEAP), 1024u);

  // An unlocked heap has no address to write to, so the request fails. After the reset the buffer
  // starts over with a new allocation, at 128 again.
  heaps.allocator->unlockHeapBuffer(SURFACE_HEAP);
  EXPECT_EQ(buffer.allocate(4, 32, space), STATUS_INVALID);
  heaps.allocator->resetAllHeaps();
  ASSERT_OK(buffer.allocate(4, 32, space));
  EXPECT_EQ(space.heapOffset, 128u);
}

}  // namespace
}  // namespace norl3d
