#pragma once

#include <algorithm>
#include <utility>

#include "norl3d/device/resource_set.h"
#include "norl3d/mlib/allocator.h"
#include "norl3d/mlib/slot_array.h"
#include "opengl/hw4/dev/abi/fence_table.h"
#include "opengl/hw4/dev/kernel/kernel_adapter.h"

namespace dev {

struct DevContext;
class AllocationList;

// Which batches use a piece of memory. Contexts that share it build their batches side by side, so it may be listed
// by several at once. A stamp of 0 stands for none.
struct SyncRecord {
  u32 listings = 0;   // by the batches being built, in every context
  u32 writings = 0;   // by those of them that write the memory
  u32 readStamp = 0;  // of the last submitted batch that listed the memory
  u32 writeStamp = 0;

  bool isListed() const { return listings != 0; }
  // A writer must wait.
  bool isInUse(const FenceTable& fences) const { return isListed() || fences.isPending(readStamp); }
  // A reader must wait.
  bool isBeingWritten(const FenceTable& fences) const { return writings != 0 || fences.isPending(writeStamp); }

  // One batch that listed the memory has been submitted.
  void stamp(u32 batchStamp, bool wrote);
};

enum LockFlag : u32 { LOCK_NOW = 0, LOCK_READ = 0x1, LOCK_WRITE = 0x2, LOCK_NO_WAIT = 0xC };

// The owner of one piece of kernel memory. Its holder gives it up with release(); it deletes itself, and frees the
// memory, once no batch needs it.
class KernelAllocation : public norl3d::GpuAllocation, public norl3d::Tracked {
 public:
  KernelAllocation(const KernelAllocation&) = delete;
  KernelAllocation& operator=(const KernelAllocation&) = delete;

  u32 size() const { return size_; }
  u32 deviceAddress() const { return memory_->deviceAddress; }
  u8* mappedAddress() const { return mappedAddress_; }
  KernelMemoryRecord* memoryRecord() const { return memory_; }
  const SyncRecord& sync() const { return sync_; }

  // Maps the memory. A reader or a writer first waits for the submitted batches that stand in its way, and gets null
  // when a batch being built does.
  u8* lock(DevContext& context, u32 flags);
  // False when what was written through the mapping may be lost.
  bool unlock(DevContext& context);

  void release(DevContext& context);
  bool isReleased() const { return released_; }

 protected:
  KernelAllocation() = default;
  virtual ~KernelAllocation() = default;
  virtual void freeMemory(DevContext& context) = 0;
  // While true, a release leaves the memory where it is, whatever the batches: a holder outside the batches needs it.
  virtual bool isHeld() const { return false; }

  KernelMemoryRecord* memory_ = nullptr;
  u32 size_ = 0;

 private:
  friend class AllocationList;
  friend class DeferredFrees;

  void freeOrDefer(DevContext& context);

  u8* mappedAddress_ = nullptr;
  u32 busyToken_ = 0;
  SyncRecord sync_;
  bool released_ = false;
  // The list whose batch holds the link, and whether that batch writes the memory.
  const AllocationList* linkedIn_ = nullptr;
  bool linkWrites_ = false;
  KernelAllocation* next_ = nullptr;  // in linkedIn_ or in DeferredFrees, never in both
};

// Releases the allocation, if there is one, and clears the pointer.
template <class Allocation>
void devReleaseAllocationRef(DevContext& context, Allocation*& allocation) {
  if (allocation) std::exchange(allocation, nullptr)->release(context);
}

// Linear memory for vertices, constants and state.
class KernelBuffer final : public KernelAllocation {
 public:
  enum Placement : u32 { FOR_CHIP_READS = 0, FOR_CPU_READS = 1 };

  // Both answer null when there is no memory. Recycled buffers, which all have one size, cost no escape.
  static KernelBuffer* allocate(DevContext& context, u32 size, Placement placement = FOR_CHIP_READS);
  static KernelBuffer* allocateRecycled(DevContext& context, u32 size);
  // Constants may change with every draw, so those that fit a page get a whole one, which goes round again among the
  // contexts of the share group (SpareConstantPages).
  static KernelBuffer* allocateForConstants(DevContext& context, u32 size);

 private:
  bool obtainMemory(DevContext& context, Placement placement);
  void freeMemory(DevContext& context) override;

  bool isConstantPage_ = false;
};

// The allocations that one context's batch being built uses. Each carries the link of one list, so listing it cannot
// fail. Only an allocation whose link another context's batch holds, which the contexts share, takes room of its own.
class AllocationList {
 public:
  // False when a shared allocation finds no room: the batch must then not use it.
  [[nodiscard]] bool reference(KernelAllocation& allocation) { return list(allocation, false); }
  [[nodiscard]] bool referenceForWriting(KernelAllocation& allocation) { return list(allocation, true); }

  // Whether this list's batch uses the allocation.
  bool holds(const KernelAllocation& allocation) const {
    return allocation.linkedIn_ == this ||
           std::ranges::any_of(shared_, [&](const SharedEntry& entry) { return entry.allocation == &allocation; });
  }

  // Stamps and unlists them all, and finishes the releases that waited for this. Stamp 0 drops the batch.
  void retire(DevContext& context, u32 stamp);

 private:
  struct SharedEntry {
    KernelAllocation* allocation;
    bool writes;
  };

  bool list(KernelAllocation& allocation, bool writes) {
    if (allocation.linkedIn_ == this) [[likely]] {
      if (writes && !std::exchange(allocation.linkWrites_, true)) ++allocation.sync_.writings;
      return true;
    }
    if (allocation.linkedIn_) return listShared(allocation, writes);
    allocation.linkedIn_ = this;
    allocation.linkWrites_ = writes;
    allocation.next_ = std::exchange(first_, &allocation);
    countListing(allocation, writes);
    return true;
  }
  bool listShared(KernelAllocation& allocation, bool writes);
  static void countListing(KernelAllocation& allocation, bool writes) {
    ++allocation.sync_.listings;
    allocation.sync_.writings += writes;
  }
  static void settle(DevContext& context, KernelAllocation& allocation, u32 stamp, bool wrote);

  KernelAllocation* first_ = nullptr;
  norl3d::SlotArray<SharedEntry> shared_;
};

// Released allocations that a submitted batch may still use, or that something else still holds.
class DeferredFrees {
 public:
  void push(KernelAllocation& allocation) { allocation.next_ = std::exchange(first_, &allocation); }

  // Frees those whose batches have run and that nothing holds.
  void process(DevContext& context);
  // Waits for the batches of the others too. What is still held goes to the heir, which frees it once nothing holds
  // it; without one, its memory is not given back.
  void drain(DevContext& context, DeferredFrees* heir);

 private:
  KernelAllocation* first_ = nullptr;
};

}  // namespace dev
