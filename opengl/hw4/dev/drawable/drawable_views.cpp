#include "opengl/hw4/dev/drawable/drawable_views.h"

#include <utility>

#include "norl3d/device/context/api_values.h"
#include "norl3d/mlib/set_bits.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"

namespace dev {

// The views of the places are BINDABLE, and the batch that is open, if any, may have bound them.
void DrawableViews::letGoCurrent(DevContext& context) {
  settle(context);
  const u64 lastBindingFlush = lifetime_.lastBindingFlush();
  for (const u32 place : norl3d::SetBits(places_.held_)) {
    StorageLifetime::putDown(*places_.records_[place], lastBindingFlush);
    places_.forget(place);
  }
}

// Until now the context could bind the views. It binds them no more: they are gone from the places.
bool DrawableViews::releaseHandedBack(DevContext& context) {
  StorageView* view = lifetime_.takeHandedBack();
  if (!view) return false;
  while (view) {
    StorageView& taken = *std::exchange(view, view->next);
    for (const u32 place : norl3d::SetBits(places_.held_)) {
      if (places_.records_[place] == &taken) places_.forget(place);
    }
    StorageLifetime::release(context, taken);
  }
  return true;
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
bool DrawableViews::Places::takeAll(const DevContext& context, const Framebuffer* framebuffer) {
  for (const u32 place : norl3d::SetBits(held_)) forget(place);
  buffers_ = {};
  textureImages_ = 0;
  const u8 hadStencil = hasStencil_;
  if (!framebuffer) {
    hasDepth_ = hasStencil_ = 0;
    return hadStencil != 0;
  }
  hasDepth_ = framebuffer->hasDepth;
  hasStencil_ = framebuffer->hasStencil;
  for (u32 place = 0; place < BUFFER_COUNT; ++place) {
    const RenderBuffer* buffer = framebuffer->buffers[place];
    if (!buffer) continue;
    DrawableStorage* storage = buffer->device ? buffer->device->storage.get() : nullptr;
    // Only storage that the context has a view of comes back to it when it goes.
    StorageView* record = storage ? StorageLifetime::takeUp(context, *storage) : nullptr;
    buffers_[place] = {.storage = record ? storage : nullptr,
                       .bits = buffer->bits,
                       .format = buffer->format,
                       .textureImage = buffer->device ? buffer->device->image : TextureImage{},
                       .isPresent = true,
                       .isFloat = buffer->isFloat != 0,
                       .isLinear = record && buffer->usable && storage->layout.tiling == norl3d::Tiling::LINEAR};
    if (!record) continue;
    if (storage->texture) textureImages_ |= 1u << place;
    records_[place] = record;
    views_[place] = record->view;
    held_ |= 1u << place;
  }
  return hasStencil_ != hadStencil;
}

}  // namespace dev
