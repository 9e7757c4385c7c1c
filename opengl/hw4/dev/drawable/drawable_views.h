#pragma once

#include <array>
#include <atomic>

#include "opengl/hw4/dev/abi/context_value_chain.h"
#include "opengl/hw4/dev/abi/drawable.h"
#include "opengl/hw4/dev/drawable/storage_fences.h"
#include "opengl/hw4/dev/drawable/taken_drawable.h"

namespace dev {

// What a context knows of the buffer at one place of its framebuffer, taken with its view of it. The entries read this,
// and never the layer's record of the buffer, which a close or new storage on another thread rewrites or frees.
struct PlacedBuffer {
  // What the view is of; null where the context has no view. It stays while the context has a batch announced
  // (DrawableViews::beginBatch), and a copy that flushes holds it for its length (HeldStorage).
  DrawableStorage* storage = nullptr;
  ComponentBits bits{};
  FormatId format{};
  TextureImage textureImage;  // when the buffer is a texture's image
  bool isPresent = false;     // the framebuffer has a buffer at the place
  bool isFloat = false;
  bool isLinear = false;  // usable, and its storage linear

  // Its memory starts with it: a window's buffer, a renderbuffer, or a texture's first level and face.
  bool isFirstImage() const { return textureImage.level == 0 && textureImage.layer == 0; }
};

// What one context holds of drawables' buffers: its views of them, which the buffers' chains list. Drawables belong to
// no share group, so another thread may close a window or give its buffers new storage while this context draws. The
// context therefore keeps the views of the framebuffer that it is current in, by place, filled when it is made current
// and as views are registered, and a draw reads nothing of the drawable's. A storage that goes hands each context that
// had a view of it its record back, and that record waits here until the context takes up its views again: every entry
// that reads or changes them reaches them through settle(), which first forgets the chains, destroys the views and
// drops them from the places. The list of records is the one word that both threads touch: the chain only pushes, the
// context takes it whole, and neither waits.
//
// The storage itself does not wait for the context. The context publishes whether its views may be bound into a batch
// that it has not yet flushed, and the stamp of its last submission; the thread that lets the storage go reads that
// after handing the record back. With no such batch the storage waits only for that stamp, among the process's storage
// that awaits fences (StorageAwaitingFences), and whoever checks next gives it back; otherwise it waits here for the
// context's flush, then for the flushed batch's fence there. A context announces a batch before it takes its views for
// it, and both sides order the two words sequentially: either the releasing thread sees the announcement, or the
// context's settle sees the record and binds no view of the storage again.
//
// A context that lets the framebuffer go keeps its views in the chains, so that taking the framebuffer again costs no
// new view, but no batch that it announces from then on binds them: each of its records notes the flush that ends the
// last batch that may, and storage that goes waits for that flush at most, not for batches that the context draws
// elsewhere.
class DrawableViews {
  using Record = ContextValueChain::Record;

 public:
  // The views of the current framebuffer's buffers, by place: NO_HANDLE where a buffer has none; and what the context
  // knows of each buffer.
  class Places {
   public:
    u32 at(u32 place) const { return views_[place]; }
    const PlacedBuffer& buffer(u32 place) const { return buffers_[place]; }
    // Takes the views that the chains of the framebuffer's buffers list for the context, place by place, and what the
    // buffers' records say of them, whenever the context takes its drawable (devTakeDrawable): the places are always
    // what the chains and records said then, less what has been handed back since. Under the OpenGL layer's lock of
    // drawables. Null, taking nothing, when the context holds no open drawable: a closed window's buffers' records went
    // with it.
    void takeAll(const DevContext& context, const Framebuffer* framebuffer);

   private:
    friend class DrawableViews;
    void forget(u32 place);

    std::array<u32, BUFFER_COUNT> views_{};
    std::array<Record*, BUFFER_COUNT> records_{};  // the chains' records of the views, while in the chains
    u32 held_ = 0;                                 // the places that have one
    std::array<PlacedBuffer, BUFFER_COUNT> buffers_{};
  };

  DrawableViews() = default;
  DrawableViews(const DrawableViews&) = delete;
  // Views left go unreleased, with the rendering context whose handles the values are; storage is let go.
  ~DrawableViews();

  // From the thread that lets the storage go, under the OpenGL layer's lock for the process. The record leaves the
  // storage's chain, and the record's wait holds the storage for this context's batches.
  void handBack(DevContext& context, Record& record, DrawableStorage& storage);

  // Releases what has been handed back, and gives the places. The only way to them. On the context's thread; cheap when
  // nothing has been handed back.
  Places& settle(DevContext& context) {
    if (handedBack_.load(std::memory_order_relaxed)) [[unlikely]]
      releaseHandedBack(context);
    return places_;
  }

  // What the context knows of its buffers' formats, channels and tiling, without settling: the storage at a place is
  // not to be touched through this.
  const Places& known() const { return places_; }

  // Before the context binds its views for a batch, or reads the storage of a place: announces the batch, then
  // settles. Answers whether views went, so that what was bound of them is bound again.
  bool beginBatch(DevContext& context);
  // A batch of the context has been submitted with this stamp.
  void submitted(u32 stamp) { lastStamp_ = stamp; }
  // The context has submitted what it drew: no batch of it has its views bound until it announces one again. The
  // storage that waited for the flush waits for the last stamp.
  void endBatches(DevContext& context);
  // The context lets its framebuffer go, under the OpenGL layer's lock for the process: it keeps the views for when it
  // takes the framebuffer again, and binds them into no batch after the one that it may have open.
  void letGoCurrent(DevContext& context);
  // Once the context's batches have all run or been dropped: lets go all the storage that waits for it.
  void letGoAll();

 private:
  static constexpr u64 BATCH_OPEN = 1;
  static constexpr u32 STAMP_SHIFT = 1;
  static constexpr u32 FLUSH_SHIFT = 33;
  static u32 stampOf(u64 batch) { return static_cast<u32>(batch >> STAMP_SHIFT); }

  bool releaseHandedBack(DevContext& context);
  static void deleteEach(Record* list);

  std::atomic<Record*> handedBack_{nullptr};
  Places places_;
  // BATCH_OPEN while the context may have its views bound into a batch that it has not flushed; the last stamp that it
  // submitted before its latest flush; and the number of flushes, so that a reader sees a flush between two reads. The
  // context alone writes it.
  std::atomic<u64> batch_{0};
  // The waits of storage that went while a batch was announced: the context's flush takes them.
  std::atomic<StorageWait*> awaitingFlush_{nullptr};
  u32 lastStamp_ = 0;
};

}  // namespace dev
