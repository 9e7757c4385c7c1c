#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "norl3d/device/resource.h"
#include "norl3d/mlib/intrusive_list.h"
#include "platform/types.h"

// When a drawable's storage goes back to the kernel driver. Contexts of any share group draw into a window's buffers,
// each on its own thread, while on another thread the window closes or its buffers get new storage, under the OpenGL
// layer's lock for the process, which no draw takes. So a storage counts its holders: its buffer while the storage is
// attached, each copy that reads or writes it (HeldStorage), and, for each context that had a view of it when it went,
// a wait that lasts until no batch of that context can name it. The last holder gives the memory back, on whichever
// thread it lets go. Neither side ever waits for the other.
//
// A context's view of a storage (StorageView) is listed by the storage, and passes through these states:
//   BINDABLE     any batch of the context may bind it: the context holds it at a place of the framebuffer that it is
//                current in, or has just made it;
//   LET_GO       the context has let that framebuffer go, and keeps the view for when it takes the framebuffer again:
//                no batch after its flush numbered `boundUntilFlush` binds it;
//   HANDED_BACK  the storage has gone: the view waits on the context's list for the context's next entry that reads or
//                binds views, which destroys it.
// Its wait (StorageWait), kept ready in it so that a storage can go whatever memory is left, then holds the storage:
//   AWAITING_FLUSH  the context may bind the view into a batch that it has not flushed: its flush passes the wait on;
//   AWAITING_FENCE  among the process's waits (StorageAwaitingFences), let go by whoever checks once the chip has run
//                   the stamp.
// StorageLifetime's functions are the transitions, and each ordering between two threads is argued beside the code
// that needs it.
namespace dev {

class BufferStorage;
struct DevContext;
struct DrawablePrivate;
struct DrawableStorage;
struct FenceTable;
struct KernelMemoryRecord;
struct StorageView;
struct TextureObject;
enum class SurfaceHandle : u64;  // kernel/kernel_adapter.h

enum class WaitState : u8 { KEPT, AWAITING_FLUSH, AWAITING_FENCE };

// A hold on a drawable's storage until the chip has run the batch of a stamp.
struct StorageWait {
  DrawableStorage* storage = nullptr;
  u32 stamp = 0;
  WaitState state = WaitState::KEPT;
  StorageWait* next = nullptr;  // in the list that has the wait
};

// The process's storage that waits for nothing but fences: any thread pushes, and whoever checks next lets go what the
// chip has finished with, so that no context need come back for it. The submissions, the waits for the chip, and the
// creation and release of storage check.
class StorageAwaitingFences {
 public:
  StorageAwaitingFences() = default;
  StorageAwaitingFences(const StorageAwaitingFences&) = delete;
  StorageAwaitingFences& operator=(const StorageAwaitingFences&) = delete;
  ~StorageAwaitingFences() { letGoAll(); }

  void setFences(const FenceTable* fences) { fences_ = fences; }

  // Takes the wait, which holds its storage; lets it go at once when the stamp has passed.
  void push(StorageWait& wait, u32 stamp);
  // Relaxed, for the submissions' sake: a check that misses a wait just pushed leaves it to the next one, and the
  // exchange that takes the list acquires what was written of each wait.
  void letGoFinished() {
    if (first_.load(std::memory_order_relaxed)) letGoEachFinished();
  }
  // Once no batch of the process can run any more.
  void letGoAll();

 private:
  bool hasPassed(u32 stamp) const;
  void add(StorageWait& wait);
  void letGoEachFinished();

