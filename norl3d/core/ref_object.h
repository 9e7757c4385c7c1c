#pragma once

#include <concepts>
#include <utility>

#include "norl3d/core/status.h"
#include "norl3d/mlib/allocator.h"

namespace norl3d {

// An object that lives while a `RefPtr` holds it. Each belongs to one context, or to one share group, whose contexts
// the OpenGL layer lets in one call at a time; so the count is a plain integer.
class RefObject : public Tracked {
 public:
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;
  virtual ~RefObject() = default;

  [[nodiscard]] u32 refCount() const { return refCount_; }

 protected:
  RefObject() = default;

 private:
  template <typename T>
  friend class RefPtr;

  void addRef() const { ++refCount_; }
  void releaseRef() const {
    if (--refCount_ == 0) destroy();
  }
  // Out of line: it is the rare path of every release.
  void destroy() const;

  mutable u32 refCount_ = 0;
};

// One reference to a `RefObject`. The count is in the object, so a plain pointer converts at any time.
template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(T* object) : object_(object) {
    if (object_) object_->RefObject::addRef();
  }
  RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
  RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <typename U>
  requires std::convertible_to<U*, T*> RefPtr(const RefPtr<U>& other) : RefPtr(other.get()) {}
  ~RefPtr() {
    if (object_) object_->RefObject::releaseRef();
  }

  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  void reset() { *this = RefPtr(); }

  [[nodiscard]] T* get() const { return object_; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const RefPtr&) const = default;
  bool operator==(const T* object) const { return object_ == object; }

 private:
  T* object_ = nullptr;
};

// Makes a `T` from `args` and runs its `Status init()`, if it has one. On failure `out` is null and nothing is left.
template <typename T, typename Base, typename... Args>
Status createObject(RefPtr<Base>& out, Args&&... args) {
  RefPtr<T> object;
  const Status status = catchOutOfMemory([&] {
    object = new T(std::forward<Args>(args)...);
    if (!object) return STATUS_OUT_OF_MEMORY;
    if constexpr (requires { object->init(); }) {
      return object->init();
    } else {
      return STATUS_OK;
    }
  });
  out = status.ok() ? object.get() : nullptr;
  return status;
}

}  // namespace norl3d
