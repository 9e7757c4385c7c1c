#pragma once

#include <new>

#include "platform/types.h"

namespace norl3d {

// The outcome of an operation: bit 0 means success, and every other bit names a reason for failure.
class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  constexpr explicit Status(u32 bits) : bits_(bits) {}

  [[nodiscard]] constexpr u32 bits() const { return bits_; }
  [[nodiscard]] constexpr bool ok() const { return (bits_ & SUCCESS) != 0; }
  [[nodiscard]] constexpr bool failed() const { return !ok(); }
  // Whether this shares a bit with `reason`.
  [[nodiscard]] constexpr bool has(Status reason) const { return (bits_ & reason.bits_) != 0; }

  // Records a failure beside the reasons that are already there.
  constexpr void fail(Status reason) { bits_ = (bits_ | reason.bits_) & ~SUCCESS; }

  // For the sticky status of a builder: takes `next` unless something has failed already.
  constexpr void keepFirstFailure(Status next) {
    if (ok()) *this = next;
  }

  friend constexpr bool operator==(Status, Status) = default;

 private:
  static constexpr u32 SUCCESS = 1;
  u32 bits_ = SUCCESS;
};

// A failure without a reason: the same call may succeed when it is made again.
constexpr Status STATUS_RETRY{0};
constexpr Status STATUS_OK{1};
// A bad argument, a call in the wrong state, or something that the platform does not offer. Trying again cannot help.
constexpr Status STATUS_INVALID{2};
// Not now: try again after a flush or a wait.
constexpr Status STATUS_NOT_READY{4};
constexpr Status STATUS_OUT_OF_MEMORY{8};
constexpr Status STATUS_UNSUPPORTED_PLATFORM{STATUS_INVALID.bits() | STATUS_OUT_OF_MEMORY.bits()};
// The kernel driver had no memory to give.
constexpr Status STATUS_NO_GPU_MEMORY{0x10};
constexpr Status STATUS_HEAP_FULL{0x10000};
// A state cache is full of objects that the current batch still needs.
constexpr Status STATUS_CACHE_FULL{0x20000 | STATUS_NOT_READY.bits()};
// The upload buffer in use has no room for the request.
constexpr Status STATUS_UPLOAD_FULL{0x40000};

// Turns the result of a container operation into a status.
constexpr Status okIfAllocated(bool allocated) { return allocated ? STATUS_OK : STATUS_OUT_OF_MEMORY; }

// The entry of work that uses standard containers and is thrown away whole when it fails.
template <typename Work>
Status catchOutOfMemory(Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return STATUS_OUT_OF_MEMORY;
  }
}

}  // namespace norl3d

#define RETURN_IF_FAILED(...)                                                            \
  do {                                                                                   \
    if (const ::norl3d::Status failure_ = (__VA_ARGS__); failure_.failed()) [[unlikely]] \
      return failure_;                                                                   \
  } while (false)