  const FenceTable* fences_ = nullptr;
  std::atomic<StorageWait*> first_{nullptr};
};

enum class ViewState : u8 { BINDABLE, LET_GO, HANDED_BACK };

// One context's view of one storage. The storage lists it while it is there, and the context for its own end; once
// handed back, it is the context's alone.
struct StorageView : norl3d::ListHook<StorageView> {
  DevContext* context = nullptr;
  DrawableStorage* storage = nullptr;  // while listed
  u32 view = 0;
  ViewState state = ViewState::BINDABLE;
  u64 boundUntilFlush = 0;            // while LET_GO
  std::unique_ptr<StorageWait> wait;  // until the storage goes
  StorageView* next = nullptr;        // in the storage's list, and once handed back in the context's
};

// The memory behind a buffer of a drawable: the window's own, or a texture's image.
struct DrawableStorage {
  KernelMemoryRecord* memory = nullptr;
  SurfaceHandle surface{};
  // Held while the memory is the surface's, so that the surface closes after the last of its buffers.
  DrawablePrivate* surfaceRecord = nullptr;
  bool ownsMemory = false;           // otherwise a texture does
  TextureObject* texture = nullptr;  // whose image the memory is
  // That texture's storage of the image, held until the last holder goes (BufferStorage::holdForView).
  BufferStorage* images = nullptr;
  u32 deviceAddress = 0;
  // Of a texture's image that starts inside a row of tiles, where the chip starts no target: the texture as a whole,
  // in which the view selects the image by its level and its face or slice.
  struct WholeTexture {
    norl3d::ResourceKind kind;
    u32 deviceAddress;
    norl3d::SurfaceLayout layout;
  };
  std::optional<WholeTexture> wholeTexture;
  norl3d::SurfaceLayout layout;

  // The buffer's hold goes with its pointer.
  struct LetGo {
    void operator()(DrawableStorage* storage) const;
  };

 private:
  friend class StorageLifetime;

  std::atomic<u32> holders_ = 1;
  StorageView* views_ = nullptr;
};

// One context's part in its storage's lifetime, and the transitions of the whole.
class StorageLifetime {
 public:
  StorageLifetime() = default;
  StorageLifetime(const StorageLifetime&) = delete;
  StorageLifetime& operator=(const StorageLifetime&) = delete;
  // What is left goes unreleased, with the rendering context whose handles the views are; storage is let go.
  ~StorageLifetime();

  // ---- A storage's holders, on any thread.

  // Relaxed: a new holder gets the storage from one that holds it already, which keeps it until after this; only the
  // last let-go has anything to order.
  static void hold(DrawableStorage& storage) { storage.holders_.fetch_add(1, std::memory_order_relaxed); }
  // The last gives the memory back.
  static void letGo(DrawableStorage* storage);
  static void holdSurface(DrawableStorage& storage, DrawablePrivate& record);

  // ---- A storage's views, under the OpenGL layer's lock for the process.

  // The context's view of the storage; 0 (NO_HANDLE) when it has none.
  static u32 viewOf(const DevContext& context, const DrawableStorage& storage);
  // A new view, BINDABLE. When memory runs out, destroys the view and answers false.
  [[nodiscard]] static bool addView(DevContext& context, DrawableStorage& storage, u32 view);
  // The context, made current in a framebuffer whose buffer has the storage, may bind its view again: BINDABLE. Null
  // when it has no view of the storage.
  static StorageView* takeUp(const DevContext& context, DrawableStorage& storage);
  // The context lets go the framebuffer in which it held the view: LET_GO, bound by no batch after the one that it may
  // have open, which lastBindingFlush() numbers.
  static void putDown(StorageView& view, u64 lastBindingFlush) {
    view.state = ViewState::LET_GO;
    view.boundUntilFlush = lastBindingFlush;
  }
  // The buffer lets the storage go: each view goes back to its context, whose batches the view's wait holds the storage
  // for, and then the buffer's hold goes.
  static void leaveBuffer(DrawableStorage* storage);

  // ---- The context's side, on its thread.

  // Before the context binds its views for a batch, or reads the storage of one: the batch is announced. Answers
  // whether views have been handed back meanwhile, which the context must take and release before it binds any.
  bool announceBatch() {
    const u64 batch = batch_.load(std::memory_order_relaxed);
    // Sequentially consistent, as is the hand-back's read of the word after its push: either that read sees the
    // announcement, or the load below sees the view. A release store could wait in the store buffer while the load goes
    // ahead, and then neither side would see the other: a race of a few instructions, which no call bounds.
    if (!(batch & BATCH_OPEN)) batch_.store(batch | BATCH_OPEN);
    return handedBack_.load() != nullptr;
  }
  // Cheap: a stale answer only leaves the views to the next entry, since a batch binds only after announceBatch().
  bool hasHandedBack() const { return handedBack_.load(std::memory_order_relaxed) != nullptr; }
  // The views handed back, linked by `next`: the context's from now on, to release once it binds them no more. Acquire,
  // against the hand-back's push: the context then reads each view and its wait as the releasing thread left them.
  StorageView* takeHandedBack() { return handedBack_.exchange(nullptr, std::memory_order_acquire); }
  // HANDED_BACK to gone: destroys the view.
  static void release(DevContext& context, StorageView& view);

