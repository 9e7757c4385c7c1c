#pragma once

#include <array>
#include <atomic>

#include "opengl/hw4/dev/abi/context_value_chain.h"
#include "opengl/hw4/dev/abi/drawable.h"

namespace dev {

// What one context holds of drawables' buffers: its views of them, which the buffers' chains list. Drawables belong to
// no share group, so another thread may close a window or give its buffers new storage while this context draws. The
// context therefore keeps the views of the framebuffer that it is current in, by place, filled when it is made current
// and as views are registered, and a draw reads nothing of the drawable's. A chain whose storage goes hands each
// context its record back, and that record waits here until the context takes up its views again: every entry that
// reads or changes them reaches them through settle(), which first forgets the chains, destroys the views and drops
// them from the places. The list of records is the one word that both threads touch: the chain only pushes, the context
// takes it whole, and neither waits.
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
  // What is left goes unreleased, with the rendering context whose handles the values are.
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

 private:
  void releaseHandedBack(DevContext& context);

  std::atomic<ContextValueChain::Record*> handedBack_{nullptr};
  Places places_;
};

}  // namespace dev
