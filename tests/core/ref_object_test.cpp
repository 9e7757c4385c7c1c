/*
 * Checks, by counting allocations and references, that createObject cleans up after a failure and
 * that RefPtr assignment survives releasing its own source.
 */
#include "norl3d/core/ref_object.h"

#include <vector>

#include "testkit/support/allocations.h"
#include "testkit/support/expect.h"

namespace norl3d {
namespace {

struct Component : RefObject {
  explicit Component(Status outcome) : outcome(outcome) {}
  Status init() {
    // A second allocation after the object itself, so that init can fail with memory already held.
    work.resize(10);
    return outcome;
  }

  Status outcome;
  std::vector<int> work;
  RefPtr<Component> next;
};

TEST(CreateObject, AFailureLeavesNothingBehind) {
  const struct {
    u64 allocationsAllowed;
    Status init;
    Status expected;
  } CASES[] = {{0, STATUS_OK, STATUS_OUT_OF_MEMORY},
               {1, STATUS_OK, STATUS_OUT_OF_MEMORY},
               {2, STATUS_HEAP_FULL, STATUS_HEAP_FULL}};
  // Zero allowed allocations fail the object itself, one fails the vector, and two let both
  // succeed so that init's own status is returned.
  for (const auto& c : CASES) {
    testkit::AllocationWatch watch;
    watch.failAfter(c.allocationsAllowed);
    RefPtr<RefObject> out;
    const Status status = createObject<Component>(out, c.init);
    watch.stopFailing();
    EXPECT_EQ(status, c.expected);
    EXPECT_FALSE(out);
    EXPECT_EQ(watch.liveBlocks(), 0u);
  }
}

TEST(RefPtr, SurvivesAssignmentFromWhatItAloneKeepsAlive) {
  RefPtr<Component> head;
  ASSERT_OK(createObject<Component>(head, STATUS_OK));
  ASSERT_OK(createObject<Component>(head->next, STATUS_OK));
  // Assigning the pointer its own object must not drop the only reference first.
  head = head.get();
  // The source lives inside the object that this assignment releases, so the new reference has to
  // be taken before the old one goes.
  head = head->next;
  EXPECT_EQ(head->refCount(), 1u);
}

}  // namespace
}  // namespace norl3d
