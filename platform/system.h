#pragma once

#include "platform/types.h"

// The operating system's memory, time, file and thread-local services.
namespace platform {

// A fixed block, aligned to 16 bytes and not zeroed; null when the system refuses.
[[nodiscard]] void* allocate(std::size_t size) noexcept;
// Ignores null.
void release(void* block) noexcept;

// A steady clock, in ticks.
[[nodiscard]] i64 clockTicks();
[[nodiscard]] i64 clockTicksPerSecond();

void sleep(u32 milliseconds);
// Between two reads of a word that the chip or the kernel driver will write.
void spinPause();

// Does nothing without a debugger.
void breakIntoDebugger();

// Makes the last folder of the path, if it can and need be.
void createFolder(const char* path);

// One pointer for each thread, null until that thread stores one.
class ThreadSlot {
 public:
  ThreadSlot();
  ~ThreadSlot();
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  // False when the process has run out of slots; such a slot reads null and stores nothing.
  [[nodiscard]] bool isValid() const { return index_ != NO_INDEX; }
  [[nodiscard]] void* get() const;
  [[nodiscard]] bool set(void* value);

 private:
  static constexpr u32 NO_INDEX = 0xFFFFFFFF;
  u32 index_ = NO_INDEX;
};

}  // namespace platform
