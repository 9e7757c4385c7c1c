#pragma once

#include <array>
#include <atomic>

#include "opengl/hw4/dev/abi/context_value_chain.h"
#include "opengl/hw4/dev/abi/drawable.h"

namespace dev {

// What one context holds of drawables' buffers: its views of them, which the buffers' chains list, and the storage that
// its batches may name after it went. Drawables belong to no share group, so another thread may close a window or give
// its buffers new storage while this context draws. The context therefore keeps the views of the framebuffer that it is
// current in, by place, filled when it is made current and as views are registered, and a draw reads nothing of the
// drawable's. A storage that goes hands each context that had a view of it its record back, and that record waits here
// until the context takes up its views again: every entry that reads or changes them reaches them through settle(),
// which first forgets the chains, destroys the views and drops them from the places. The list of records is the one
// word that both threads touch: the chain only pushes, the context takes it whole, and neither waits.
//
// Each record taken holds its storage for the context's batches that may have drawn into it: the open batch, if any,
// and those submitted before. It waits for the next submission, then for that batch's fence, which a context's batches
// pass in order, and lets the storage go.
class DrawableViews {
 public:
  // The views of the current framebuffer's buffers, by place: NO_HANDLE where a buffer has none.
  class Places {
   public:
    u32 at(u32 place) const { return views_[place]; }
    // Takes the views that the chains of the framebuffer's buffers list for the context, place by place, when the
    // context is made current in it and whenever it registers a view: the places are always what the chains said then,
    // less what has been handed back since. Under the OpenGL layer's lock of drawables.
    void takeAll(const DevContext& context, const Framebuffer* framebuffer);

   private:
    friend class DrawableViews;
    std::array<u32, BUFFER_COUNT> views_{};
  };

  DrawableViews() = default;
  DrawableViews(const DrawableViews&) = delete;
  // Views left go unreleased, with the rendering context whose handles the values are; storage is let go.
  ~DrawableViews();

  // From any thread.
  void handBack(ContextValueChain::Record& record);

  // Releases what has been handed back, and gives the places. The only way to them. On the context's thread; cheap when
  // nothing has been handed back.
  Places& settle(DevContext& context) {
    if (handedBack_.load(std::memory_order_relaxed)) [[unlikely]]
      releaseHandedBack(context);
    return places_;
  }

  // The context's batch has been submitted with this stamp: what it may have named waits for its fence.
  void afterSubmission(DevContext& context, u32 stamp);
  // Lets go the storage whose batches the chip has run.
  void letGoFinished(const DevContext& context);
  // Once the context's batches have all run or been dropped: lets go all the storage that it holds.
  void letGoAll();

 private:
  using Record = ContextValueChain::Record;

  void releaseHandedBack(DevContext& context);
  static void push(Record*& list, Record& record);
  // Each record holds its storage.
  static void letGoEach(Record* list);

  std::atomic<Record*> handedBack_{nullptr};
  Places places_;
  // Records taken, each holding its storage: for the open batch, and for a submitted one whose stamp is the value.
  Record* forOpenBatch_ = nullptr;
  Record* forFence_ = nullptr;
  u32 lastStamp_ = 0;
};

}  // namespace dev
