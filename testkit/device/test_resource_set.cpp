/*
 * Gives out host memory under invented chip addresses and runs submitted batches on the CPU, in
 * order of submission. An allocation belongs to `held_` until the library releases it, and to the
 * list of each batch that uses it until that batch has run. Submitting moves the current list into
 * `pending_` together with the parsed packets, and `finish` then works that queue off from its old
 * end. While a batch runs, `memoryAt` checks each address that the parser asks for against the
 * list of that batch. Misuse is collected in `problems_` or thrown as an exception.
 */
#include "testkit/device/test_resource_set.h"

#ifndef _WIN32

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "norl3d/mlib/arithmetic.h"
#include "testkit/support/allocations.h"

namespace testkit {
namespace {

using norl3d::PlatformId;

constexpr u64 PAGE_BYTES = 4096;
// Fills fresh memory and memory whose contents were lost, so a read of what was not written gives
// a marked value instead of a lucky zero.
constexpr int UNWRITTEN_BYTE = 0xCD;

}  // namespace

// Shares itself because the callbacks get a bare reference and must find the owning pointer from
// it.
struct TestResourceSet::Allocation final : norl3d::GpuAllocation, std::enable_shared_from_this<Allocation> {
  // `aligned_alloc` wants a multiple of the alignment. The extra byte gives even an empty buffer a
  // page of its own: 0 bytes take 4096 and 4096 take 8192.
  Allocation(u64 at, u32 bytes)
      : address(at),
        size(bytes),
        data(static_cast<u8*>(std::aligned_alloc(PAGE_BYTES, norl3d::alignUp(u64{bytes} + 1, PAGE_BYTES)))) {
    std::memset(data, UNWRITTEN_BYTE, size);
  }
  Allocation(const Allocation&) = delete;
  ~Allocation() { std::free(data); }

