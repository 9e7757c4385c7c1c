#pragma once

#include "norl3d/device/mappable_buffer.h"
#include "norl3d/device/sequence_queue.h"
#include "norl3d/mlib/slot_array.h"
#include "norl3d/state/heap/sub_allocator.h"

namespace norl3d {

// One block of a BufferBlockPool.
struct PoolBlockHandle : Tracked, ListHook<PoolBlockHandle> {
  SubAllocBlock* block = nullptr;
  MappableBuffer* page = nullptr;
  u32 offsetInPage = 0;
  // The chip may write the block until it has passed this point.
  u64 lastUseSequence = 0;

  u64 gpuAddress() const { return page->gpuAddress() + offsetInPage; }
  // Null while the pool is unmapped.
  u8* cpuAddress() const { return page->mapped() ? page->mapped() + offsetInPage : nullptr; }
};

// Small, long-lived blocks that the chip writes: the results of queries. Its pages stay mapped and are never given
// back.
class BufferBlockPool {
 public:
  static constexpr u32 PAGE_BYTES = 4096;
  static constexpr u32 MAX_PAGES = 4096;

  BufferBlockPool(HalDevice& device, BufferUsage usage) : device_(device), usage_(usage) {}
  ~BufferBlockPool();
  Status init();

  // The block lies within one page. STATUS_NOT_READY when the only room is in blocks of the unsubmitted batch.
  Status allocateBlock(u32 size, u32 alignment, std::unique_ptr<PoolBlockHandle>& out);
  // The block is reused once the chip has passed its last use.
  void releaseWhenIdle(std::unique_ptr<PoolBlockHandle> handle);

  // Whether every page is mapped, or kept its contents.
  bool lockAll();
  bool unlockAll();

 private:
  Status addPage();
  Status reclaim();

  HalDevice& device_;
  BufferUsage usage_;
  SubAllocator space_;
  SlotArray<RefPtr<MappableBuffer>> pages_;
  SequenceQueue<PoolBlockHandle> parked_;
};

}  // namespace norl3d
