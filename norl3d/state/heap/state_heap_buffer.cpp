/*
 * Hands out the space of a state heap and tracks the 64-byte granules that the chip may still have
 * cached. Marks are set for blocks that draws use. An allocation that lands on a marked granule
 * reports it and forgets all marks, since the caller then invalidates the whole cache. Forgetting
 * advances the epoch, so that blocks still in use are marked again.
 */
#include "norl3d/state/heap/state_heap_buffer.h"

namespace norl3d {
namespace {

constexpr u32 GRANULE_BYTES = 64;

u32 granuleCount(u32 heapSize) { return divideRoundingUp(heapSize, GRANULE_BYTES); }

}  // namespace

Status StateHeapBuffer::init(u32 heapSize) {
  if (!usedGranules_.resize(granuleCount(heapSize))) return STATUS_OUT_OF_MEMORY;
  return SubAllocator::init(HEAP_RESERVED_BYTES, heapSize - HEAP_RESERVED_BYTES);
}

Status StateHeapBuffer::growTo(u32 heapSize) {
  const u32 currentSize = size() + HEAP_RESERVED_BYTES;
  if (heapSize <= currentSize) return STATUS_OK;
  if (!usedGranules_.resize(granuleCount(heapSize))) return STATUS_OUT_OF_MEMORY;
  return grow(heapSize - currentSize);
}

void StateHeapBuffer::reset() {
  SubAllocator::reset();
  clearUsedGranules();
}

Status StateHeapBuffer::allocateChecked(u32 size, u32 alignment, SubAllocBlock*& out, bool& reusesCachedSpace) {
  RETURN_IF_FAILED(allocate(size, alignment, 0, out));
  reusesCachedSpace = overlapsUsedGranules(*out);
  if (reusesCachedSpace) clearUsedGranules();
  return STATUS_OK;
}

// The granule after the block counts too: the chip reads ahead.
StateHeapBuffer::Granules StateHeapBuffer::granulesOf(const SubAllocBlock& block) const {
  // Granules count from the end of the reserved bytes: 100 bytes at offset 192 start at 128 and
  // cover granules 2 and 3, so the last one counted is 4.
  const auto start = static_cast<u32>(block.offset - base());
  return {start / GRANULE_BYTES, granuleCount(start + block.size)};
}

void StateHeapBuffer::markGranulesUsed(const SubAllocBlock& block) {
  const auto [first, last] = granulesOf(block);
  // The set was sized for the whole heap, so it never has to grow.
  (void)usedGranules_.setRange(first, last + 1);
}

bool StateHeapBuffer::overlapsUsedGranules(const SubAllocBlock& block) const {
  const auto [first, last] = granulesOf(block);
  for (u32 granule = first; granule <= last; ++granule) {
    if (usedGranules_.test(granule)) return true;
  }
  return false;
}

void StateHeapBuffer::clearUsedGranules() {
  usedGranules_.resetAll();
  ++markEpoch_;
}

}  // namespace norl3d
