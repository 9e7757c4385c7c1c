#pragma once

#include "norl3d/core/ref_object.h"
#include "norl3d/device/context/api_values.h"
#include "norl3d/mlib/slot_array.h"

namespace norl3d {

// Holds one reference on each object of a kind under its handle. The handle released longest ago is issued first.
template <typename T>
class HandlePool {
 public:
  // Null for a handle that names nothing.
  [[nodiscard]] T* get(Handle handle) const { return items_.isValidIndex(handle) ? items_[handle].get() : nullptr; }

  // NO_HANDLE for a null object and when memory runs out.
  [[nodiscard]] Handle add(T* object) {
    if (!object || (items_.isEmpty() && !items_.setAt(NO_HANDLE, nullptr))) return NO_HANDLE;
    const Handle handle = items_.allocateSlot();
    return items_.setAt(handle, object) ? handle : NO_HANDLE;
  }

  // Whether the handle named an object.
  bool remove(Handle handle) {
    if (!get(handle)) return false;
    items_[handle].reset();
    items_.releaseSlot(handle);
    return true;
  }

  void clear() { items_.clear(); }

 private:
  SlotArray<RefPtr<T>> items_;
};

}  // namespace norl3d