  // A batch of the context has been submitted with this stamp.
  void submitted(u32 stamp) { lastStamp_ = stamp; }
  // The flush that ends the batch that the context has open, if any; else its last. Relaxed: the context reads the
  // word that it alone writes.
  u64 lastBindingFlush() const {
    const u64 batch = batch_.load(std::memory_order_relaxed);
    return flushesOf(batch) + (batch & BATCH_OPEN);
  }
  // The context has submitted what it drew: no batch of it binds a view until it announces one again. The waits for
  // the flush await the last stamp.
  void endBatches(DevContext& context);

  // The context goes, under the layer's lock for the process: the views that storage still lists are destroyed.
  void dropViews(DevContext& context);
  // Once the context's batches have all run or been dropped: lets go all the storage that waits for them.
  void letGoAll();

 private:
  static constexpr u64 BATCH_OPEN = 1;
  static constexpr u32 STAMP_SHIFT = 1;
  static constexpr u32 FLUSH_SHIFT = 33;
  static u32 stampOf(u64 batch) { return static_cast<u32>(batch >> STAMP_SHIFT); }
  static u64 flushesOf(u64 batch) { return batch >> FLUSH_SHIFT; }

  // On the releasing thread: BINDABLE or LET_GO to HANDED_BACK, its wait AWAITING_FLUSH or AWAITING_FENCE.
  static void handBack(StorageView& view, DrawableStorage& storage);
  static void unlist(StorageView& view);

  // BATCH_OPEN while the context may bind views into a batch that it has not flushed; the last stamp that it submitted
  // before its latest flush; and the number of its flushes, so that a reader sees a flush between two reads. The
  // context alone writes it.
  std::atomic<u64> batch_{0};
  std::atomic<StorageView*> handedBack_{nullptr};
  // The waits of storage that went while a batch was announced: the context's flush takes them.
  std::atomic<StorageWait*> awaitingFlush_{nullptr};
  u32 lastStamp_ = 0;
  // Every view of the context, handed back or not, for its end.
  norl3d::IntrusiveList<StorageView> views_;
};

inline u32 StorageLifetime::viewOf(const DevContext& context, const DrawableStorage& storage) {
  for (const StorageView* view = storage.views_; view; view = view->next) {
    if (view->context == &context) return view->view;
  }
  return 0;
}

inline StorageView* StorageLifetime::takeUp(const DevContext& context, DrawableStorage& storage) {
  StorageView* view = storage.views_;
  while (view && view->context != &context) view = view->next;
  if (view) view->state = ViewState::BINDABLE;
  return view;
}

inline void DrawableStorage::LetGo::operator()(DrawableStorage* storage) const { StorageLifetime::letGo(storage); }

// Storage that a copy reads or writes, held for the copy's length: a copy flushes before the kernel driver moves the
// pixels, and the flush lets storage that went meanwhile go to its fences. Taken only while the context has a batch
// announced, which keeps the storage of each view that the context still has.
class HeldStorage {
 public:
  explicit HeldStorage(DrawableStorage* storage) : storage_(storage) {
    if (storage_) StorageLifetime::hold(*storage_);
  }
  HeldStorage(const HeldStorage&) = delete;
  HeldStorage& operator=(const HeldStorage&) = delete;
  ~HeldStorage() { StorageLifetime::letGo(storage_); }

  const DrawableStorage* operator->() const { return storage_; }
  explicit operator bool() const { return storage_ != nullptr; }

 private:
  DrawableStorage* storage_;
};

}  // namespace dev
