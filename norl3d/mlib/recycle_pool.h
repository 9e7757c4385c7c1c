#pragma once

#include "norl3d/mlib/hash_list.h"
#include "norl3d/mlib/slot_array.h"

namespace norl3d {

// Keeps released objects for reuse, last released first, and knows which objects in use may come back to it. It owns
// none of them: its owner drains it with `takeFree` before destroying it.
template <typename T>
class RecyclePool {
 public:
  // A released object, now in use again; null when there is none.
  [[nodiscard]] T* acquire() {
    T* object = takeFree();
    registerLive(object);
    return object;
  }

  // Without memory for the note, `release` will not know the object, and the caller frees it then.
  void registerLive(T* object) {
    if (object) (void)live_.insert(object, {});
  }

  // False when the pool does not keep the object, which the caller must then free.
  [[nodiscard]] bool release(T* object) { return live_.remove(object) && free_.append(object); }

  [[nodiscard]] bool hasFree() const { return free_.count() != 0; }

  // Takes a released object out of the pool for good; null when there is none.
  [[nodiscard]] T* takeFree() { return free_.takeLast(); }

 private:
  struct InUse {};

  SlotArray<T*> free_;
  HashList<T*, InUse> live_;
};

}  // namespace norl3d
