/*
 * Checks how long a kernel buffer stays alive while batches, contexts and bindings refer to it,
 * against a simulated kernel driver that counts memory, batches and sleeps. Typically a test takes
 * a buffer, has a batch list it, submits that batch, releases the buffer, then lets batches finish
 * and looks at the bytes still in use. A listing holds a buffer up to the submission; from then on
 * the stamp of the batch does, judged through the fence table.
 */
#include <gmock/gmock.h>

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/resource_view.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/kernel/memory_pressure.h"
#include "opengl/hw4/dev/kernel/waits.h"
#include "testkit/gl_layer/test_layer.h"

namespace dev {
namespace {

using namespace testkit;
using enum EscapeCode;
using testing::ElementsAre;

// Stamps that are equal modulo 512 share a slot, so a stamp is pending only if it lies after
// completed and no later than submitted, in arithmetic that wraps. With 0x205 completed and 0x405
// submitted, 0x405 is pending, 0x205 is done, and 5 and 0x605 fall outside although they share
// slot 5. The last row has 0 inside its window and still expects no: stamp 0 is never pending.
TEST(FenceTable, AStampIsPendingInsideTheWindowOfItsEntry) {
  const struct {
    u32 completed, submitted, stamp;
    bool isPending;
  } CASES[] = {
      {0x205, 0x405, 0x405, true},  {0x205, 0x605, 0x405, true},    {0x205, 0x405, 0x205, false},
      {0x205, 0x405, 0x605, false}, {0x205, 0x405, 5, false},       {0x205, 0x405, 0x406, false},
      {5 - 512u, 5, 5, true},       {5 - 1024u, 5, 5 - 512u, true}, {5 - 512u, 5, 5 - 512u, false},
      {0 - 512u, 512, 0, false},
  };
  for (const auto& test : CASES) {
    FenceTable table{};
    table.slots[test.submitted % 512].completed = test.completed;
    table.slots[test.submitted % 512].submitted = test.submitted;
    EXPECT_EQ(table.isPending(test.stamp), test.isPending) << std::hex << test.stamp;
  }
}

class Allocations : public testing::Test, public TestLayer {
 protected:
  Allocations() { kernel.lag = 8; }

  KernelBuffer& allocate() { return *KernelBuffer::allocate(context(), 1000); }
  ContextResourceSet& resourceSet() { return context().holder().resourceSet; }
  void submit() {
    u32 stamp = 0;
    EXPECT_TRUE(resourceSet().submitBatch(0, stamp, {}));
  }
  u64 addedBytes() const { return kernel.memory.usedBytes() - bytesAtStart_; }

