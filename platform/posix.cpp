/*
 * Backs the platform layer with POSIX and standard library calls, and answers display calls with
 * fixed failures. Memory requests and waits first consult two hooks, which may refuse an
 * allocation or stand in for a sleep. The hooks are plain pointers without a lock, so set them
 * while no other thread allocates or sleeps.
 */
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sys/stat.h>

#include "platform/display.h"
#include "platform/posix_hooks.h"
#include "platform/system.h"

namespace platform {
namespace {

MemoryHook* memoryHook = nullptr;
SleepHook* sleepHook = nullptr;

using Clock = std::chrono::steady_clock;

class NoDisplay final : public DisplayApi {
 public:
  Window windowFromDc(DeviceContext) override { return nullptr; }
  DeviceContext createDc(const char*) override { return nullptr; }
  void deleteDc(DeviceContext) override {}
  i32 extEscape(DeviceContext, i32, u32, const void*, u32, void*) override { return -1; }
  Monitor nearestMonitor(Window) override { return nullptr; }
  bool getMonitorName(Monitor, char (&)[DEVICE_NAME_SIZE]) override { return false; }
  bool enumDisplayDevice(u32, DisplayDevice&) override { return false; }
  u32 bitsPerPixel(DeviceContext) override { return 0; }
  u32 pixelFormatCount(DeviceContext) override { return 0; }
  u32 lastError() override { return ENODEV; }
};

// Constant initialization lets other static initializers use the object, whatever order they run
// in.
constinit NoDisplay noDisplay;

}  // namespace

DisplayApi& systemDisplayApi() { return noDisplay; }

MemoryHook* setMemoryHook(MemoryHook* hook) { return std::exchange(memoryHook, hook); }
SleepHook* setSleepHook(SleepHook* hook) { return std::exchange(sleepHook, hook); }

// malloc(0) may return null, which a caller would read as a refusal, so 0 asks for one byte. The
// hook still sees 0.
void* allocate(std::size_t size) noexcept {
  if (memoryHook && !memoryHook->admit(size)) return nullptr;
  void* block = std::malloc(size != 0 ? size : 1);
  if (memoryHook && block) memoryHook->allocated(block, size);
  return block;
}

// The hook runs before the free, while the block's contents can still be read.
void release(void* block) noexcept {
  if (memoryHook && block) memoryHook->released(block);
  std::free(block);
}

i64 clockTicks() { return Clock::now().time_since_epoch().count(); }
// For a period of 1/1000000000 second this gives 1000000000.
i64 clockTicksPerSecond() { return Clock::period::den / Clock::period::num; }

void sleep(u32 milliseconds) {
  if (sleepHook) {
    sleepHook->slept(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void spinPause() {
  if (sleepHook) sleepHook->slept(0);
}

// Linux has no test for an attached debugger, and a trap without one would end the process.
void breakIntoDebugger() {}
void createFolder(const char* path) { mkdir(path, S_IRWXU | S_IRWXG | S_IRWXO); }

// The key has no destructor, so a thread that ends leaves its stored pointer's target to whoever
// owns it. On failure index_ keeps NO_INDEX.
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
