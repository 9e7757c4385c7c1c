#pragma once

#include "platform/types.h"

// Where tests get between the library and the system. Linux only: on Windows a host redirects the library's imports.
namespace platform {

class MemoryHook {
 public:
  // False makes the allocation fail.
  virtual bool admit(std::size_t size) = 0;
  virtual void allocated(void* block, std::size_t size) = 0;
  virtual void released(void* block) = 0;

 protected:
  ~MemoryHook() = default;
};

class SleepHook {
 public:
  // Runs in place of a sleep, and with 0 on every turn of a spin.
  virtual void slept(u32 milliseconds) = 0;

 protected:
  ~SleepHook() = default;
};

// Each answers the hook that it replaces; null removes the hook.
MemoryHook* setMemoryHook(MemoryHook* hook);
SleepHook* setSleepHook(SleepHook* hook);

}  // namespace platform