 private:
  u64 bytesAtStart_ = kernel.memory.usedBytes();
};

TEST_F(Allocations, AreFreedOnlyAfterTheLastBatchThatUsesThem) {
  // The low nine bits of a stamp pick its slot, which leaves 23 for the batch number. Starting at
  // the last number makes the three batches cross zero.
  kernel.nextBatchNumber = (1u << 23) - 1;  // the stamps wrap
  KernelBuffer &idle = allocate(), &first = allocate(), &second = allocate(), &listed = allocate();
  for (KernelBuffer* used : {&first, &second}) {
    resourceSet().useAllocation(*used);
    resourceSet().useAllocation(*used);
    submit();
  }
  resourceSet().useAllocation(listed);
  // Only the idle buffer goes at once. Two wait for the stamps of their batches, and the last is
  // still listed by a batch that has not been submitted.
  for (KernelBuffer* buffer : {&idle, &first, &second, &listed}) buffer->release(context());
  EXPECT_EQ(addedBytes(), 3000u);

  submit();
  for (const u32 unfinished : {3, 2, 1}) {
    // Leaves this many batches unfinished. Each batch holds one buffer, so 3 frees nothing and 2
    // frees the first.
    kernel.finish(unfinished);
    context().dev.deferredFrees.process(context());
    EXPECT_EQ(addedBytes(), 1000u * unfinished);
  }
  finish();
  EXPECT_EQ(addedBytes(), 0u);
}

TEST_F(Allocations, StayWhileTheBatchOfAnyContextThatSharesThemListsThem) {
  GlLayer other(process, this);
  ASSERT_TRUE(other.createContext());
  const auto submitIn = [](DevContext& context) {
    u32 stamp = 0;
    EXPECT_TRUE(context.holder().resourceSet.submitBatch(0, stamp, {}));
  };
  const u64 bytesBefore = kernel.memory.usedBytes();
  const auto bytesLeft = [&] { return kernel.memory.usedBytes() - bytesBefore; };
  for (const bool otherSubmitsFirst : {false, true}) {
    KernelBuffer& buffer = allocate();
    // The first context comes twice, but listings count batches and not references, so the total
    // is 2.
    for (DevContext* lister : {&context(), &other.context(), &context()}) {
      ASSERT_TRUE(lister->dev.allocationList.reference(buffer));
      ASSERT_TRUE(lister->dev.allocationList.referenceForWriting(buffer));
    }
    EXPECT_EQ(buffer.sync().listings, 2u) << "once by each batch";
    EXPECT_EQ(buffer.sync().writings, 2u);
    buffer.release(context());

    submitIn(otherSubmitsFirst ? other.context() : context());
    kernel.finish();
    for (DevContext* owner : {&context(), &other.context()}) owner->dev.deferredFrees.process(*owner);
    EXPECT_EQ(bytesLeft(), 1000u) << "the later batch still reads it";
    EXPECT_TRUE(buffer.sync().isListed());

    // Submitting the last listing swaps it for a stamp, which holds the buffer until the kernel
    // finishes that batch.
    submitIn(otherSubmitsFirst ? context() : other.context());
    EXPECT_EQ(bytesLeft(), 1000u) << "until that batch has run";
    kernel.finish();
    for (DevContext* owner : {&context(), &other.context()}) owner->dev.deferredFrees.process(*owner);
    EXPECT_EQ(bytesLeft(), 0u);
  }
}

TEST_F(Allocations, ASecondContextThatFindsNoRoomDoesNotListThem) {
  GlLayer other(process, this);
  ASSERT_TRUE(other.createContext());
  KernelBuffer& buffer = allocate();
  ASSERT_TRUE(context().dev.allocationList.reference(buffer));
  {
    AllocationWatch watch;
    // Fails the very first allocation, so the second context cannot record the buffer. The count
    // must stay at 1, since a listing that no batch ever drops would keep the buffer from being
    // freed.
    watch.failAfter(0);
    EXPECT_FALSE(other.context().dev.allocationList.reference(buffer));
  }
  EXPECT_EQ(buffer.sync().listings, 1u);
  buffer.release(context());
}

TEST_F(Allocations, GoWithTheirContextWhetherListedDeferredOrPooled) {
  KernelBuffer &deferred = allocate(), &listed = allocate();
  resourceSet().useAllocation(deferred);
  submit();
  resourceSet().useAllocation(listed);
  deferred.release(context());
  listed.release(context());

  KernelBuffer* pooled = KernelBuffer::allocateRecycled(context(), 64);
  const u32 address = pooled->deviceAddress();
  pooled->release(context());
  // Getting the same address back shows that the release kept the buffer for reuse instead of
  // freeing it.
  pooled = KernelBuffer::allocateRecycled(context(), 64);
  EXPECT_EQ(pooled->deviceAddress(), address);
  pooled->release(context());

  destroyContext();
  EXPECT_EQ(kernel.memory.count(Allocation::Kind::BUFFER), 0u);
}

TEST_F(Allocations, ALockWaitsForTheBatchesInItsWay) {
  enum Use { READ, WRITTEN };
  // A lock with flag 1 collides only with a batch that writes the buffer, one with flag 2 with any
  // batch that uses it. Adding 4 or 8 to the 2, as in 6 and 10, lifts the conflict, and without
  // flags there is none.
  const struct {
    Use use;
    u32 flags;
    bool isRefusedWhileListed;
    bool waits;
  } CASES[] = {
      {READ, 1, false, false},    {READ, 2, true, true},      {WRITTEN, 1, true, true},    {WRITTEN, 2, true, true},
      {WRITTEN, 0, false, false}, {WRITTEN, 6, false, false}, {WRITTEN, 10, false, false},
  };
  for (const auto& test : CASES) {
    SCOPED_TRACE(testing::Message() << "use " << test.use << ", flags " << test.flags);
    KernelBuffer& buffer = allocate();
    test.use == READ ? resourceSet().useAllocation(buffer) : resourceSet().useAllocationClear(buffer);
    // The batch is listed but not submitted, so no wait could end; a lock that conflicts returns
    // null instead.
    EXPECT_EQ(buffer.lock(context(), test.flags) == nullptr, test.isRefusedWhileListed);
    submit();
    EXPECT_EQ(buffer.lock(context(), test.flags), kernel.memoryAt(buffer.deviceAddress()).data());
    EXPECT_EQ(kernel.unfinishedBatches() == 0, test.waits);
    EXPECT_TRUE(buffer.unlock(context()));
    buffer.release(context());
  }
}

TEST_F(Allocations, SleepWhileTheDriverIsBusyAndStandOnlyWithAConfirmedToken) {
  kernel.busyReplies = 2;
  kernel.fail(QUERY_BUSY);
  kernel.rejectedTokens = 2;
  KernelBuffer& buffer = allocate();
  EXPECT_EQ(kernel.sleptMilliseconds(), 600u);
  EXPECT_EQ(kernel.rejectedTokens, 0u);
  EXPECT_EQ(addedBytes(), 1000u);

  // Unlike the allocation, an unlock does not try again: one rejected token or one failed escape
  // makes it return false, and the buffer can still be locked afterwards.
  kernel.rejectedTokens = 1;
  ASSERT_TRUE(buffer.lock(context(), LOCK_WRITE));
  EXPECT_FALSE(buffer.unlock(context()));
  for (const EscapeCode failing : {CONFIRM_BUSY_TOKEN, UNLOCK_MEMORY}) {
    ASSERT_TRUE(buffer.lock(context(), LOCK_WRITE));
    kernel.fail(failing);
    EXPECT_FALSE(buffer.unlock(context()));
  }
  buffer.release(context());

  u32 token = 0;
  // The bounded wait gives up after 301 busy replies, which leaves 1 of the 302.
  kernel.busyReplies = 302;
  EXPECT_FALSE(devWaitWhileBusy(context(), BusyWait::BOUNDED, token));
  EXPECT_EQ(kernel.busyReplies, 1u);
}

TEST_F(Allocations, RecoveryTriesTheCheapRemediesFirstAndWaitsForTheChip) {
  // Feeds each answer back in until GIVE_UP, which is recorded too and is the closing 0 of both
  // lists.
  const auto steps = [&](auto next) {
    std::vector<u32> taken;
    for (RecoveryStep step = RecoveryStep::START; step != RecoveryStep::GIVE_UP;)
      taken.push_back(static_cast<u32>(step = next(context(), step)));
    return taken;
  };
  EXPECT_THAT(steps(devNextTextureRecoveryStep), ElementsAre(2, 5, 4, 6, 7, 0));
  submit();
  EXPECT_THAT(steps(devNextAllocationRecoveryStep), ElementsAre(3, 4, 4, 5, 6, 0));
  EXPECT_EQ(kernel.count(RECLAIM_MEMORY), 2u + 3u);
  EXPECT_EQ(kernel.sleptMilliseconds(), 0u);
}

// What a batch listed waits for its stamp, unless the batch never reached the kernel driver: then the chip reads none
// of it, and it is free at once.
TEST_F(Allocations, ABatchCountsAsSubmittedOnlyIfTheDriverSaysSo) {
  // With data, acceptance needs both a successful escape and the status OK. An empty submission is
  // accepted whatever the driver answers.
  const struct {
    bool hasData, escapeFails;
    SubmitStatus status;
    bool isAccepted;
  } CASES[] = {
      {true, false, SubmitStatus::OK, true},       {true, true, SubmitStatus::OK, false},
      {true, false, SubmitStatus::DROPPED, false}, {false, false, SubmitStatus::DROPPED, true},
      {false, true, SubmitStatus::OK, true},
  };
  const u8 batchStart[8] = {};
  for (const auto& test : CASES) {
    SCOPED_TRACE(testing::Message() << (test.hasData ? "a batch" : "an empty submission")
                                    << (test.escapeFails ? " whose escape fails" : ""));
    KernelBuffer& listed = allocate();
    resourceSet().useAllocation(listed);
    // Takes the place of the driver and captures locals of this iteration by reference, so it is
    // removed again before they go.
    kernel.onEscape = [&](i32, std::span<const u8> request, std::span<u8>) {
      *reinterpret_cast<const SubmitRequest*>(request.data())->status = test.status;
      return test.escapeFails ? 0 : 1;
    };
    // Starts at 1 to show that the call writes it: 0 when the escape works, since the hook
    // supplies no stamp, and all ones when it fails.
    u32 stamp = 1;
    EXPECT_EQ(resourceSet().submitBatch(0, stamp, std::span(batchStart).first(test.hasData ? 8 : 0)), test.isAccepted);
    EXPECT_EQ(stamp, test.escapeFails ? 0xFFFFFFFF : 0);
    kernel.onEscape = nullptr;
    EXPECT_FALSE(listed.sync().isListed());
    listed.release(context());
  }
}

// Wraps 16 bytes from the start of the buffer in a constant buffer resource and a view, and
// returns the handle under which the render context knows that view.
norl3d::Handle createView(DevContext& context, const KernelBuffer& buffer) {
  norl3d::RefPtr<norl3d::Resource> resource;
  norl3d::RefPtr<norl3d::ResourceView> view;
  EXPECT_TRUE(createBufferResource(norl3d::ResourceKind::CONSTANT_BUFFER, buffer.deviceAddress(), 16, resource).ok());
  EXPECT_TRUE(createConstantBufferView(0, 1, resource.get(), view).ok());
  return context.renderContext().createView(view.get());
}

TEST_F(Allocations, BoundOnesAreListedAgainUntilAnyContextOfTheGroupUnbindsThem) {
  GlLayer other(process, this);
  ASSERT_TRUE(other.createContext());
  KernelBuffer& buffer = allocate();
  DevicePart& dev = context().dev;
  const auto isListedAgain = [&] {
    // Submission drops the old listing, so one found afterwards comes from listBound().
    submit();
    EXPECT_TRUE(dev.bindingTable.listBound(dev.allocationList));
    return buffer.sync().isListed();
  };
  const auto& bound = context().renderContext().currentShadow().constantBuffers[norl3d::ShaderStage::FRAGMENT];

  EXPECT_FALSE(dev.bindingTable.bind(BindingKind::CONSTANT_BUFFER, 1, &buffer));
  EXPECT_TRUE(dev.bindingTable.bind(BindingKind::CONSTANT_BUFFER, 2, &buffer));
  ASSERT_TRUE(
      context().renderContext().bindConstantBuffer(createView(context(), buffer), norl3d::ShaderStage::FRAGMENT, 1));
  devUnbindFromAllContexts(other.context(), BindingKind::TEXTURE, &buffer);
  EXPECT_TRUE(isListedAgain());
  // Called on the other context, yet it clears both table slots and the shadow of the first
  // context, which is read through the reference taken above.
  devUnbindFromAllContexts(other.context(), BindingKind::CONSTANT_BUFFER, &buffer);
  EXPECT_FALSE(isListedAgain());
  EXPECT_EQ(bound[1], norl3d::NO_HANDLE);
  buffer.release(context());
}

TEST_F(Allocations, ASharedObjectsHandleGoesWithWhicheverOfItAndItsContextGoesFirst) {
  GlLayer second(process, this), third(process, this);
  ASSERT_TRUE(second.createContext() && third.createContext());
  KernelBuffer& buffer = allocate();
  ContextValueChain views(ContextValueChain::Kind::VIEW);
  createView(third.context(), buffer);  // so that the contexts' handles differ
  const norl3d::Handle secondView = createView(second.context(), buffer),
                       thirdView = createView(third.context(), buffer);
  ASSERT_TRUE(views.set(second.context(), secondView) && views.set(third.context(), thirdView));

  const norl3d::Handle refused = createView(context(), buffer);
  {
    AllocationWatch watch;
    watch.failAfter(0);
    // A set() that finds no memory also destroys the view it was given, since nothing would
    // remember the handle.
    EXPECT_FALSE(views.set(context(), refused));
  }
  EXPECT_EQ(views.find(context()), 0u);
  EXPECT_FALSE(context().renderContext().findView(refused));

  // Takes along the entry of this context only. The later removeAll() destroys the view that is
  // left, in the context that owns it.
  second.destroyContext();
  EXPECT_EQ(views.find(second.context()), 0u);
  EXPECT_EQ(views.find(third.context()), thirdView);
  views.removeAll();
  EXPECT_FALSE(third.context().renderContext().findView(thirdView));
  buffer.release(context());
}

}  // namespace
}  // namespace dev
