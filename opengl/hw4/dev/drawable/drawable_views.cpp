#include "opengl/hw4/dev/drawable/drawable_views.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "norl3d/device/context/api_values.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/abi/fence_table.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"

namespace dev {

void DrawableViews::deleteEach(Record* list) {
  while (list) ContextValueChain::deleteHandedBack(std::exchange(list, list->next));
}

DrawableViews::~DrawableViews() { letGoAll(); }

// The push, the read of the batch word and the context's announcement and settle are all sequentially consistent: the
// context cannot bind a view of the storage into a batch that this read missed.
void DrawableViews::handBack(DevContext& context, Record& record, DrawableStorage& storage) {
  StorageWait& wait = *std::exchange(ContextValueChain::asDrawableView(record).wait, nullptr);
  // The record is the context's once pushed: a later read races, seen only by scripts/test --long's ThreadSanitizer.
  const u64 boundUntil = ContextValueChain::asDrawableView(record).boundUntilFlush;
  storage.hold();
  wait.storage = &storage;
  record.next = handedBack_.load(std::memory_order_relaxed);
  while (!handedBack_.compare_exchange_weak(record.next, &record)) {
  }

  // Not merely acquire, which would let this read be taken before the push is seen. On x86-64 both are a plain load
  // after the locked push, so no test on such a machine can tell them apart.
  u64 batch = batch_.load();
  if ((batch & BATCH_OPEN) && batch >> FLUSH_SHIFT < boundUntil) {
    StorageWait* below = awaitingFlush_.load(std::memory_order_relaxed);
    do {
      wait.next = below;
    } while (!awaitingFlush_.compare_exchange_weak(below, &wait));
    const u64 now = batch_.load();
    if (now >> FLUSH_SHIFT == batch >> FLUSH_SHIFT) return;  // the coming flush takes the wait
    // The context flushed meanwhile and may not have seen the wait: take it back unless it did. Only this thread, under
    // the layer's lock, pushes, and the context only takes the whole list, so a head that is still the wait is ours.
    StorageWait* expected = &wait;
    if (!awaitingFlush_.compare_exchange_strong(expected, below)) return;
    batch = now;
  }
  context.adapter().storageAwaitingFences.push(wait, stampOf(batch));
}

bool DrawableViews::beginBatch(DevContext& context) {
  const u64 batch = batch_.load(std::memory_order_relaxed);
  // Not merely release: a release store may wait in the store buffer while the read of the list below goes ahead, and
  // then neither side sees the other. Only a race of a few instructions, which no call bounds, could show it.
  if (!(batch & BATCH_OPEN)) batch_.store(batch | BATCH_OPEN);
  return handedBack_.load() && releaseHandedBack(context);
}

void DrawableViews::endBatches(DevContext& context) {
  const u64 flushes = (batch_.load(std::memory_order_relaxed) >> FLUSH_SHIFT) + 1;
  batch_.store(flushes << FLUSH_SHIFT | u64{lastStamp_} << STAMP_SHIFT);
  StorageAwaitingFences& awaiting = context.adapter().storageAwaitingFences;
  for (StorageWait* wait = awaitingFlush_.exchange(nullptr); wait;)
    awaiting.push(*std::exchange(wait, wait->next), lastStamp_);
  awaiting.letGoFinished();
}

// The batch that is open, if any, may have bound the views: its flush is the last that storage going waits for.
void DrawableViews::letGoCurrent(DevContext& context) {
  settle(context);
  const u64 batch = batch_.load(std::memory_order_relaxed);
  const u64 boundUntil = (batch >> FLUSH_SHIFT) + (batch & BATCH_OPEN);
  for (const u32 place : norl3d::SetBits(places_.held_)) {
    ContextValueChain::asDrawableView(*places_.records_[place]).boundUntilFlush = boundUntil;
    places_.forget(place);
  }
}

// Until now the context could bind the views. It binds them no more: they are gone from the places.
bool DrawableViews::releaseHandedBack(DevContext& context) {
  Record* record = handedBack_.exchange(nullptr, std::memory_order_acquire);
  const bool hadAny = record != nullptr;
  while (record) {
    Record* taken = std::exchange(record, record->next);
    ContextValueChain::releaseHandedBack(context, *taken);
    for (const u32 place : norl3d::SetBits(places_.held_)) {
      if (places_.records_[place] == taken) places_.forget(place);
    }
    ContextValueChain::deleteHandedBack(taken);
  }
  return hadAny;
}

void DrawableViews::letGoAll() {
  deleteEach(handedBack_.exchange(nullptr, std::memory_order_acquire));
  for (StorageWait* wait = awaitingFlush_.exchange(nullptr); wait;) {
    const std::unique_ptr<StorageWait> taken(std::exchange(wait, wait->next));
    DrawableStorage::letGo(taken->storage);
  }
}

// The buffer is still there, with no view of the context's.
void DrawableViews::Places::forget(u32 place) {
  views_[place] = norl3d::NO_HANDLE;
  records_[place] = nullptr;
  held_ &= ~(1u << place);
  buffers_[place].storage = nullptr;
  buffers_[place].isLinear = false;
}

// A view taken is one that the context's batches may bind again.
void DrawableViews::Places::takeAll(const DevContext& context, const Framebuffer* framebuffer) {
  for (const u32 place : norl3d::SetBits(held_)) forget(place);
  buffers_ = {};
  if (!framebuffer) return;
  for (u32 place = 0; place < BUFFER_COUNT; ++place) {
    const RenderBuffer* buffer = framebuffer->buffers[place];
    if (!buffer) continue;
    DrawableStorage* storage = buffer->device ? buffer->device->storage.get() : nullptr;
    // Only storage that the context has a view of comes back to it when it goes.
    Record* record = storage ? storage->views.recordOf(context) : nullptr;
    buffers_[place] = {.storage = record ? storage : nullptr,
                       .bits = buffer->bits,
                       .format = buffer->format,
                       .textureImage = buffer->device ? buffer->device->image : TextureImage{},
                       .isPresent = true,
                       .isFloat = buffer->isFloat != 0,
                       .isLinear = record && buffer->usable && storage->layout.tiling == norl3d::Tiling::LINEAR};
    if (!record) continue;
    ContextValueChain::asDrawableView(*record).boundUntilFlush = ContextValueChain::DrawableViewRecord::WHILE_CURRENT;
    records_[place] = record;
    views_[place] = record->value;
    held_ |= 1u << place;
  }
}

// ---- Storage that awaits fences.

bool StorageAwaitingFences::hasPassed(u32 stamp) const { return !fences_ || !fences_->isPending(stamp); }

void StorageAwaitingFences::letGo(StorageWait* wait) {
  const std::unique_ptr<StorageWait> taken(wait);
  DrawableStorage::letGo(taken->storage);
}

void StorageAwaitingFences::add(StorageWait& wait) {
  wait.next = first_.load(std::memory_order_relaxed);
  while (!first_.compare_exchange_weak(wait.next, &wait, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

void StorageAwaitingFences::push(StorageWait& wait, u32 stamp) {
  wait.stamp = stamp;
  if (hasPassed(stamp)) {
    letGo(&wait);
  } else {
    add(wait);
  }
}

// Each checker takes the whole list, so no two see one wait; what is still pending goes back.
void StorageAwaitingFences::letGoFinished() {
  if (!first_.load(std::memory_order_relaxed)) return;
  for (StorageWait* wait = first_.exchange(nullptr, std::memory_order_acquire); wait;) {
    StorageWait& taken = *std::exchange(wait, wait->next);
    if (hasPassed(taken.stamp)) {
      letGo(&taken);
    } else {
      add(taken);
    }
  }
}

void StorageAwaitingFences::letGoAll() {
  for (StorageWait* wait = first_.exchange(nullptr, std::memory_order_acquire); wait;)
    letGo(std::exchange(wait, wait->next));
}

}  // namespace dev
