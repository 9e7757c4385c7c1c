#include "opengl/hw4/dev/drawable/storage_lifetime.h"

#include <cassert>
#include <utility>

#include "norl3d/device/context/render_context.h"
#include "opengl/hw4/dev/abi/fence_table.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"
#include "opengl/hw4/dev/texture/buffer_storage.h"

namespace dev {
namespace {

StorageLifetime& lifetimeOf(DevContext& context) { return context.dev.drawableViews.lifetime(); }

void destroyView(DevContext& context, u32 view) {
  if (view != norl3d::NO_HANDLE) context.renderContext().destroyView(view);
}

// AWAITING_FLUSH or AWAITING_FENCE to gone: the context's batches no longer name the storage.
void letGoWait(StorageWait* wait) {
  const std::unique_ptr<StorageWait> done(wait);
  StorageLifetime::letGo(done->storage);
}

}  // namespace

// ---- A storage's holders.

// Acquire and release: whatever a holder did with the storage comes before its let-go, and the last holder, which frees
// the storage on its own thread, sees all of it. A release alone would let the free overtake another holder's use.
void StorageLifetime::letGo(DrawableStorage* storage) {
  if (!storage || storage->holders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  assert(!storage->views_);
  if (storage->ownsMemory) {
    KernelMemoryRecord* memory = storage->memory;
    memory->adapter->freeRecord22(storage->surface, memory);
    delete memory;  // still there when the kernel driver refused; nobody could ask again
  }
  DrawableHold::letGo(storage->surfaceRecord);
  if (storage->images) storage->images->letGoForView();
  delete storage;
}

// Relaxed, as hold(): the buffer's framebuffer record holds the drawable's record already.
void StorageLifetime::holdSurface(DrawableStorage& storage, DrawablePrivate& record) {
  record.holders.fetch_add(1, std::memory_order_relaxed);
  storage.surfaceRecord = &record;
}

// ---- A storage's views.

bool StorageLifetime::addView(DevContext& context, DrawableStorage& storage, u32 view) {
  assert(viewOf(context, storage) == norl3d::NO_HANDLE);
  auto added = norl3d::tryMakeUnique<StorageView>();
  if (added) added->wait = norl3d::tryMakeUnique<StorageWait>();
  if (!added || !added->wait) {
    destroyView(context, view);
    return false;
  }
  added->context = &context;
  added->storage = &storage;
  added->view = view;
  added->next = std::exchange(storage.views_, added.get());
  lifetimeOf(context).views_.pushFront(*added.release());
  return true;
}

void StorageLifetime::leaveBuffer(DrawableStorage* storage) {
  KernelAdapter* adapter = storage->ownsMemory ? storage->memory->adapter : nullptr;
  for (StorageView* view = std::exchange(storage->views_, nullptr); view;)
    handBack(*std::exchange(view, view->next), *storage);
  letGo(storage);
  if (adapter) adapter->storageAwaitingFences.letGoFinished();
}

// The push, the read of the context's batch word and the context's announcement (announceBatch) are all sequentially
// consistent: the context cannot bind the view into a batch that this read missed. On x86-64 an acquire read would
// compile to the same plain load after the locked push, so no test on such a machine could tell them apart.
void StorageLifetime::handBack(StorageView& view, DrawableStorage& storage) {
  DevContext& context = *view.context;
  StorageLifetime& lifetime = lifetimeOf(context);
  StorageWait& wait = *view.wait.release();
  assert(wait.state == WaitState::KEPT);
  // Read before the push: once pushed, the view is the context's, which may destroy it at once. A read after the push
  // is seen only by the ThreadSanitizer build, which scripts/test --long runs.
  const bool isBindable = view.state == ViewState::BINDABLE;
  const u64 boundUntilFlush = view.boundUntilFlush;
  view.state = ViewState::HANDED_BACK;
  hold(storage);
  wait.storage = &storage;
  // The first guesses at a list's head may be stale: the exchanges check them.
  view.next = lifetime.handedBack_.load(std::memory_order_relaxed);
  while (!lifetime.handedBack_.compare_exchange_weak(view.next, &view)) {
  }

  u64 batch = lifetime.batch_.load();
  if ((batch & BATCH_OPEN) && (isBindable || flushesOf(batch) < boundUntilFlush)) {
    wait.state = WaitState::AWAITING_FLUSH;
    StorageWait* below = lifetime.awaitingFlush_.load(std::memory_order_relaxed);
    do {
      wait.next = below;
    } while (!lifetime.awaitingFlush_.compare_exchange_weak(below, &wait));
    const u64 now = lifetime.batch_.load();
    if (flushesOf(now) == flushesOf(batch)) return;  // the coming flush takes the wait
    // The context flushed meanwhile and may not have seen the wait: take it back unless it did. Only this thread, under
    // the layer's lock, pushes, and the context only takes the whole list, so a head that is still the wait is ours.
    StorageWait* expected = &wait;
    if (!lifetime.awaitingFlush_.compare_exchange_strong(expected, below)) return;
    batch = now;
  }
  context.adapter().storageAwaitingFences.push(wait, stampOf(batch));
}

void StorageLifetime::unlist(StorageView& view) {
  StorageView** link = &view.storage->views_;
  while (*link != &view) link = &(*link)->next;
  *link = view.next;
  norl3d::IntrusiveList<StorageView>::remove(view);
}

// ---- The context's side.

void StorageLifetime::release(DevContext& context, StorageView& view) {
  assert(view.state == ViewState::HANDED_BACK);
  destroyView(context, view.view);
  delete &view;
}

// The store and the exchange are sequentially consistent, as are the hand-back's reads of the word around its push of
// a wait. A wait that the exchange misses was pushed after it, so the hand-back's second read sees this flush: either
// its first read saw this flush too, and a later flush takes the wait, or the hand-back takes the wait back.
void StorageLifetime::endBatches(DevContext& context) {
  batch_.store((flushesOf(batch_.load(std::memory_order_relaxed)) + 1) << FLUSH_SHIFT | u64{lastStamp_} << STAMP_SHIFT);
  StorageAwaitingFences& awaiting = context.adapter().storageAwaitingFences;
  for (StorageWait* wait = awaitingFlush_.exchange(nullptr); wait;) {
    StorageWait& taken = *std::exchange(wait, wait->next);
    assert(taken.state == WaitState::AWAITING_FLUSH);
    awaiting.push(taken, lastStamp_);
  }
  awaiting.letGoFinished();
}

void StorageLifetime::dropViews(DevContext& context) {
  for (StorageView* view = views_.front(); view;) {
    StorageView& dropped = *std::exchange(view, views_.next(*view));
    assert(dropped.state != ViewState::HANDED_BACK);
    unlist(dropped);
    destroyView(context, dropped.view);
    delete &dropped;
  }
}

void StorageLifetime::letGoAll() {
  for (StorageView* view = takeHandedBack(); view;) delete std::exchange(view, view->next);
  for (StorageWait* wait = awaitingFlush_.exchange(nullptr); wait;) letGoWait(std::exchange(wait, wait->next));
}

StorageLifetime::~StorageLifetime() {
  letGoAll();
  while (StorageView* view = views_.front()) {
    unlist(*view);
    delete view;
  }
}

// ---- Storage that awaits fences.

bool StorageAwaitingFences::hasPassed(u32 stamp) const { return !fences_ || !fences_->isPending(stamp); }

// Release, against the acquire of whoever takes the list next, on any thread: it reads the wait's stamp and storage as
// they were written here. The first guess at the head may be stale: the exchange checks it.
void StorageAwaitingFences::add(StorageWait& wait) {
  wait.next = first_.load(std::memory_order_relaxed);
  while (!first_.compare_exchange_weak(wait.next, &wait, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

void StorageAwaitingFences::push(StorageWait& wait, u32 stamp) {
  assert(wait.state != WaitState::AWAITING_FENCE);
  wait.stamp = stamp;
  wait.state = WaitState::AWAITING_FENCE;
  if (hasPassed(stamp)) {
    letGoWait(&wait);
  } else {
    add(wait);
  }
}

// Each checker takes the whole list, so no two see one wait; what is still pending goes back. The exchange acquires
// what each pusher released.
void StorageAwaitingFences::letGoEachFinished() {
  for (StorageWait* wait = first_.exchange(nullptr, std::memory_order_acquire); wait;) {
    StorageWait& taken = *std::exchange(wait, wait->next);
    if (hasPassed(taken.stamp)) {
      letGoWait(&taken);
    } else {
      add(taken);
    }
  }
}

void StorageAwaitingFences::letGoAll() {
  for (StorageWait* wait = first_.exchange(nullptr, std::memory_order_acquire); wait;)
    letGoWait(std::exchange(wait, wait->next));
}

}  // namespace dev
