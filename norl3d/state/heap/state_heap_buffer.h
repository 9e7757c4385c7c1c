#pragma once

#include "norl3d/mlib/bit_set.h"
#include "norl3d/state/heap/sub_allocator.h"

namespace norl3d {

// The start of every heap and upload buffer is left unused, so that an offset of 0 can mean none.
constexpr u32 HEAP_RESERVED_BYTES = 64;

// The space of one state heap. It also knows which parts the chip's state cache may hold: writing new state there
// needs the cache invalidated.
class StateHeapBuffer : private SubAllocator {
 public:
  Status init(u32 heapSize);
  Status growTo(u32 heapSize);
  void reset();

  // `reusesCachedSpace` asks the caller to invalidate the state cache, which is then taken to be empty.
  Status allocateChecked(u32 size, u32 alignment, SubAllocBlock*& out, bool& reusesCachedSpace);
  using SubAllocator::freeBlock;
  using SubAllocator::used;

  void markGranulesUsed(const SubAllocBlock& block);
  // Changes whenever the marks are forgotten: a block marked in this epoch need not be marked again.
  u32 markEpoch() const { return markEpoch_; }

 private:
  struct Granules {
    u32 first;
    u32 last;
  };

  Granules granulesOf(const SubAllocBlock& block) const;
  bool overlapsUsedGranules(const SubAllocBlock& block) const;
  void clearUsedGranules();

  BitSet usedGranules_;
  u32 markEpoch_ = 1;
};

}  // namespace norl3d
