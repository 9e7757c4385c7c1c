/*
 * Checks where the sub-allocator places blocks, how it rounds them, and that its books stay right
 * through random use. Fixed cases pin down single placements; the random test repeats each
 * operation on a plain map of bytes and compares the two after every step. The map finds room by
 * trying each aligned offset, so it shares no logic with the free lists it judges.
 */
#include "norl3d/state/heap/sub_allocator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "norl3d/mlib/arithmetic.h"
#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"
#include "testkit/support/seeds.h"

namespace norl3d {
namespace {

using Extent = std::pair<u64, u32>;

// For requests that must succeed, since the block is read straight away. Returns its offset and
// its size after rounding.
Extent take(SubAllocator& space, u32 size, u32 alignment, u32 granularity = 0, SubAllocBlock** out = nullptr) {
  SubAllocBlock* block = nullptr;
  EXPECT_OK(space.allocate(size, alignment, granularity, block));
  if (out) *out = block;
  return {block->offset, block->size};
}

TEST(SubAllocator, RoundsSizesAndAvoidsBoundaries) {
  SubAllocator space;
  ASSERT_OK(space.init(0, 4096));
  // The size is rounded up to the alignment: 100 becomes 112, and 64 at an alignment of 256
  // becomes 256. The second block skips from 112 to 256, and the gap stays free: the third
  // request, of 144 bytes, fills it exactly.
  EXPECT_EQ(take(space, 100, 16), Extent(0, 112));
  EXPECT_EQ(take(space, 64, 256), Extent(256, 256));
  EXPECT_EQ(take(space, 144, 1), Extent(112, 144));

  SubAllocator paged;
  ASSERT_OK(paged.init(4000, 8000));
  // From 4000 the 96 bytes would end exactly at 4096. The block still moves to 4096, so an end
  // that touches a multiple of the granularity is avoided too.
  EXPECT_EQ(take(paged, 96, 16, 4096), Extent(4096, 96));
  SubAllocBlock* block = nullptr;
  // Rounded up to 64 in 32 bits this size would wrap to 0, and the request would seem to fit.
  EXPECT_EQ(paged.allocate(0xFFFFFFFF, 64, 0, block), STATUS_HEAP_FULL);
}

TEST(SubAllocator, ChoosesAmongEqualBlocksByTheEndTheyWereFiledFrom) {
  for (const auto& [size, takesLatest] : {std::pair{24u, true}, {48u, false}, {3000u, false}}) {
    SubAllocator space;
    ASSERT_OK(space.init(0, 4 * size));
    SubAllocBlock* blocks[4];
    for (auto& block : blocks) take(space, size, 1, 0, &block);
    // Blocks 1 and 3 stay taken, so the two freed blocks cannot merge and are equal candidates. At
    // size 24 the one freed last is taken, at 2 * 24 = 48; at the larger sizes the one freed
    // first, at 0.
    space.freeBlock(blocks[0]);
    space.freeBlock(blocks[2]);
    EXPECT_EQ(take(space, size, 1).first, takesLatest ? 2 * size : 0) << size;
  }
}

// One flag for each byte of the range.
class ByteMap {
 public:
  // Not zero, so that an alignment applied relative to the start of the range gives other offsets
  // than one applied to the offset itself.
  static constexpr u64 BASE = 40;

  void resize(u32 size) { taken_.resize(size); }
  void mark(const SubAllocBlock& block, u8 taken) {
    std::fill_n(taken_.begin() + (block.offset - BASE), block.size, taken);
  }
  // The bounds are checked first, so the search stays within the map. It looks for the opposite
  // value, which works because a flag is exactly 0 or 1; the offset must not lie below BASE.
  bool isAll(u64 offset, u32 size, u8 taken) const {
    return offset - BASE + size <= taken_.size() && !std::memchr(&taken_[offset - BASE], !taken, size);
  }

  bool hasRoomFor(u32 size, u32 alignment) const {
    for (u64 offset = alignUp(BASE, alignment); offset < BASE + taken_.size(); offset += alignment) {
      if (isAll(offset, size, false)) return true;
    }
    return false;
  }

  // The blocks must follow one another without gap or overlap from BASE to the end, agree with the
  // flags, and add up to the used count. Two free neighbours in a row mean that a merge was
  // missed.
  void expectSameAs(const SubAllocator& space) const {
    u64 end = BASE;
    u32 used = 0;
    bool previousIsFree = false;
    for (const SubAllocBlock* block = space.firstBlock(); block; block = space.nextBlock(*block)) {
      ASSERT_TRUE(block->offset == end && isAll(block->offset, block->size, !block->isFree)) << block->offset;
      ASSERT_FALSE(previousIsFree && block->isFree);
      previousIsFree = block->isFree;
      used += block->isFree ? 0 : block->size;
      end = block->end();
    }
    ASSERT_EQ(end, BASE + taken_.size());
    ASSERT_EQ(space.used(), used);
  }

 private:
  std::vector<u8> taken_;
};

TEST(SubAllocator, AgreesWithAByteMapEvenWhenMemoryRunsOut) {
  for (u32 seed = 0; seed < testkit::seedCount(6); ++seed) {
    SCOPED_TRACE(seed);
    testkit::Random random(seed);
    SubAllocator space;
    ByteMap model;
    ASSERT_OK(space.init(ByteMap::BASE, 12000));
    model.resize(space.size());
    std::vector<SubAllocBlock*> live;

    for (u32 step = 0; step < 1500; ++step) {
      if (random.oneIn(400)) {
        // The flags are cleared before the reset, as the blocks must not be read after it.
        for (SubAllocBlock* block : std::exchange(live, {})) model.mark(*block, false);
        space.reset();
      } else if (random.oneIn(100)) {
        ASSERT_OK(space.grow(random.below(500)));
        model.resize(space.size());
      } else if (!live.empty() && random.below(5) < 2) {
        // Moves a random block to the back, where it can be popped cheaply. The map is updated
        // first, because the block may be merged away once it is freed.
        std::swap(live.back(), live[random.below(live.size())]);
        model.mark(*live.back(), false);
        space.freeBlock(live.back());
        live.pop_back();
      } else {
        const u32 alignment = 1u << random.below(9);
        // The size is a multiple of its alignment from the start, so the block must come back with
        // exactly this size.
        const u32 size = alignUp(1 + random.below(random.pick({60u, 400u, 3000u})), alignment);
        SubAllocBlock* block = nullptr;
        Status status;
        {
          testkit::AllocationWatch watch;
          // Lets the first or the second memory allocation inside the call fail. The call may need
          // fewer than that, so the expected status goes by whether a failure was really met.
          if (random.oneIn(3)) watch.failAfter(random.below(2));
          status = space.allocate(size, alignment, 0, block);
          watch.stopFailing();
          ASSERT_EQ(status, watch.hasFailed()                   ? STATUS_OUT_OF_MEMORY
                            : model.hasRoomFor(size, alignment) ? STATUS_OK
                                                                : STATUS_HEAP_FULL);
        }
        if (status.ok()) {
          ASSERT_TRUE(block->offset % alignment == 0 && block->size == size && model.isAll(block->offset, size, false));
          model.mark(*block, true);
          live.push_back(block);
        }
      }
      // Also runs after a failed request, where the map is unchanged: running out of memory must
      // leave the blocks as they were.
      ASSERT_NO_FATAL_FAILURE(model.expectSameAs(space));
    }
  }
}

}  // namespace
}  // namespace norl3d
