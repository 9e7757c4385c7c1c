#pragma once

#include <array>

#include "norl3d/core/status.h"
#include "norl3d/mlib/allocator.h"
#include "norl3d/mlib/intrusive_list.h"

namespace norl3d {

struct InAddressOrder;
struct InSizeOrder;

// A stretch of a SubAllocator's range, which owns it. A user's pointer holds until it frees the block or the range is
// reset.
struct SubAllocBlock : Tracked, ListHook<InAddressOrder>, ListHook<InSizeOrder> {
  u64 offset = 0;
  u32 size = 0;
  bool isFree = false;

  u64 end() const { return offset + size; }
};

// Hands out blocks of a range of offsets. All blocks tile the range in one list, so that a freed block merges with its
// neighbours at once; the free ones also stand in lists by size, so that a request finds a close fit quickly.
class SubAllocator {
 public:
  SubAllocator() = default;
  ~SubAllocator();

  // Must succeed once before anything else is called.
  Status init(u64 base, u32 size);

  // The size is rounded up to the alignment, a power of two. With a granularity, the block neither crosses nor reaches
  // a multiple of it. STATUS_HEAP_FULL when nothing fits; any failure changes nothing.
  Status allocate(u32 size, u32 alignment, u32 granularity, SubAllocBlock*& out);
  // Null is ignored.
  void freeBlock(SubAllocBlock* block);

  // Extends the range at its end.
  Status grow(u32 bytes);
  // Forgets every block.
  void reset();

  u64 base() const { return base_; }
  u32 size() const { return size_; }
  u32 used() const { return used_; }
  const SubAllocBlock* firstBlock() const { return blocks_.front(); }
  const SubAllocBlock* nextBlock(const SubAllocBlock& block) const { return blocks_.next(block); }

 private:
  using SizeList = IntrusiveList<SubAllocBlock, InSizeOrder>;
  static constexpr u32 SIZE_CLASS_COUNT = 7;

  Status carve(SubAllocBlock& block, u64 start, u32 size);
  void insertFree(SubAllocBlock& block);
  void absorb(SubAllocBlock& block, SubAllocBlock* neighbour);
  SubAllocBlock* takeNode(u64 offset, u32 size);
  void recycleNode(SubAllocBlock* node);

  IntrusiveList<SubAllocBlock, InAddressOrder> blocks_;
  std::array<SizeList, SIZE_CLASS_COUNT> freeLists_;  // smallest class first, each in ascending size
  SizeList sparePool_;
  u64 base_ = 0;
  u32 size_ = 0;
  u32 used_ = 0;
};

}  // namespace norl3d
