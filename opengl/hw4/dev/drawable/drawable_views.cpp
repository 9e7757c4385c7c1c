#include "opengl/hw4/dev/drawable/drawable_views.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "norl3d/device/context/api_values.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"

namespace dev {

DrawableViews::~DrawableViews() {
  for (ContextValueChain::Record* record = handedBack_.load(std::memory_order_acquire); record;)
    delete std::exchange(record, record->next);
}

// Release on the push and acquire on the take let the context see the record as the chain's thread left it.
void DrawableViews::handBack(ContextValueChain::Record& record) {
  record.next = handedBack_.load(std::memory_order_relaxed);
  while (
      !handedBack_.compare_exchange_weak(record.next, &record, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

void DrawableViews::releaseHandedBack(DevContext& context) {
  for (ContextValueChain::Record* record = handedBack_.exchange(nullptr, std::memory_order_acquire); record;) {
    const std::unique_ptr<ContextValueChain::Record> taken(std::exchange(record, record->next));
    const u32 view = ContextValueChain::releaseHandedBack(context, *taken);
    std::ranges::replace(places_.views_, view, norl3d::NO_HANDLE);
  }
}

void DrawableViews::Places::takeAll(const DevContext& context, const Framebuffer* framebuffer) {
  for (u32 place = 0; place < BUFFER_COUNT; ++place)
    views_[place] = framebuffer ? bufferView(context, framebuffer->buffers[place]) : norl3d::NO_HANDLE;
}

}  // namespace dev
