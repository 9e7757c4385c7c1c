/*
 * Tests the cache that hands out ids for states built from keys: how keys hash, which id a request
 * gets, and what remains after a failure. TestState is a minimal state for this; TestOwner carries
 * the switches that a test sets, such as the build result and the linked cache, and the build
 * count that it reads back. A request goes through getOrCreate, which on a miss runs
 * TestState::init. The long random test compares the cache with a plain map after each step.
 */
#include <deque>
#include <map>
#include <vector>

#include "testkit/device/draw_rig.h"
#include "testkit/support/seeds.h"

namespace norl3d {
namespace {

struct TestKey {
  u32 programId = 0;
  // Names a state of the owner's usedCache; without such a cache it only makes keys differ.
  u32 usedId = 0;
};

class TestState;

struct TestOwner {
  StateHeapAllocator& allocator;
  StateCache<TestState>* usedCache = nullptr;
  // Returned at the end of init, so this failure comes after the link and the heap bytes are set.
  Status buildStatus;
  bool keepsUnused = false;
  u32 heapBytes = 0;
  u32 builds = 0;
};

// Writes its key into the heap, and may use one state of another cache.
class TestState final : public KeyedState<TestKey> {
 public:
  TestState(TestOwner& owner, const Key& key) : KeyedState(owner.allocator, key, 32), owner_(owner) {}

  Status init() {
    // Counted before anything can fail, so failed builds count too.
    ++owner_.builds;
    // An id that the other cache does not hold ends the build here, before any heap bytes are set.
    if (owner_.usedCache) RETURN_IF_FAILED(used_.link(*owner_.usedCache, key().usedId));
    setUses({&used_, 1});
    setHeapBytes(std::as_bytes(std::span(&key(), 1)), owner_.heapBytes);
    return owner_.buildStatus;
  }

 private:
  bool staysCachedWhenUnused() const override { return owner_.keepsUnused; }

  TestOwner& owner_;
  StateRef used_;
};

struct KeyWord {
  u32 index;
  u32 value;
};

// A key of N words, all 0 but the ones given.
template <std::size_t N>
u32 hashOfKey(const std::vector<KeyWord>& words) {
  // Indices must be below N, as the array does not check them.
  std::array<u32, N> key{};
  for (const auto [index, value] : words) key[index] = value;
  return hashStateKey(key);
}

TEST(StateCache, HashesKeysAsTheirLengthDemands) {
  struct Case {
    // hashOfKey has the same signature for each N, so keys of different lengths fit in one table.
    u32 (*hash)(const std::vector<KeyWord>&);
    std::vector<KeyWord> words;
    u32 expected;
  };
  // Words and lanes are combined by exclusive or, and the four words of the last sum are folded
  // the same way. For the words 1 to 6, the first lane moves up to 0x100, 0x200, 0x300, 0x400; the
  // second turns that into 0x105, 0x206, 0x300, 0x400, which folds to 0x403.
  const Case CASES[] = {
      // Under four words, each word shifts the hash up a bit.
      {hashOfKey<1>, {{0, 305}}, 305},
      {hashOfKey<2>, {{0, 1}, {1, 2}}, 0},
      {hashOfKey<3>, {{0, 1}, {1, 2}, {2, 3}}, 3},
      {hashOfKey<3>, {{0, 0x80000000}}, 0},
      // From four words on, each 16-byte lane shifts the sum of those before it up a byte, across the words.
      {hashOfKey<4>, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 4},
      {hashOfKey<6>, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, 0x403},
      {hashOfKey<8>, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}, 0x40C},
      {hashOfKey<6>, {{0, 0xFF000000}}, 0xFF},
      {hashOfKey<6>, {{3, 0xFF000000}}, 0},
      // Bytes that are shifted past the top of the lane are lost.
      {hashOfKey<25>, {{2, 0xFFFF0000}, {3, ~0u}}, 0},
      {hashOfKey<25>, {{2, 0x8000}}, 0x80000000},
      {hashOfKey<150>, {{0, ~0u}, {87, ~0u}, {88, 0x100}}, 0},
      {hashOfKey<150>, {{88, 1}}, 0x01000000},
  };
  for (const Case& c : CASES) EXPECT_EQ(c.hash(c.words), c.expected) << c.words.size() << " words set";

