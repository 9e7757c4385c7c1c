/*
 * Takes kernel memory from allocation, through its use by batches, to its return. While a batch is
 * built, its AllocationList counts it in the sync record of each allocation; retire() turns that
 * count into a fence stamp. A released allocation is freed once no listing is left and its read
 * stamp has passed; until then it waits in the context's DeferredFrees.
 */
#include "opengl/hw4/dev/kernel/kernel_allocation.h"

#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/kernel/waits.h"

namespace dev {

// Stamp 0 only takes back the counts, so that earlier submitted batches are still waited for. A
// writing batch sets both stamps: after a write at 7 and a read at 9, a reader waits for 7, a
// writer for 9 too.
void SyncRecord::stamp(u32 batchStamp, bool wrote) {
  --listings;
  writings -= wrote;
  if (batchStamp != 0) {
    readStamp = batchStamp;
    if (wrote) writeStamp = batchStamp;
  }
}

u8* KernelAllocation::lock(DevContext& context, u32 flags) {
  // A lock that fails keeps the address of the one before.
  if (u8* address = nullptr; context.adapter().lockMemory(context.dev.kernelContext, *memory_, address) == KERNEL_OK) {
    mappedAddress_ = address;
  }
  devWaitWhileBusy(context, BusyWait::UNBOUNDED, busyToken_);
  if (flags == LOCK_NOW || (flags & LOCK_NO_WAIT)) return mappedAddress_;

  const bool onlyReads = flags & LOCK_READ;
  // A batch being built has no stamp to wait for, and may be this thread's own, so the answer is
  // null instead of a wait.
  if (onlyReads ? sync_.writings != 0 : sync_.isListed()) return nullptr;
  devWaitForStamp(context, sync_.writeStamp);
  if (!onlyReads) devWaitForStamp(context, sync_.readStamp);
  return mappedAddress_;
}

bool KernelAllocation::unlock(DevContext& context) {
  if (context.adapter().unlockMemory(*memory_) != KERNEL_OK) return false;
  mappedAddress_ = nullptr;
  return devConfirmBusyToken(context, busyToken_);
}

void KernelAllocation::release(DevContext& context) {
  released_ = true;
  if (!sync_.isListed()) freeOrDefer(context);
}

// Expects that no listing is left. The allocation may be gone on return, so callers must not touch
// it afterwards.
void KernelAllocation::freeOrDefer(DevContext& context) {
  if (isHeld() || (memory_ && context.fences().isPending(sync_.readStamp))) {
    context.dev.deferredFrees.push(*this);
    return;
  }
  if (memory_) freeMemory(context);
  delete this;
}

KernelBuffer* KernelBuffer::allocate(DevContext& context, u32 size, Placement placement) {
  std::unique_ptr<KernelBuffer> buffer(new KernelBuffer());
  if (!buffer) return nullptr;
  buffer->size_ = size;
  return buffer->obtainMemory(context, placement) ? buffer.release() : nullptr;
}

KernelBuffer* KernelBuffer::allocateRecycled(DevContext& context, u32 size) {
  std::unique_ptr<KernelBuffer> buffer(new KernelBuffer());
  if (!buffer) return nullptr;
  buffer->size_ = size;
  buffer->memory_ = context.dev.bufferRecyclePool.acquire();
  if (!buffer->memory_) {
    if (!buffer->obtainMemory(context, FOR_CHIP_READS)) return nullptr;
    context.dev.bufferRecyclePool.registerLive(buffer->memory_);
  }
  return buffer.release();
}

// A request for 100 bytes gets a size of 4096, so that any spare page fits it; one for 4097 takes
// ordinary memory.
KernelBuffer* KernelBuffer::allocateForConstants(DevContext& context, u32 size) {
  if (size > SpareConstantPages::PAGE_BYTES) return allocate(context, size);
  std::unique_ptr<KernelBuffer> buffer(new KernelBuffer());
  if (!buffer) return nullptr;
  buffer->size_ = SpareConstantPages::PAGE_BYTES;
  buffer->isConstantPage_ = true;
  buffer->memory_ = context.dev.spareConstantPages->take();
  return buffer->memory_ || buffer->obtainMemory(context, FOR_CHIP_READS) ? buffer.release() : nullptr;
}

bool KernelBuffer::obtainMemory(DevContext& context, Placement placement) {
  KernelAdapter& adapter = context.adapter();
  for (;;) {
    u32 token;
    devWaitWhileBusy(context, BusyWait::UNBOUNDED, token);
    memory_ = adapter.allocateMemory(context.dev.kernelContext, size_, placement);
    if (!memory_) return false;
    if (devConfirmBusyToken(context, token)) return true;
    // Memory allocated under an unconfirmed token does not stand: it goes straight back to the
    // driver, past the pools, and the loop tries again.
    adapter.freeMemory(context.dev.kernelContext, memory_);
  }
}

void KernelBuffer::freeMemory(DevContext& context) {
  DevicePart& dev = context.dev;
  const bool isKept = isConstantPage_ ? dev.spareConstantPages->keep(memory_) : dev.bufferRecyclePool.release(memory_);
  if (!isKept) context.adapter().freeMemory(dev.kernelContext, memory_);
}

bool AllocationList::listShared(KernelAllocation& allocation, bool writes) {
  for (SharedEntry& entry : shared_) {
    if (entry.allocation != &allocation) continue;
    // Counts the entry as a writer once: listed to read, then twice to write, it adds one listing
    // and one writing.
    if (writes && !std::exchange(entry.writes, true)) ++allocation.sync_.writings;
    return true;
  }
  if (!shared_.append({&allocation, writes})) return false;
  countListing(allocation, writes);
  return true;
}

void AllocationList::retire(DevContext& context, u32 stamp) {
  // An allocation may stand here and also carry this list's link, if the other list dropped the
  // link in between. It was then counted twice, and is settled twice.
  for (const SharedEntry& entry : shared_) settle(context, *entry.allocation, stamp, entry.writes);
  shared_.truncate(0);
  while (first_) {
    // Unlinked before settle(), which may delete the allocation or push it to the deferred frees,
    // where next_ is used again.
    KernelAllocation& allocation = *std::exchange(first_, first_->next_);
    allocation.linkedIn_ = nullptr;
    settle(context, allocation, stamp, allocation.linkWrites_);
  }
}

// The last batch to list a released allocation frees it.
void AllocationList::settle(DevContext& context, KernelAllocation& allocation, u32 stamp, bool wrote) {
  allocation.sync_.stamp(stamp, wrote);
  if (allocation.released_ && !allocation.sync_.isListed()) allocation.freeOrDefer(context);
}

void DeferredFrees::process(DevContext& context) {
  // Detached first, because freeOrDefer() pushes what must still wait onto the context's list,
  // which this loop would otherwise meet again.
  KernelAllocation* waiting = std::exchange(first_, nullptr);
  while (waiting) std::exchange(waiting, waiting->next_)->freeOrDefer(context);
}

void DeferredFrees::drain(DevContext& context, DeferredFrees* heir) {
  KernelAllocation* held = nullptr;
  while (first_) {
    KernelAllocation& allocation = *std::exchange(first_, first_->next_);
    if (allocation.isHeld()) {
      allocation.next_ = std::exchange(held, &allocation);
      continue;
    }
    devWaitForStamp(context, allocation.sync_.readStamp);
    allocation.freeOrDefer(context);  // nothing takes a hold on a released allocation
  }
  first_ = heir ? nullptr : held;
  while (heir && held) heir->push(*std::exchange(held, held->next_));
}

}  // namespace dev
