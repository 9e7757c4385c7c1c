/*
 * Links each context's hold into its record's list, so that a close can flag them all.
 */
#include "opengl/hw4/dev/drawable/drawable_private.h"

namespace dev {

void DrawableHold::reset(DrawablePrivate* record) {
  // Counted before leave(), so that resetting to the record already held cannot free it.
  if (record) record->holders.fetch_add(1, std::memory_order_relaxed);
  leave();
  if (!record) return;
  record_ = record;
  next_ = std::exchange(record->firstHold, this);
  // A hold taken after the close missed markClosed().
  closed_.store(record->isClosed.load(std::memory_order_acquire), std::memory_order_relaxed);
}

void DrawableHold::leave() {
  DrawablePrivate* record = std::exchange(record_, nullptr);
  closed_.store(false, std::memory_order_relaxed);
  if (!record) return;
  DrawableHold** link = &record->firstHold;
  while (*link != this) link = &(*link)->next_;
  *link = std::exchange(next_, nullptr);
  // Last, since it may free the record whose list was just relinked.
  letGo(record);
}

void DrawableHold::markClosed(const DrawablePrivate& record) {
  for (DrawableHold* hold = record.firstHold; hold; hold = hold->next_)
    hold->closed_.store(true, std::memory_order_release);
}

}  // namespace dev
