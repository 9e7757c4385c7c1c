#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include <pthread.h>

#include "platform/posix_hooks.h"
#include "platform/system.h"

namespace platform {
namespace {

MemoryHook* memoryHook = nullptr;
SleepHook* sleepHook = nullptr;

using Clock = std::chrono::steady_clock;

}  // namespace

MemoryHook* setMemoryHook(MemoryHook* hook) { return std::exchange(memoryHook, hook); }
SleepHook* setSleepHook(SleepHook* hook) { return std::exchange(sleepHook, hook); }

void* allocate(std::size_t size) noexcept {
  if (memoryHook && !memoryHook->admit(size)) return nullptr;
  void* block = std::malloc(size != 0 ? size : 1);
  if (memoryHook && block) memoryHook->allocated(block, size);
  return block;
}

void release(void* block) noexcept {
  if (memoryHook && block) memoryHook->released(block);
  std::free(block);
}

i64 clockTicks() { return Clock::now().time_since_epoch().count(); }
i64 clockTicksPerSecond() { return Clock::period::den / Clock::period::num; }

void sleep(u32 milliseconds) {
  if (sleepHook) {
    sleepHook->slept(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

ThreadSlot::ThreadSlot() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) == 0) index_ = key;
}

ThreadSlot::~ThreadSlot() {
  if (isValid()) pthread_key_delete(index_);
}

void* ThreadSlot::get() const { return isValid() ? pthread_getspecific(index_) : nullptr; }
bool ThreadSlot::set(void* value) { return isValid() && pthread_setspecific(index_, value) == 0; }

}  // namespace platform
