/*
 * Splits a range of offsets into blocks and joins them again as they are freed. The
 * address-ordered list holds the whole range, while free blocks also stand in a list for their
 * size class. Allocation searches the size lists and carves up the block it picks. Freeing merges
 * a block with its free neighbours, so two free blocks never stand side by side. Nodes left over
 * go to a spare pool, which serves later splits first.
 */
#include "norl3d/state/heap/sub_allocator.h"

#include <algorithm>

#include "norl3d/mlib/arithmetic.h"

namespace norl3d {
namespace {

struct SizeClass {
  u32 limit;
  u32 midpoint;  // a block above it is filed from the large end of the list
};
constexpr SizeClass SIZE_CLASSES[] = {{64, 32}, {128, 96}, {256, 192}, {512, 384}, {1024, 768}, {2048, 1536}, {~0u, 0}};

// The last limit is the largest u32, which ends the search: 64 gives class 0, 65 class 1 and 3000
// class 6.
u32 sizeClass(u32 size) {
  u32 index = 0;
  while (size > SIZE_CLASSES[index].limit) ++index;
  return index;
}

u64 startWithin(const SubAllocBlock& block, u32 size, u32 alignment, u32 granularity) {
  const u64 start = alignUp(block.offset, alignment);
  // The end is one past the last byte, so merely reaching a multiple counts: with a granularity of
  // 4096, 96 bytes at 4000 would end at 4096 and are moved to start there.
  if (granularity == 0 || start / granularity == (start + size) / granularity) return start;
  return block.offset + paddingTo(block.offset, granularity);
}

}  // namespace

SubAllocator::~SubAllocator() {
  while (SubAllocBlock* block = blocks_.front()) delete block;
  while (SubAllocBlock* node = sparePool_.front()) delete node;
}

Status SubAllocator::init(u64 base, u32 size) {
  SubAllocBlock* whole = takeNode(base, size);
  if (!whole) return STATUS_OUT_OF_MEMORY;
  base_ = base;
  size_ = size;
  blocks_.pushBack(*whole);
  insertFree(*whole);
  return STATUS_OK;
}

Status SubAllocator::allocate(u32 size, u32 alignment, u32 granularity, SubAllocBlock*& out) {
  out = nullptr;
  if (size == 0 || alignment == 0) return STATUS_INVALID;
  // Rounded in 64 bits, because a size near the top of u32 would wrap to a small one and pass.
  if (alignUp(u64{size}, alignment) > size_) return STATUS_HEAP_FULL;
  size = alignUp(size, alignment);

  for (u32 index = sizeClass(size); index < SIZE_CLASS_COUNT; ++index) {
    const SizeList& list = freeLists_[index];
    // The last block is the largest, so one look rules out a list. A block that is large enough
    // can still fail on alignment: 128 bytes aligned to 64 do not fit into 128 bytes at offset 96.
    if (list.isEmpty() || list.back()->size < size) continue;
    for (SubAllocBlock* block = list.front(); block; block = list.next(*block)) {
      const u64 start = startWithin(*block, size, alignment, granularity);
      if (start + size > block->end()) continue;
      RETURN_IF_FAILED(carve(*block, start, size));
      out = block;
      return STATUS_OK;
    }
  }
  return STATUS_HEAP_FULL;
}

// Shrinks a free block to the part that is handed out. Its neighbours are never free, so each remainder needs a node;
// both are taken before anything changes.
Status SubAllocator::carve(SubAllocBlock& block, u64 start, u32 size) {
  // Taking 128 bytes at 128 from a free block of 300 bytes at 100 leaves a gap of 28 and a rest of
  // 144 at 256.
  const auto gapSize = static_cast<u32>(start - block.offset);
  const u32 restSize = block.size - gapSize - size;
  SubAllocBlock* gap = gapSize ? takeNode(block.offset, gapSize) : nullptr;
  SubAllocBlock* rest = restSize ? takeNode(start + size, restSize) : nullptr;
  if ((gapSize && !gap) || (restSize && !rest)) {
    recycleNode(gap);
    recycleNode(rest);
    return STATUS_OUT_OF_MEMORY;
  }

  SizeList::remove(block);
  block.offset = start;
  block.size = size;
  block.isFree = false;
  used_ += size;
  if (gap) {
    blocks_.insertBefore(&block, *gap);
    insertFree(*gap);
  }
  if (rest) {
    blocks_.insertAfter(&block, *rest);
    insertFree(*rest);
  }
  return STATUS_OK;
}

void SubAllocator::freeBlock(SubAllocBlock* block) {
  if (!block) return;
  used_ -= block->size;
  absorb(*block, blocks_.previous(*block));
  absorb(*block, blocks_.next(*block));
  insertFree(*block);
}

void SubAllocator::absorb(SubAllocBlock& block, SubAllocBlock* neighbour) {
  if (!neighbour || !neighbour->isFree) return;
  block.offset = std::min(block.offset, neighbour->offset);
  block.size += neighbour->size;
  recycleNode(neighbour);
}

Status SubAllocator::grow(u32 bytes) {
  if (bytes == 0) return STATUS_OK;
  SubAllocBlock* last = blocks_.back();
  if (!last) return STATUS_INVALID;
  if (!last->isFree) {
    // A block in use must keep its size, so the new bytes go to an empty node behind it.
    last = takeNode(last->end(), 0);
    if (!last) return STATUS_OUT_OF_MEMORY;
    blocks_.pushBack(*last);
  }
  last->size += bytes;
  size_ += bytes;
  insertFree(*last);
  return STATUS_OK;
}

void SubAllocator::reset() {
  used_ = 0;
  // The last node becomes the whole range, even if it was in use, so a reset needs no memory.
  SubAllocBlock* whole = blocks_.back();
  if (!whole) return;
  while (blocks_.front() != whole) recycleNode(blocks_.front());
  whole->offset = base_;
  whole->size = size_;
  insertFree(*whole);
}

void SubAllocator::insertFree(SubAllocBlock& block) {
  SizeList::remove(block);
  block.isFree = true;
  const u32 index = sizeClass(block.size);
  SizeList& list = freeLists_[index];
  // Starting at the nearer end shortens the walk: in the class up to 256, a block of 150 searches
  // from the smallest and one of 240 from the largest. Both ways keep the ascending order that
  // allocate relies on.
  if (block.size <= SIZE_CLASSES[index].midpoint) {
    SubAllocBlock* position = list.front();
    while (position && position->size < block.size) position = list.next(*position);
    list.insertBefore(position, block);
  } else {
    SubAllocBlock* position = list.back();
    while (position && position->size > block.size) position = list.previous(*position);
    list.insertAfter(position, block);
  }
}

SubAllocBlock* SubAllocator::takeNode(u64 offset, u32 size) {
  SubAllocBlock* node = sparePool_.popFront();
  if (!node) node = new SubAllocBlock;
  if (!node) return nullptr;
  node->offset = offset;
  node->size = size;
  return node;
}

// Every node is kept: a heap that is emptied fills up again with as many blocks as before.
void SubAllocator::recycleNode(SubAllocBlock* node) {
  if (!node) return;
  blocks_.remove(*node);
  sparePool_.pushFront(*node);
}

}  // namespace norl3d