  // Keys of one hash still differ.
  using LongKey = std::array<u32, 150>;
  LongKey key{};
  // This word lies in the first of 38 lanes and is shifted out, so both keys hash to 0 and only
  // the comparison tells them apart.
  key[0] = 1;
  EXPECT_FALSE(StateKeyTraits<LongKey>::equal(key, LongKey{}));
}

TEST(StateCache, AgreesWithAMapAndReusesIdsOldestFirst) {
  // There are 64 possible keys for 24 places, so the cache can fill up.
  constexpr u32 CAPACITY = 24;
  testkit::TestDevice device(PlatformId::P4);
  TestOwner owner{device.context().stateManager()->heapAllocator()};
  for (u32 seed = 0; seed < testkit::seedCount(4); ++seed) {
    testkit::Random random(seed);
    StateCache<TestState> cache(CAPACITY);
    std::map<std::pair<u32, u32>, u32> model;
    std::deque<u32> freedIds;
    u32 nextId = 1;
    u32 lastId = 0;
    // Does to the model what a removal does to the cache. The predicate also collects the ids of
    // the erased entries; the set sorts them, so ids freed by one call are expected back in
    // ascending order, behind those freed earlier.
    auto forgetIf = [&](auto matches) {
      std::set<u32> ids;
      std::erase_if(model, [&](const auto& entry) { return matches(entry) && ids.insert(entry.second).second; });
      freedIds.insert(freedIds.end(), ids.begin(), ids.end());
    };

    for (u32 step = 0; step < 2000; ++step) {
      // Many of these keys have the same hash.
      const TestKey key{random.below(8), random.below(8)};
      if (random.oneIn(40)) {
        cache.removeProgramEntries(key.programId);
        forgetIf([&](const auto& entry) { return entry.first.first == key.programId; });
      } else if (random.oneIn(4)) {
        // Ids run from 1 to CAPACITY, so 0 and the two highest draws name no entry, and removing
        // them must change nothing.
        const u32 id = random.below(CAPACITY + 3);
        cache.removeEntry(id);
        forgetIf([&](const auto& entry) { return entry.second == id; });
      } else {
        owner.buildStatus = random.oneIn(10) ? STATUS_INVALID : STATUS_OK;
        // Hints name ids of other keys, freed ids and reused ones; none may change the answer.
        const u32 hint = random.below(CAPACITY + 3);
        // No entry has this id, so the 0 expected after a failure must have been written by the
        // cache.
        u32 id = ~0u;
        const Status status =
            random.oneIn(2) ? cache.getOrCreate(owner, key, id) : cache.getOrCreate(owner, key, id, {hint, lastId});
        lastId = id;
        const auto known = model.find({key.programId, key.usedId});
        // A hit builds nothing, so it succeeds even when buildStatus is a failure.
        if (known != model.end()) {
          ASSERT_EQ(std::pair(status, id), std::pair(STATUS_OK, known->second));
        } else if (model.size() == CAPACITY || owner.buildStatus.failed()) {
          // A full cache is reported ahead of a failing build, and neither uses up an id.
          ASSERT_EQ(std::pair(status, id),
                    std::pair(model.size() == CAPACITY ? STATUS_CACHE_FULL : STATUS_INVALID, 0u));
        } else {
          // A new id is taken only when no freed one is waiting.
          if (freedIds.empty()) freedIds.push_back(nextId++);
          ASSERT_EQ(std::pair(status, id), std::pair(STATUS_OK, freedIds.front()));
          freedIds.pop_front();
          model[{key.programId, key.usedId}] = id;
        }
      }
      ASSERT_EQ(cache.count(), model.size());
      ASSERT_EQ(owner.allocator.usedBytes(GENERAL_HEAP), 32 * model.size());
    }
  }
}

TEST(StateCache, IsUnchangedByAMissThatRunsOutOfMemory) {
  testkit::TestDevice device(PlatformId::P4);
  TestOwner owner{device.context().stateManager()->heapAllocator()};
  // Each round lets one more allocation succeed, until a request gets through without a failed
  // one.
  for (u64 allowed = 0;; ++allowed) {
    StateCache<TestState> cache(4);
    testkit::AllocationWatch watch;
    watch.failAfter(allowed);
    u32 id = 0;
    const Status status = cache.getOrCreate(owner, {5}, id);
    watch.stopFailing();
    if (!watch.hasFailed()) break;
    EXPECT_EQ(status, STATUS_OUT_OF_MEMORY);
    // The id tells how far the request came: 0 means that nothing was added, any other value that
    // the state stayed cached and the retry below finds it.
    EXPECT_EQ(cache.count(), id == 0 ? 0u : 1u);
    ASSERT_OK(cache.getOrCreate(owner, {5}, id));
    EXPECT_NE(cache.getAt(id)->heapOffset(), 0u);
    EXPECT_EQ(cache.count(), 1u);
  }
}

TEST(StateCache, WritesAStateAgainWithoutBuildingItAgain) {
  testkit::TestDevice device(PlatformId::P7);
  TestOwner owner{device.context().stateManager()->heapAllocator()};
  StateCache<TestState> cache(4);
  u32 small = 0;
  u32 large = 0;
  ASSERT_OK(cache.getOrCreate(owner, {7, 8}, small));
  owner.heapBytes = 0x30000;
  // The id is already valid on STATUS_RETRY: the state was built and cached, but the caller has to
  // ask again for it and for the small one.
  EXPECT_EQ(cache.getOrCreate(owner, {9}, large), STATUS_RETRY);
  EXPECT_EQ(large, 2u);
  EXPECT_TRUE(cache.getAt(small)->needsRewrite());

  ASSERT_OK(cache.getOrCreate(owner, {9}, large));
  ASSERT_OK(cache.getOrCreate(owner, {7, 8}, small));
  EXPECT_EQ(owner.builds, 2u);
  // Read only now, as the requests above may have changed the heap's buffer.
  const u64 base = owner.allocator.heapBuffer(GENERAL_HEAP)->gpuAddress();
  EXPECT_EQ(testkit::readWords(device.host.memoryAt(base + cache.getAt(small)->heapOffset()), 2),
            (testkit::Words{7, 8}));
  EXPECT_EQ(testkit::readWords(device.host.memoryAt(base + cache.getAt(large)->heapOffset() + 0x30000), 2),
            testkit::Words(2));
}

TEST(StateCache, LetsAStateGoWithItsLastUserUnlessItIsWorthKeeping) {
  for (bool worthKeeping : {false, true}) {
    testkit::TestDevice device(PlatformId::P3);
    StateCache<TestState> used(3, WhenCacheFull::PURGE_UNREFERENCED);
    TestOwner usedOwner{.allocator = device.context().stateManager()->heapAllocator(), .keepsUnused = worthKeeping};
    TestOwner userOwner{usedOwner.allocator, &used};
    // Declared after the cache that it uses, so it is destroyed first and its states let go of
    // theirs while that cache still exists.
    StateCache<TestState> users(4);

    u32 shared = 0, first = 0, second = 0, id = 0;
    ASSERT_OK(used.getOrCreate(usedOwner, {1}, shared));
    ASSERT_OK(users.getOrCreate(userOwner, {1, shared}, first));
    ASSERT_OK(users.getOrCreate(userOwner, {2, shared}, second));
    // The used cache holds only the shared state so far, so the next id cannot be linked.
    EXPECT_EQ(users.getOrCreate(userOwner, {3, shared + 1}, id), STATUS_INVALID);
    users.removeEntry(first);
    EXPECT_EQ(used.count(), 1u);
    users.removeEntry(second);
    EXPECT_EQ(used.count(), worthKeeping ? 1u : 0u);

    // States that never had a user may be those of the current draw: a full cache purges only after one was left.
    for (u32 key = 2; !used.isFull(); ++key) ASSERT_OK(used.getOrCreate(usedOwner, {key}, id));
    // If kept, the shared state was left by its users, so the purge runs and also takes keys 2 and
    // 3, leaving key 9 alone. Otherwise it went with its last user, keys 2 to 4 never had one, and
    // the cache stays full.
    EXPECT_EQ(used.getOrCreate(usedOwner, {9}, id), worthKeeping ? STATUS_OK : STATUS_CACHE_FULL);
    EXPECT_EQ(used.count(), worthKeeping ? 1u : 3u);
  }
}

}  // namespace
}  // namespace norl3d
