#pragma once

#include <memory>
#include <new>
#include <utility>

#include "platform/types.h"

namespace norl3d {

// Who asked for a block. It is there to be read in a debugger and has no effect.
struct SourceTag {
  const char* path;
  u32 line;

  static constexpr SourceTag here(const char* path = __builtin_FILE(), u32 line = __builtin_LINE()) {
    return {path, line};
  }
};

// The allocation pair. Blocks are not zeroed, failure is null, and freeing null does nothing.
[[nodiscard]] void* allocTracked(std::size_t size, SourceTag tag = SourceTag::here()) noexcept;
void freeTracked(void* block, SourceTag tag = SourceTag::here()) noexcept;

// The untagged pair behind the global operators new and delete.
[[nodiscard]] void* allocRaw(std::size_t size) noexcept;
void freeRaw(void* block) noexcept;

// A class derived from this takes its memory from the allocation pair, and `new` answers null rather than throwing.
struct Tracked {
  static void* operator new(std::size_t size) noexcept { return allocTracked(size); }
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocTracked(size); }
  static void operator delete(void* block) noexcept { freeTracked(block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { freeTracked(block); }
};

// `std::make_unique` for long-lived objects: null when memory runs out.
template <typename T, typename... Args>
[[nodiscard]] std::unique_ptr<T> tryMakeUnique(Args&&... args) {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// `count` value-initialised items, or null when memory runs out.
template <typename T>
[[nodiscard]] std::unique_ptr<T[]> tryMakeArray(std::size_t count) {
  return std::unique_ptr<T[]>(::new (std::nothrow) T[count]());
}

}  // namespace norl3d
