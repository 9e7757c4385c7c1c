#include "opengl/hw4/dev/drawable/drawable_views.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "norl3d/device/command_stream.h"
#include "norl3d/device/context/api_values.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/drawable/drawable_private.h"

namespace dev {

namespace {

bool hasOpenBatch(DevContext& context) {
  return context.dev.norl3dHolder && context.dev.norl3dHolder->device &&
         context.device().getCommandStream().hasOpenBatch();
}

}  // namespace

void DrawableViews::push(Record*& list, Record& record) { record.next = std::exchange(list, &record); }

void DrawableViews::letGoEach(Record* list) {
  while (list) {
    const std::unique_ptr<Record> taken(std::exchange(list, list->next));
    DrawableStorage::letGo(taken->leftStorage);
  }
}

DrawableViews::~DrawableViews() {
  letGoEach(handedBack_.load(std::memory_order_acquire));
  letGoEach(forOpenBatch_);
  letGoEach(forFence_);
}

// Release on the push and acquire on the take let the context see the record as the chain's thread left it.
void DrawableViews::handBack(Record& record) {
  record.next = handedBack_.load(std::memory_order_relaxed);
  while (
      !handedBack_.compare_exchange_weak(record.next, &record, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// Until now the context could draw into the storage. A batch that it starts from here on cannot: its views are gone.
void DrawableViews::releaseHandedBack(DevContext& context) {
  const bool batchIsOpen = hasOpenBatch(context);
  for (Record* record = handedBack_.exchange(nullptr, std::memory_order_acquire); record;) {
    Record& taken = *std::exchange(record, record->next);
    const u32 view = ContextValueChain::releaseHandedBack(context, taken);
    std::ranges::replace(places_.views_, view, norl3d::NO_HANDLE);
    if (batchIsOpen) {
      push(forOpenBatch_, taken);
    } else {
      taken.value = lastStamp_;
      push(forFence_, taken);
    }
  }
  letGoFinished(context);
}

void DrawableViews::afterSubmission(DevContext& context, u32 stamp) {
  lastStamp_ = stamp;
  for (Record* record = std::exchange(forOpenBatch_, nullptr); record;) {
    Record& taken = *std::exchange(record, record->next);
    taken.value = stamp;
    push(forFence_, taken);
  }
  letGoFinished(context);
}

void DrawableViews::letGoFinished(const DevContext& context) {
  for (Record** link = &forFence_; *link;) {
    Record& record = **link;
    if (context.fences().isPending(record.value)) {
      link = &record.next;
      continue;
    }
    *link = record.next;
    const std::unique_ptr<Record> taken(&record);
    DrawableStorage::letGo(taken->leftStorage);
  }
}

void DrawableViews::letGoAll() {
  letGoEach(handedBack_.exchange(nullptr, std::memory_order_acquire));
  letGoEach(std::exchange(forOpenBatch_, nullptr));
  letGoEach(std::exchange(forFence_, nullptr));
}

void DrawableViews::Places::takeAll(const DevContext& context, const Framebuffer* framebuffer) {
  for (u32 place = 0; place < BUFFER_COUNT; ++place)
    views_[place] = framebuffer ? bufferView(context, framebuffer->buffers[place]) : norl3d::NO_HANDLE;
}

}  // namespace dev
