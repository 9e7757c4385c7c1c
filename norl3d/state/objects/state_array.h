#pragma once

#include "norl3d/core/device_limits.h"
#include "norl3d/state/cache/state_cache.h"

namespace norl3d {

struct StateArrayKey {
  static constexpr u32 CAPACITY = 16;

  u32 count = 0;
  std::array<u32, CAPACITY> ids{};  // 0 leaves the entry zero
};

// A table in the heap whose entries are the records of cached elements: a stage's samplers, or a unit's viewports.
template <typename Element>
class StateArray final : public KeyedState<StateArrayKey> {
 public:
  template <typename Manager>
  StateArray(Manager& manager, const Key& key)
      : KeyedState(manager.heapAllocator(), key, manager.context().limits().*Element::ARRAY_ALIGNMENT),
        elementCache_(manager.caches().template of<Element>().elements) {}

  Status init() {
    if (key().count > Key::CAPACITY) return STATUS_INVALID;
    for (u32 i = 0; i < key().count; ++i) RETURN_IF_FAILED(elements_[i].link(elementCache_, key().ids[i]));
    setUses(std::span(elements_).first(key().count));
    setHeapBytes(std::as_bytes(std::span(records_).first(key().count)));
    return rebuild();
  }

 private:
  Status rebuild() override {
    for (u32 i = 0; i < key().count; ++i) {
      if (elements_[i].get()) records_[i] = static_cast<const Element*>(elements_[i].get())->record();
    }
    return STATUS_OK;
  }

  const StateCache<Element>& elementCache_;
  std::array<StateRef, Key::CAPACITY> elements_;
  std::array<typename Element::Record, Key::CAPACITY> records_{};
};

// One viewport record, as the context keeps it in its shadow. The record is its own key.
template <typename Entry>
class ViewportState final : public KeyedState<std::array<u32, sizeof(Entry) / sizeof(u32)>> {
 public:
  using Record = std::array<u32, sizeof(Entry) / sizeof(u32)>;
  static constexpr auto ARRAY_ALIGNMENT = &DeviceLimits::viewportPointerGranularity;

  template <typename Manager>
  ViewportState(Manager& manager, const Record& record) : KeyedState<Record>(manager.heapAllocator(), record) {}

  const Record& record() const { return this->key(); }
};

}  // namespace norl3d
