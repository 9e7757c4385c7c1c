#include "platform/system.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

void* allocate(std::size_t size) noexcept { return GlobalAlloc(GMEM_FIXED, size); }

void release(void* block) noexcept {
  if (block) GlobalFree(block);
}

i64 clockTicks() {
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return ticks.QuadPart;
}

i64 clockTicksPerSecond() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

void sleep(u32 milliseconds) { Sleep(milliseconds); }

ThreadSlot::ThreadSlot() : index_(TlsAlloc()) { static_assert(NO_INDEX == TLS_OUT_OF_INDEXES); }

ThreadSlot::~ThreadSlot() {
  if (isValid()) TlsFree(index_);
}

void* ThreadSlot::get() const { return isValid() ? TlsGetValue(index_) : nullptr; }
bool ThreadSlot::set(void* value) { return isValid() && TlsSetValue(index_, value); }

}  // namespace platform
