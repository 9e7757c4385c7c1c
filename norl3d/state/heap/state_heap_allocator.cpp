/*
 * Carves allocations out of up to three state heaps, each a single mapped buffer, and takes space
 * back when the chip has finished with it. What the batch being built uses is stamped with that
 * batch's sequence in onBatchRecorded; a later free then waits in the heap's deferred list until
 * the sequence is idle. A full heap first reclaims finished space, then tries a new buffer, and
 * after that waits for freed space or takes idle space from its holders. When holders lose their
 * space, the heap's generation goes up, which tells cached states to write themselves again.
 */
#include "norl3d/state/heap/state_heap_allocator.h"

#include <algorithm>
#include <cstring>

#include "norl3d/device/hal_device.h"
#include "norl3d/device/resource_tracker.h"

namespace norl3d {
namespace {

using HeapSettings = StateHeapAllocator::HeapSettings;

constexpr HeapSettings UNUSED_HEAP;
constexpr HeapSettings GROWING_HEAP{.initialSize = 0x20000, .growStep = 0x20000, .maxSize = 0x400000};
// A full heap of this kind is replaced by a fresh buffer of the same size, because the maximum
// caps the growth step.
constexpr HeapSettings FIXED_HEAP{.initialSize = 0x20000, .growStep = 0x20000, .maxSize = 0x20000};

constexpr u32 CACHE_LINE_BYTES = 64;

// Enough for the allocations that pile up in two full heaps, binding tables of 16 KB among them, so that steady
// drawing allocates no records.
constexpr u32 RECYCLED_RECORD_LIMIT = 1024;

// One draw's state settles after a loss or two in each heap. If it keeps pushing itself out, it does not fit.
constexpr u32 LOSS_LIMIT = 8;

std::array<HeapSettings, STATE_HEAP_COUNT> heapSettingsFor(const HalDevice& device) {
  if (device.platformId() == PlatformId::P2) return {UNUSED_HEAP, FIXED_HEAP, UNUSED_HEAP};
  return {GROWING_HEAP, device.writesAddresses() ? GROWING_HEAP : UNUSED_HEAP,
          device.platformId() == PlatformId::P8 ? GROWING_HEAP : UNUSED_HEAP};
}

bool canEverHold(const HeapSettings& settings, u32 size, u32 alignment) {
  // With an alignment of 64, a size of 100 counts as 128. The 64-bit sums keep a size near the
  // 32-bit limit from wrapping to a small one.
  return alignUp(u64{HEAP_RESERVED_BYTES}, alignment) + alignUp(u64{size}, alignment) <= settings.maxSize;
}

}  // namespace

// The minimum alignment is worked out from tracksUse_, so that member must stay declared before
// it.
StateHeapAllocator::StateHeapAllocator(HalDevice& device, HeapClient& client)
    : device_(device),
      tracker_(device.getResourceTracker()),
      client_(client),
      tracksUse_(device.platformId() != PlatformId::P2),
      writesAddresses_(device.writesAddresses()),
      minimumAlignment_(tracksUse_ && device.features().has(Feature::ALIGN_STATE_TO_CACHE_LINE) ? CACHE_LINE_BYTES
                                                                                                : 1) {}

// States free their space through a reference to this allocator, so they must be gone first.
// Deleting a record has to unlink it, as the loops look at the front until nothing is left.
StateHeapAllocator::~StateHeapAllocator() {
  for (Heap& heap : heaps_) {
    while (StateHeapAllocation* record = heap.live.front()) delete record;
    if (heap.buffer) heap.buffer->unlock();
  }
  while (StateHeapAllocation* record = recycled_.front()) delete record;
}

Status StateHeapAllocator::init() {
  const auto settings = heapSettingsFor(device_);
  for (u32 index = 0; index < STATE_HEAP_COUNT; ++index) {
    Heap& heap = heaps_[index];
    heap.settings = settings[index];
    // Such a heap keeps a null buffer, which the loops over all heaps test for.
    if (heap.settings.initialSize == 0) continue;
    RETURN_IF_FAILED(createZeroedHeapBuffer(heap.settings.initialSize, heap.buffer));
    RETURN_IF_FAILED(heap.space.init(heap.settings.initialSize));
    // Not 0, so that a state that has never been written, whose own generation is 0, counts as
    // needing a rewrite.
    heap.generation = 1;
  }
  bindHeapBuffers();
  return STATUS_OK;
}

// The reserved start reads as zeros, since that is where null pointers point.
Status StateHeapAllocator::createZeroedHeapBuffer(u32 size, RefPtr<MappableBuffer>& out) {
  RefPtr<MappableBuffer> buffer;
  RETURN_IF_FAILED(createMappableBuffer(device_, BufferUsage::STATE, size, buffer));
  if (!buffer->lockPersistently(LOCK_FOR_WRITING)) return STATUS_NO_GPU_MEMORY;
  std::memset(buffer->mapped(), 0, HEAP_RESERVED_BYTES);
  out = buffer;
  return STATUS_OK;
}

Status StateHeapAllocator::allocate(u32 heapIndex, u32 size, u32 alignment, StateHeapAllocation*& out) {
  out = nullptr;
  if (heapIndex >= STATE_HEAP_COUNT || size == 0 || alignment == 0) return STATUS_INVALID;
  Heap& heap = heaps_[heapIndex];
  const u32 blockAlignment = std::max(alignment, minimumAlignment_);
  // This must also turn away a heap without a buffer, since the next line reads through the
  // pointer.
  if (!canEverHold(heap.settings, size, blockAlignment)) return STATUS_INVALID;
  if (!heap.buffer->mapped() && !lockHeapBuffer(heapIndex)) return STATUS_INVALID;

  SubAllocBlock* block = nullptr;
  RETURN_IF_FAILED(takeSpace(heapIndex, size, blockAlignment, block));
  StateHeapAllocation* record = takeBlockRecord();
  if (!record) {
    heap.space.freeBlock(block);
    return STATUS_OUT_OF_MEMORY;
  }
  record->block_ = block;
  record->offset_ = static_cast<u32>(block->offset);
  record->size_ = size;
  // The caller's own value, not the raised one: renew passes it to allocate, which raises it
  // again.
  record->alignment_ = alignment;
  record->heap_ = heapIndex;
  record->markEpoch_ = 0;
  record->lastUseSequence = 0;
  heap.live.pushFront(*record);
  referenceHeapBuffers();
  out = record;
  return STATUS_OK;
}

Status StateHeapAllocator::takeSpace(u32 heap, u32 size, u32 alignment, SubAllocBlock*& out) {
  for (;;) {
    bool reusesCachedSpace = false;
    const Status status = heaps_[heap].space.allocateChecked(size, alignment, out, reusesCachedSpace);
    // The chip's state cache may still hold what used to be at this place.
    if (reusesCachedSpace) client_.requestStateCacheInvalidate();
    if (status != STATUS_HEAP_FULL) return status;
    // Goes round again only when room was made without loss to anybody. STATUS_RETRY leaves here
    // too, because the caller's earlier pointers may no longer hold.
    RETURN_IF_FAILED(growOrReclaim(heap, size));
  }
}

// The old allocation is freed only once the new one exists, so a failure leaves the caller's
// pointer as it was. The contents are not copied.
Status StateHeapAllocator::renew(StateHeapAllocation*& allocation) {
  StateHeapAllocation* fresh = nullptr;
  RETURN_IF_FAILED(allocate(allocation->heap_, allocation->size_, allocation->alignment_, fresh));
  free(allocation);
  allocation = fresh;
  return STATUS_OK;
}

void StateHeapAllocator::free(StateHeapAllocation*& allocation) {
  StateHeapAllocation* record = std::exchange(allocation, nullptr);
  if (!record) return;
  // The batch being built still reads it, so the free is only noted; onBatchRecorded comes back
  // here with the flag cleared and the sequence set.
  if (record->inUse_) {
    record->freePending_ = true;
  } else if (record->hasBlock() && (!tracksUse_ || !tracker_.isIdle(record->lastUseSequence))) {
    // Without use tracking a freed block stays here until the whole buffer is replaced.
    heaps_[record->heap_].deferred.add(*record);
  } else {
    freeForGood(*record);
  }
}

u8* StateHeapAllocator::cpuAddress(const StateHeapAllocation& allocation) const {
  u8* base = heaps_[allocation.heap_].buffer->mapped();
  return base && allocation.hasBlock() ? base + allocation.offset_ : nullptr;
}

void StateHeapAllocator::onBatchRecorded() {
  // A recorded batch shows that the state did fit, so the count of losses starts afresh.
  lossesWithoutDraw_ = 0;
  const u64 sequence = tracker_.sequence();
  while (StateHeapAllocation* record = inUse_.popFront()) {
    record->lastUseSequence = sequence;
    record->inUse_ = false;
    if (std::exchange(record->freePending_, false)) free(record);
  }
}

// Succeeds only when it has made room without taking anybody's space away. What the chip has finished with comes back
// first: a larger buffer would leave that space unused for as long as the heap lives, and have every state written
// again.
Status StateHeapAllocator::growOrReclaim(u32 heapIndex, u32 needed) {
  Heap& heap = heaps_[heapIndex];
  if (tracksUse_ && reclaimFinished(heapIndex)) return STATUS_OK;
  // A heap of 128 KB asked for 200000 bytes rounds the request up to 256 KB and becomes 384 KB. At
  // the maximum the new buffer is no larger, but it starts empty.
  const u32 newSize =
      std::min(heap.buffer->sizeBytes() + alignUp(needed, heap.settings.growStep), heap.settings.maxSize);
  RefPtr<MappableBuffer> replacement;
  Status status = createZeroedHeapBuffer(newSize, replacement);
  if (status.ok()) return replaceHeapBuffer(heapIndex, replacement);

  if (!tracksUse_) {
    status.fail(STATUS_HEAP_FULL);
    return status;
  }
  // Space that its holders have already freed is waited for before anybody who still holds space
  // loses it.
  return heap.deferred.oldest() ? reclaimDeferred(heapIndex, needed) : reclaimIdle(heapIndex, needed);
}

// The batches that read the old buffer keep it alive; everything else starts afresh in the new one.
Status StateHeapAllocator::replaceHeapBuffer(u32 heapIndex, RefPtr<MappableBuffer> replacement) {
  Heap& heap = heaps_[heapIndex];
  const bool grew = replacement->sizeBytes() > heap.buffer->sizeBytes();
  const bool contentsKept = heap.buffer->unlock();
  tracker_.deferRelease(std::exchange(heap.buffer, replacement));
  dropHeapAllocations(heapIndex);
  bindHeapBuffers();
  referenceHeapBuffers();
  if (!contentsKept) client_.onHeapContentsLost();

  // Growth ends at the maximum size, and without use tracking a swap is the normal way to get
  // space, so neither adds to earlier losses.
  if (grew || !tracksUse_) lossesWithoutDraw_ = 0;
  const Status retry = announceLostSpace(heapIndex);
  RETURN_IF_FAILED(heap.space.growTo(heap.buffer->sizeBytes()));
  // Not a success, although there is room now: state placed in the old buffer must be written
  // again first.
  return retry;
}

bool StateHeapAllocator::reclaimFinished(u32 heapIndex) {
  auto& deferred = heaps_[heapIndex].deferred;
  const std::optional<u64> fence = tracker_.readFence();
  bool freed = false;
  while (deferred.oldest() && tracker_.isIdle(deferred.oldest()->lastUseSequence, fence)) {
    freeForGood(*deferred.takeOldest());
    freed = true;
  }
  // True even when too little came free; takeSpace then tries again and returns here until nothing
  // more has finished.
  return freed;
}

Status StateHeapAllocator::reclaimDeferred(u32 heapIndex, u32 needed) {
  auto& deferred = heaps_[heapIndex].deferred;
  for (u32 freed = 0; freed < needed && deferred.oldest();) {
    const u64 sequence = deferred.oldest()->lastUseSequence;
    RETURN_IF_FAILED(tracker_.waitIfSubmitted(sequence));
    // One wait serves all records of the sequence. If 100 bytes are needed and three records of 60
    // share it, all three are freed.
    while (deferred.oldest() && deferred.oldest()->lastUseSequence == sequence) {
      freed += deferred.oldest()->size_;
      freeForGood(*deferred.takeOldest());
    }
  }
  return STATUS_OK;
}

// The last resort: holders lose whatever the chip has finished with, and write it again when they next need it.
Status StateHeapAllocator::reclaimIdle(u32 heapIndex, u32 needed) {
  Heap& heap = heaps_[heapIndex];
  // One reading for all, or a state could be kept and lose the kernel that it points at.
  const std::optional<u64> fence = tracker_.readFence();
  u32 freed = 0;
  for (StateHeapAllocation* record = heap.live.front(); record; record = heap.live.next(*record)) {
    if (!record->hasBlock() || record->inUse_ || !tracker_.isIdle(record->lastUseSequence, fence)) continue;
    freed += record->size_;
    // The record stays with its holder, who finds it without a block and so knows that the
    // contents are gone.
    heap.space.freeBlock(std::exchange(record->block_, nullptr));
  }
  if (freed == 0) return STATUS_HEAP_FULL;

  ++heap.generation;
  const Status retry = announceLostSpace(heapIndex);
  // If 4096 bytes are needed and 1024 came free, the answer is STATUS_HEAP_FULL, unless the loss
  // limit was reached; that failure is passed on as it is.
  return freed >= needed || retry != STATUS_RETRY ? retry : STATUS_HEAP_FULL;
}

// STATUS_RETRY, unless trying again has stopped helping.
Status StateHeapAllocator::announceLostSpace(u32 heap) {
  client_.markHeapPointersDirty(heap);
  client_.requestStateCacheInvalidate();
  // Losses one to eight in a row ask for another try; the ninth fails and clears the count for the
  // next draw. All heaps share the count.
  if (++lossesWithoutDraw_ <= LOSS_LIMIT) return STATUS_RETRY;
  lossesWithoutDraw_ = 0;
  return STATUS_INVALID;
}

void StateHeapAllocator::dropHeapAllocations(u32 heapIndex) {
  Heap& heap = heaps_[heapIndex];
  heap.space.reset();
  for (StateHeapAllocation* next = heap.live.front(); next;) {
    // The next record is fetched first, since freeing this one moves it to another list or deletes
    // it.
    StateHeapAllocation& record = *std::exchange(next, heap.live.next(*next));
    // The reset has already taken the block back, so a later free must not return it a second
    // time.
    record.block_ = nullptr;
    if (std::exchange(record.inUse_, false)) inUse_.remove(record);
    if (std::exchange(record.freePending_, false)) freeForGood(record);
  }
  while (StateHeapAllocation* record = heap.deferred.takeOldest()) freeForGood(*record);
  ++heap.generation;
}

// The buffers stay, unlike in replaceHeapBuffer, and their space can be handed out again at once,
// so no batch may still be reading it.
void StateHeapAllocator::resetAllHeaps() {
  if (!tracksUse_) return;
  for (u32 heap = 0; heap < STATE_HEAP_COUNT; ++heap) {
    if (heaps_[heap].buffer) dropHeapAllocations(heap);
  }
}

void StateHeapAllocator::bindHeapBuffers() {
  for (u32 heap = 0; heap < STATE_HEAP_COUNT; ++heap) {
    if (heaps_[heap].buffer) client_.setHeapBase(heap, *heaps_[heap].buffer);
  }
}

void StateHeapAllocator::referenceHeapBuffers() {
  for (u32 heap = 0; heap < STATE_HEAP_COUNT; ++heap) tracker_.bindHeapBuffer(heap, heaps_[heap].buffer.get());
}

bool StateHeapAllocator::lockHeapBuffer(u32 heap) {
  // A heap without a buffer has nothing to lock and counts as a success.
  return !heaps_[heap].buffer || heaps_[heap].buffer->lock(LOCK_FOR_WRITING);
}

bool StateHeapAllocator::unlockHeapBuffer(u32 heap) { return !heaps_[heap].buffer || heaps_[heap].buffer->unlock(); }

// A recycled record keeps its old fields. The in-use and pending flags must be false before it
// gets here, because allocate does not set them.
StateHeapAllocation* StateHeapAllocator::takeBlockRecord() {
  if (recycled_.isEmpty()) return new StateHeapAllocation;
  --recycledCount_;
  return recycled_.popFront();
}

void StateHeapAllocator::freeForGood(StateHeapAllocation& allocation) {
  // The block is null if the space was lost earlier, and then just the record is left to give
  // back.
  heaps_[allocation.heap_].space.freeBlock(std::exchange(allocation.block_, nullptr));
  if (recycledCount_ == RECYCLED_RECORD_LIMIT) {
    delete &allocation;
    return;
  }
  recycled_.pushFront(allocation);
  ++recycledCount_;
}

Status createStateHeapAllocator(HalDevice& device, HeapClient& client, RefPtr<StateHeapAllocator>& out) {
  out.reset();
  if (!isSupported(device.platformId())) return STATUS_INVALID;
  return createObject<StateHeapAllocator>(out, device, client);
}

}  // namespace norl3d
