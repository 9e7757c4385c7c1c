/*
 * Carves small blocks out of mapped pages through one sub-allocator, whose address space gives
 * each page a PAGE_BYTES range, so a block's offset tells both its page and its place there.
 * Allocation tries free space first, then waits for the oldest parked blocks, and adds pages when
 * the chosen offset lies beyond the last. A released block that the chip may still write is parked
 * under its last sequence point until an allocation runs short.
 */
#include "norl3d/device/buffer_block_pool.h"

#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"

namespace norl3d {

BufferBlockPool::~BufferBlockPool() {
  while (PoolBlockHandle* handle = parked_.takeOldest()) delete handle;
}

Status BufferBlockPool::init() {
  // The whole range is reserved at once, but pages are created only as blocks land in them.
  RETURN_IF_FAILED(space_.init(0, PAGE_BYTES * MAX_PAGES));
  const Status status = addPage();
  return status == STATUS_HEAP_FULL ? STATUS_NO_GPU_MEMORY : status;
}

Status BufferBlockPool::addPage() {
  RefPtr<MappableBuffer> page;
  RETURN_IF_FAILED(createMappableBuffer(device_, usage_, PAGE_BYTES, page));
  if (!page->lock(LOCK_FOR_WRITING)) return STATUS_HEAP_FULL;
  return okIfAllocated(pages_.append(page));
}

Status BufferBlockPool::allocateBlock(u32 size, u32 alignment, std::unique_ptr<PoolBlockHandle>& out) {
  out.reset();
  if (size > PAGE_BYTES) return STATUS_INVALID;
  auto handle = tryMakeUnique<PoolBlockHandle>();
  if (!handle) return STATUS_OUT_OF_MEMORY;

  Status status = space_.allocate(size, alignment, PAGE_BYTES, handle->block);
  // Each successful reclaim() takes at least one handle off the queue, so the loop ends.
  while (status == STATUS_HEAP_FULL && parked_.oldest()) {
    RETURN_IF_FAILED(reclaim());
    status = space_.allocate(size, alignment, PAGE_BYTES, handle->block);
  }
  RETURN_IF_FAILED(status);

  // Offset 8200 gives page 2 and offset 8 within it.
  const auto page = static_cast<u32>(handle->block->offset / PAGE_BYTES);
  while (status.ok() && page >= pages_.count()) status = addPage();
  if (status.failed()) {
    // Destroying the handle does not return its block to the space.
    space_.freeBlock(handle->block);
    return status;
  }
  handle->page = pages_[page].get();
  handle->offsetInPage = static_cast<u32>(handle->block->offset % PAGE_BYTES);
  out = std::move(handle);
  return STATUS_OK;
}

void BufferBlockPool::releaseWhenIdle(std::unique_ptr<PoolBlockHandle> handle) {
  if (!handle) return;
  if (device_.getResourceTracker().isIdle(handle->lastUseSequence)) {
    space_.freeBlock(handle->block);
  } else {
    // The queue now owns the handle; reclaim() or the destructor deletes it.
    parked_.add(*handle.release());
  }
}

// Frees the blocks of the oldest parked sequence point.
Status BufferBlockPool::reclaim() {
  // Copied first, because the loop deletes the handle it came from.
  const u64 sequence = parked_.oldest()->lastUseSequence;
  RETURN_IF_FAILED(device_.getResourceTracker().waitIfSubmitted(sequence));
  while (parked_.oldest() && parked_.oldest()->lastUseSequence == sequence) {
    const std::unique_ptr<PoolBlockHandle> handle(parked_.takeOldest());
    space_.freeBlock(handle->block);
  }
  return STATUS_OK;
}

bool BufferBlockPool::lockAll() {
  bool mapped = true;
  // &= still locks the remaining pages after one has failed.
  for (const auto& page : pages_) mapped &= page->lock(LOCK_FOR_WRITING) != nullptr;
  return mapped;
}

bool BufferBlockPool::unlockAll() {
  bool kept = true;
  for (const auto& page : pages_) kept &= page->unlock();
  return kept;
}

}  // namespace norl3d