  u64 address;
  u32 size;
  u8* data;
  bool mapped = false;
  // Mirrors membership in `listed_`, so both must change together.
  bool listed = false;
};

// The former hook is kept for the destructor and for `slept`, so sets can nest if they end in
// reverse order.
TestResourceSet::TestResourceSet(PlatformId platform)
    : CommandParser(platform), previousHook_(platform::setSleepHook(this)) {}

TestResourceSet::~TestResourceSet() { platform::setSleepHook(previousHook_); }

TestResourceSet::Allocation& TestResourceSet::allocate(u32 size) {
  const OutsideLibrary outside;
  auto allocation = std::make_shared<Allocation>(nextAddress_, size);
  // Entries of freed memory would otherwise pile up, since addresses are not used again.
  std::erase_if(byAddress_, [](const auto& entry) { return entry.second.expired(); });
  byAddress_[nextAddress_] = allocation;
  // The spare page makes an overrun hit no neighbour: 4096 bytes at 0x100000 put the next
  // allocation at 0x102000.
  nextAddress_ += norl3d::alignUp(u64{size}, PAGE_BYTES) + PAGE_BYTES;
  held_.insert(allocation);
  return *allocation;
}

norl3d::GpuMemory TestResourceSet::acquireBatchBuffer() {
  if (refusesBatchBuffers) return {};
  Allocation& allocation = allocate(batchBufferSize);
  // A batch buffer comes with its pointer and needs no lock, unlike the result of
  // `allocateBuffer`.
  return {&allocation, allocation.address, allocation.size, allocation.data};
}

norl3d::GpuMemory TestResourceSet::allocateBuffer(const norl3d::AllocationFlags& flags, u32 size) {
  if (flags.contents & refusedContents) return {};
  Allocation& allocation = allocate(size);
  return {&allocation, allocation.address, size};
}

void TestResourceSet::releaseAllocation(norl3d::GpuAllocation& allocation) {
  const OutsideLibrary outside;
  // Drops only the library's share; a batch that lists the memory keeps it alive until it has run.
  if (held_.erase(static_cast<Allocation&>(allocation).shared_from_this()) == 0)
    problems_.emplace_back("released twice");
}

u8* TestResourceSet::lockAllocation(norl3d::GpuAllocation& allocation, u32) {
  // A failed lock leaves `mapped` alone, so it must not be followed by an unlock.
  if (failingLocks != 0) {
    --failingLocks;
    return nullptr;
  }
  static_cast<Allocation&>(allocation).mapped = true;
  return static_cast<Allocation&>(allocation).data;
}

bool TestResourceSet::unlockAllocation(norl3d::GpuAllocation& base) {
  const OutsideLibrary outside;
  auto& allocation = static_cast<Allocation&>(base);
  if (!std::exchange(allocation.mapped, false)) problems_.emplace_back("unlocked without a lock");
  if (losingUnlocks == 0) return true;
  --losingUnlocks;
  // Earlier batches may still read the old contents, so they run before these are overwritten.
  finish();
  std::memset(allocation.data, UNWRITTEN_BYTE, allocation.size);
  return false;
}

bool TestResourceSet::useAllocation(norl3d::GpuAllocation& base) {
  const OutsideLibrary outside;
  auto& allocation = static_cast<Allocation&>(base);
  if (!std::exchange(allocation.listed, true)) listed_.insert(allocation.shared_from_this());
  return true;
}

void TestResourceSet::dropBatch() {
  const OutsideLibrary outside;
  for (const auto& allocation : listed_) allocation->listed = false;
  listed_.clear();
}

bool TestResourceSet::submitBatch(u32 flags, u32& submissionId, std::span<const u8> batchStart) {
  const OutsideLibrary outside;
  // Empty and refused batches use up a number too, and both give up their list below.
  submissionId = ++submissionCount_;
  lastSubmission_ = {.flags = flags};
  // The marks must go before the list is moved away, or the next batch would not list these
  // allocations again.
  for (const auto& allocation : listed_) allocation->listed = false;
  AllocationList allocations = std::exchange(listed_, {});
  if (batchStart.empty()) return true;
  if (refusesBatches) return false;
  try {
    // `running_` is null here, so this lookup asks only whether the memory exists, not whether it
    // was listed.
    const Batch batch(chip.platform(), memoryAt(Batch::startAddress(chip.platform(), batchStart)));
    if (!batch.isClosed()) problems_.emplace_back("a batch has no end");
    lastSubmission_.packets = batch.packets();
    pending_.push_back({batch.packets(), std::move(allocations)});
  } catch (const std::exception& error) {
    problems_.emplace_back(error.what());
  }
  // With a lag of 2 the two newest batches stay queued; with 0 this one runs at once.
  finish(lag);
  return true;
}

// The library waits for something. With nothing left to run it would wait for ever.
void TestResourceSet::slept(u32) {
  // Runs just the oldest batch, so that a wait ends no later than it has to. With an empty queue
  // an outer set may still have work.
  if (!pending_.empty()) return finish(pending_.size() - 1);
  if (previousHook_) return previousHook_->slept(0);
  std::fputs("the library waits for a chip that has nothing to do\n", stderr);
  std::abort();
}

void TestResourceSet::finish(std::size_t leaveUnfinished) {
  const OutsideLibrary outside;
  // The batch is popped after its run because `running_` points into the queue; popping also drops
  // its hold on the memory.
  for (; pending_.size() > leaveUnfinished; pending_.pop_front()) run(pending_.front());
}

void TestResourceSet::run(const PendingBatch& batch) {
  running_ = &batch;
  for (const Packet& packet : batch.packets) CommandParser::run(packet);
  running_ = nullptr;
}

std::span<u8> TestResourceSet::memoryAt(u64 address) {
  // The candidate is the last allocation that starts at or before the address. For 16 bytes at
  // 0x100000, address 0x100010 is 16 bytes in and is rejected.
  const auto after = byAddress_.upper_bound(address);
  const auto allocation = after == byAddress_.begin() ? nullptr : std::prev(after)->second.lock();
  if (!allocation || address - allocation->address >= allocation->size)
    throw std::runtime_error("no memory at " + std::to_string(address));
  if (running_ && !running_->allocations.contains(allocation))
    throw std::runtime_error("a batch touches memory that was not listed for it");
  return std::span(allocation->data, allocation->size).subspan(address - allocation->address);
}

std::size_t TestResourceSet::liveAllocations() const { return held_.size(); }

}  // namespace testkit

#endif
