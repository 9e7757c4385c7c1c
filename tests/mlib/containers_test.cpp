/*
 * Compares the containers with simple standard models under long runs of random operations, and
 * pins down their fixed limits in small tests of their own. The random tests apply an operation to
 * the container first, through attempt when it may allocate, and repeat it on the model only if it
 * succeeded. The comparison that follows therefore also shows that a failed operation left the
 * contents as they were.
 */
#include <list>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "norl3d/mlib/bit_set.h"
#include "norl3d/mlib/chunk_arena.h"
#include "norl3d/mlib/lru_cache.h"
#include "norl3d/mlib/recycle_pool.h"
#include "testkit/support/allocations.h"
#include "testkit/support/seeds.h"

namespace norl3d {
namespace {

using testkit::AllocationWatch;

// Random operations on a container and on its model, with memory that now and then runs out.
class ContainerModel : public testing::Test {
 protected:
  static constexpr u32 STEPS = 3000;

  // Runs one operation of the container; it may fail only if an allocation did.
  template <typename Operation>
  bool attempt(Operation operation) {
    // The inner scope ends the watch before the expectation, so memory that the test framework
    // takes is not counted. The expectation works both ways: a failure without a failed allocation
    // is an error, and so is a success that hides one.
    bool succeeded = false;
    bool starved = false;
    {
      AllocationWatch watch;
      // One operation in five loses its first or second allocation. With a limit of 1, an
      // operation that allocates once still succeeds.
      if (random.oneIn(5)) watch.failAfter(random.below(2));
      succeeded = static_cast<bool>(operation());
      starved = watch.hasFailed();
    }
    EXPECT_NE(succeeded, starved);
    return succeeded;
  }

