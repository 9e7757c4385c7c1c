/*
 * Checks that a set of indices keeps its members, their order and its lookups right through
 * inserting, erasing, clearing and growing.
 */
#include "norl3d/compiler/passes/sparse_index_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norl3d {
namespace {

using ::testing::ElementsAre;

TEST(SparseIndexSet, ErasingMovesTheLastMemberIntoTheGap) {
  SparseIndexSet set(8);
  for (u32 index : {5, 2, 7, 0}) EXPECT_TRUE(set.insert(index));
  EXPECT_FALSE(set.insert(2));
  EXPECT_TRUE(set.erase(5));
  EXPECT_FALSE(set.erase(5));
  // The members were 5, 2, 7, 0. Erasing 5 puts 0 in its place, and the lookup of 0 below fails if
  // its recorded position did not move along.
  EXPECT_THAT(set.members(), ElementsAre(0, 2, 7));
  EXPECT_TRUE(set.contains(0) && set.contains(2) && set.contains(7));
  EXPECT_FALSE(set.contains(5));
  set.clear();
  EXPECT_TRUE(set.isEmpty());
  EXPECT_FALSE(set.contains(0));
}

// The bound is where the set starts, not a promise of the caller's.
TEST(SparseIndexSet, AnIndexBeyondTheCapacityGrowsTheSet) {
  for (u32 capacity : {0u, 4u}) {
    SparseIndexSet set(capacity);
    if (capacity > 0) {
      EXPECT_TRUE(set.insert(3));
    }
    EXPECT_FALSE(set.contains(capacity));
    EXPECT_FALSE(set.contains(1u << 20));
    EXPECT_FALSE(set.erase(capacity + 6));
    EXPECT_FALSE(set.contains(capacity + 6));

    EXPECT_TRUE(set.insert(capacity + 40));
    EXPECT_TRUE(set.insert(capacity + 20));
    // This index lies inside the range the set has grown to, but was not inserted, so growing must
    // not make it a member.
    EXPECT_FALSE(set.contains(capacity + 30));
    EXPECT_TRUE(set.erase(capacity + 40));
    EXPECT_TRUE(set.insert(capacity + 100));
    if (capacity > 0) {
      EXPECT_TRUE(set.contains(3)) << "a member stays one when the set grows";
      EXPECT_THAT(set.members(), ElementsAre(3, capacity + 20, capacity + 100));
    } else {
      EXPECT_THAT(set.members(), ElementsAre(20, 100));
    }
  }
}

}  // namespace
}  // namespace norl3d
