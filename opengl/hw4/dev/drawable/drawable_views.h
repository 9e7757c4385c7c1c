#pragma once

#include <array>

#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/abi/drawable.h"
#include "opengl/hw4/dev/drawable/storage_lifetime.h"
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

  // What it stores has an alpha channel, which a padding channel is not.
  bool hasAlpha() const { return bits.alpha != 0; }
  // Its memory starts with it: a window's buffer, a renderbuffer, or a texture's first level and face.
  bool isFirstImage() const { return textureImage.level == 0 && textureImage.layer == 0; }
};

// What the buffers drawn into store, as far as the fragment operations go: OpenGL applies them to each buffer by what
// it stores, where the chip has one set of them for all. A few bits, compared in one word.
class DrawnFormats {
 public:
  DrawnFormats() = default;
  explicit DrawnFormats(const PlacedBuffer& buffer)
      : kinds_((buffer.hasAlpha() ? WITH_ALPHA : WITHOUT_ALPHA) | (buffer.isFloat ? FLOATING : FIXED_POINT)) {}

  DrawnFormats& operator|=(DrawnFormats other) {
    kinds_ |= other.kinds_;
    return *this;
  }

  // Where a buffer has no alpha, OpenGL reads its alpha as 1.
  bool lacksAlpha() const { return (kinds_ & ALPHA_KINDS) == WITHOUT_ALPHA; }
  bool mixesAlpha() const { return (kinds_ & ALPHA_KINDS) == ALPHA_KINDS; }
  bool isAllFloat() const { return (kinds_ & NUMBER_KINDS) == FLOATING; }
  bool holdsFloats() const { return (kinds_ & FLOATING) != 0; }
  bool mixesFloat() const { return (kinds_ & NUMBER_KINDS) == NUMBER_KINDS; }
  // Holds both kinds of a pair: the second kind of each sits one bit above the first.
  bool mixes() const { return (kinds_ & (kinds_ >> 1) & (WITH_ALPHA | FIXED_POINT)) != 0; }
  bool operator==(const DrawnFormats&) const = default;

 private:
  enum Kind : u8 { WITH_ALPHA = 0x1, WITHOUT_ALPHA = 0x2, FIXED_POINT = 0x4, FLOATING = 0x8 };
  static constexpr u8 ALPHA_KINDS = WITH_ALPHA | WITHOUT_ALPHA;
  static constexpr u8 NUMBER_KINDS = FIXED_POINT | FLOATING;

  u8 kinds_ = 0;
};

// What one context holds of drawables' buffers: its views of them, and its part in their storage's lifetime
// (drawable/storage_lifetime.h). Drawables belong to no share group, so another thread may close a window or give its
// buffers new storage while this context draws. The context therefore keeps the views of the framebuffer that it is
// current in, by place, filled whenever it takes its drawable (devTakeDrawable), and a draw reads nothing of the
// drawable's. A storage that goes hands each context that had a view of it the view back, and every entry that reads
// or changes the views reaches them through settle(), which first destroys what has been handed back and drops it
// from the places.
class DrawableViews {
 public:
  // The views of the current framebuffer's buffers, by place: NO_HANDLE where a buffer has none; and what the context
  // knows of each buffer.
  class Places {
   public:
    u32 at(u32 place) const { return views_[place]; }
    const PlacedBuffer& buffer(u32 place) const { return buffers_[place]; }
    // Of the buffers at the places, a mask of them: a place that has none is written by no fragment.
    DrawnFormats formatsAt(u32 places) const {
      DrawnFormats formats;
      for (const u32 place : norl3d::SetBits(places)) {
        if (buffers_[place].isPresent) formats |= DrawnFormats(buffers_[place]);
      }
      return formats;
    }
    // Whether the storage at some place is a texture's image: the framebuffer is an application's.
    bool holdsTextureImages() const { return textureImages_ != 0; }
    // Whether the framebuffer has a depth buffer and a stencil buffer for OpenGL, which an application's framebuffer
    // gains and loses with its attachments: the depth buffer's place may hold a buffer that its depth attachment does
    // not name, and a window may keep one for the layer alone.
    bool hasDepth() const { return hasDepth_ != 0; }
    bool hasStencil() const { return hasStencil_ != 0; }
    // Takes the views that the storage of the framebuffer's buffers lists for the context, place by place, what the
    // buffers' records say of them and what the framebuffer's record says of its depth and stencil, whenever the
    // context takes its drawable (devTakeDrawable): the places are always what the storage and records said then, less
    // what has been handed back since. Under the OpenGL layer's lock of drawables. A change of a bound framebuffer's
    // attachments by another context of the share group reaches this one when it binds the framebuffer again, as OpenGL
    // has it. Null, taking nothing, when the context holds no open drawable: a closed window's buffers' records went
    // with it. Answers whether the framebuffer has gained or lost its stencil buffer with it.
    bool takeAll(const DevContext& context, const Framebuffer* framebuffer);

   private:
    friend class DrawableViews;
    void forget(u32 place);

    std::array<u32, BUFFER_COUNT> views_{};
    std::array<StorageView*, BUFFER_COUNT> records_{};  // BINDABLE
    u32 held_ = 0;                                      // the places that have one
    std::array<PlacedBuffer, BUFFER_COUNT> buffers_{};
    u32 textureImages_ = 0;  // the places whose storage is a texture's image
    u8 hasDepth_ = 0;        // as the framebuffer's record has them
    u8 hasStencil_ = 0;
  };

  DrawableViews() = default;
  DrawableViews(const DrawableViews&) = delete;
  DrawableViews& operator=(const DrawableViews&) = delete;

  // Releases what has been handed back, and gives the places. The only way to them. On the context's thread; cheap when
  // nothing has been handed back.
  Places& settle(DevContext& context) {
    if (lifetime_.hasHandedBack()) [[unlikely]]
      releaseHandedBack(context);
    return places_;
  }

  // What the context knows of its buffers' formats, channels and tiling, without settling: the storage at a place is
  // not to be touched through this.
  const Places& known() const { return places_; }

  // Before the context binds its views for a batch, or reads the storage of a place: announces the batch, then
  // settles. Answers whether views went, so that what was bound of them is bound again.
  bool beginBatch(DevContext& context) { return lifetime_.announceBatch() && releaseHandedBack(context); }
  // The context lets its framebuffer go, under the OpenGL layer's lock for the process: it keeps the views for when it
  // takes the framebuffer again, and binds them into no batch after the one that it may have open.
  void letGoCurrent(DevContext& context);

  StorageLifetime& lifetime() { return lifetime_; }

 private:
  bool releaseHandedBack(DevContext& context);

  StorageLifetime lifetime_;
  Places places_;
};

}  // namespace dev