  testkit::Random random{1};
};

TEST_F(ContainerModel, PooledListIsAList) {
  PooledList<u32> list;
  std::list<u32> model;
  // Values start at 1 because popBack and popFront return 0 for an empty list.
  for (u32 value = 1; value < STEPS; ++value) {
    // The position may equal the count, which gives the end: erase must refuse it, and
    // insertBefore appends there.
    const u32 at = random.below(list.count() + 1);
    const auto place = std::next(list.begin(), at);
    const auto modelPlace = std::next(model.begin(), at);
    const bool atEnd = modelPlace == model.end();
    switch (random.below(7)) {
      case 0:
        EXPECT_EQ(list.erase(place), !atEnd);
        if (!atEnd) model.erase(modelPlace);
        break;
      case 1:
        EXPECT_EQ(list.popBack(), model.empty() ? 0 : model.back());
        if (!model.empty()) model.pop_back();
        break;
      case 2:
        EXPECT_EQ(list.popFront(), model.empty() ? 0 : model.front());
        if (!model.empty()) model.pop_front();
        break;
      case 3:
        if (atEnd) break;
        list.moveToFront(place);
        model.splice(model.begin(), model, modelPlace);
        break;
      default:
        if (attempt([&] { return list.insertBefore(place, value); })) model.insert(modelPlace, value);
    }
    ASSERT_TRUE(std::equal(list.begin(), list.end(), model.begin(), model.end()));
  }
}

TEST(PooledList, KeepsThirtyThreeSpareNodes) {
  PooledList<u32> list;
  AllocationWatch watch;
  for (u32 i = 0; i < 40; ++i) ASSERT_TRUE(list.pushFront(i));
  list.clear();
  EXPECT_EQ(watch.liveBlocks(), 33u);
  for (u32 i = 0; i < 34; ++i) ASSERT_TRUE(list.pushFront(i));
  // The 40 nodes cost 40 allocations and clear keeps 33 of them, so the next 34 pushes need just
  // one more.
  EXPECT_EQ(watch.attempts(), 41u);
}

TEST_F(ContainerModel, HashListKeepsAStackOfValuesForEachKey) {
  HashList<u32, u32> table;
  std::map<u32, std::vector<u32>> model;
  for (u32 value = 0; value < STEPS; ++value) {
    const u32 key = random.below(200);
    std::vector<u32>& values = model[key];
    if (random.oneIn(2)) {
      if (attempt([&] { return table.insert(key, value); })) values.push_back(value);
    } else {
      // A removal takes the newest value of the key and uncovers the one before it; with no value
      // left it must report false.
      ASSERT_EQ(table.remove(key), !values.empty());
      if (!values.empty()) values.pop_back();
    }
    const u32* found = table.find(key);
    ASSERT_EQ(found != nullptr, !values.empty());
    ASSERT_TRUE(!found || *found == values.back());
  }
}

TEST(Hash, BucketCountsAndTheBlockFold) {
  // A hint between two sizes takes the lower one: 96 still gives 53, while 97 gives 97. Small
  // hints stop at 53, and 100000 gets 6151.
  const std::pair<u32, u32> BUCKETS[] = {{0, 53}, {96, 53}, {97, 97}, {6150, 3079}, {100000, 6151}};
  for (const auto& [hint, count] : BUCKETS) EXPECT_EQ(selectBucketCount(hint), count);

  // A byte moves up one place for each word after its own, and falls out past the sixteenth.
  using Key = std::array<u8, 252>;
  for (u32 at = 0; at < sizeof(Key); ++at) {
    Key key{};
    key[at] = 0xA5;
    // Byte 17 is at place 1 of the second word and moves up 14 to place 15, which the fold to 32
    // bits puts at bit 24. Byte 18 would reach place 16 and leaves no trace in the hash.
    const u32 place = at % 16 + (15 - at / 16);
    EXPECT_EQ(foldKeyHash(key), place < 16 ? 0xA5u << place % 4 * 8 : 0) << at;
    EXPECT_FALSE(KeyTraits<Key>::equal(key, Key{}));
  }
}

TEST_F(ContainerModel, LruCacheGivesUpTheEntryUnusedForLongest) {
  LruCache<u32, u32> cache;
  std::list<u32> model;
  for (u32 step = 0; step < STEPS; ++step) {
    const u32 key = random.below(30);
    const u32* found = cache.find(key);
    // The model keeps the latest key in front. Taking the key out here and pushing it to the front
    // below mirrors a hit, which makes the entry the most recent; the number removed tells whether
    // there was one.
    ASSERT_EQ(found != nullptr, model.remove(key) != 0);
    ASSERT_TRUE(!found || *found == key + 100);
    if (found || attempt([&] { return cache.insert(key, key + 100); })) model.push_front(key);
    // Thirty keys compete for sixteen places, so entries are given up often.
    if (cache.count() > 16) {
      ASSERT_EQ(cache.takeOldest(), model.back() + 100);
      model.pop_back();
    }
  }
}

TEST(SlotArray, GrowsZeroedAndShowsOldItemsAgainAfterAShrink) {
  SlotArray<u32> slots;
  ASSERT_TRUE(slots.setAt(40, 7));
  EXPECT_EQ(std::tuple(slots.count(), slots.capacity(), slots.highWaterMark()), std::tuple(41u, 64u, 41u));
  EXPECT_EQ(slots.getAt(39), 0u);
  // A resize to 0 reports success but leaves the count at 5. Index 40 then lies past the count and
  // reads as 0, though its item is still stored.
  ASSERT_TRUE(slots.resize(5) && slots.resize(0));
  EXPECT_EQ(std::tuple(slots.count(), slots.getAt(40)), std::tuple(5u, 0u));
  ASSERT_TRUE(slots.resize(41));
  EXPECT_EQ(slots.getFromEnd(0), 7u);

  // Sizes that overflow 32 bits must be refused: a count of 0xFFFFFFFF + 1 wraps to 0, and
  // 0x40000001 items of four bytes wrap to 4 bytes.
  EXPECT_FALSE(slots.setAt(0xFFFFFFFF, 1));
  EXPECT_FALSE(slots.resize(0x40000001));
  AllocationWatch watch;
  watch.failAfter(0);
  // Index 64 is the first past the capacity, so it has to allocate; the failure must keep both
  // count and items.
  EXPECT_FALSE(slots.setAt(64, 1));
  EXPECT_EQ(std::tuple(slots.count(), slots.getAt(40)), std::tuple(41u, 7u));
}

TEST(SlotArray, ReusesIdsInTheOrderOfTheirRelease) {
  SlotArray<u32> slots;
  for (u32 id : {0, 1, 2}) EXPECT_EQ(slots.allocateSlot(), id);
  slots.releaseSlot(1);
  slots.releaseSlot(0);
  // Released ids come back first in, first out, and a new id follows once they are used up.
  for (u32 id : {1, 0, 3}) EXPECT_EQ(slots.allocateSlot(), id);
}

TEST_F(ContainerModel, BitSetIsAVectorOfBits) {
  BitSet bits;
  std::vector<bool> model;
  for (u32 step = 0; step < STEPS; ++step) {
    const u32 at = random.below(140);
    if (random.oneIn(8)) {
      if (attempt([&] { return bits.resize(at); })) model.resize(at);
    } else if (random.oneIn(3)) {
      // A range that cannot grow the set still fills the part that the set holds.
      const u32 end = at + random.below(80);
      const bool grown = attempt([&] { return bits.setRange(at, end); });
      // An empty range past the end still grows the set up to that end.
      if (grown) model.resize(std::max<std::size_t>(model.size(), end));
      for (u32 i = at; i < std::min<std::size_t>(end, model.size()); ++i) model[i] = true;
    } else if (attempt([&] { return bits.set(at); })) {
      model.resize(std::max<std::size_t>(model.size(), at + 1));
      model[at] = true;
    }
    ASSERT_EQ(bits.size(), model.size());
    // The highest possible end is 139 + 79 = 218, so 220 positions also cover bits past the size,
    // which must read as clear.
    for (u32 i = 0; i < 220; ++i) ASSERT_TRUE(bits.test(i) == (i < model.size() && model[i]));
  }
  EXPECT_FALSE(bits.set(0xFFFFFFFF));
  EXPECT_EQ(bits.size(), model.size());
}

TEST_F(ContainerModel, ChunkArenaFlattensToWhatWasAppended) {
  ChunkArena arena;
  EXPECT_EQ(arena.flatten(), nullptr);
  std::vector<u8> model;
  for (u32 step = 1; step < 200; ++step) {
    const std::vector<u8> bytes(1 + random.below(random.oneIn(10) ? 9000 : 600), static_cast<u8>(step));
    if (attempt([&] { return arena.allocCopy(bytes.data(), bytes.size()); })) {
      model.insert(model.end(), bytes.begin(), bytes.end());
    }
    // The model must hold something, since flattening an empty arena gives null without a failed
    // allocation, which attempt would report.
    if (!model.empty() && random.oneIn(20) && attempt([&] { return arena.flatten(); })) {
      ASSERT_EQ(arena.getTotalBytes(), model.size());
      ASSERT_TRUE(std::equal(model.begin(), model.end(), arena.flatten()));
    }
  }
  // Sizes this close to the 32-bit limit must give a failure, not wrap to a small block.
  EXPECT_EQ(arena.alloc(0xFFFFFFFE), nullptr);
  EXPECT_FALSE(ArenaChunk().allocate(0xFFFFFFFE, 4));
}

TEST(RecyclePool, HandsBackTheLastReleasedAndRefusesStrangers) {
  int a = 0, b = 0, stranger = 0;
  RecyclePool<int> pool;
  pool.registerLive(&a);
  pool.registerLive(&b);
  EXPECT_TRUE(pool.release(&a) && pool.release(&b));
  // Refused are an object that was not registered and one that is already free.
  EXPECT_FALSE(pool.release(&stranger) || pool.release(&a));
  for (int* expected : {&b, &a, static_cast<int*>(nullptr)}) {
    EXPECT_EQ(pool.hasFree(), expected != nullptr);
    EXPECT_EQ(pool.acquire(), expected);
  }
  EXPECT_TRUE(pool.release(&a) && pool.hasFree());
}

}  // namespace
}  // namespace norl3d
