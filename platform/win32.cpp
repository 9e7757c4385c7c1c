/*
 * Backs the platform layer with Win32 calls: GDI and monitor queries behind one static object, and
 * thin wrappers for memory, time, folders and thread-local slots. Failures come back as null,
 * false or the system's own value, and the reason stays in the calling thread's last error until
 * another call changes it.
 */
#include "platform/display.h"
#include "platform/system.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {
namespace {

class WindowsDisplayApi final : public DisplayApi {
 public:
  Window windowFromDc(DeviceContext context) override { return WindowFromDC(static_cast<HDC>(context)); }
  DeviceContext createDc(const char* deviceName) override { return CreateDCA(nullptr, deviceName, nullptr, nullptr); }
  void deleteDc(DeviceContext context) override { DeleteDC(static_cast<HDC>(context)); }

  i32 extEscape(DeviceContext context, i32 code, u32 requestSize, const void* request, u32 replySize,
                void* reply) override {
    return ExtEscape(static_cast<HDC>(context), code, requestSize, static_cast<const char*>(request), replySize,
                     static_cast<char*>(reply));
  }

  Monitor nearestMonitor(Window window) override {
    return MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONEAREST);
  }

  bool getMonitorName(Monitor monitor, char (&name)[DEVICE_NAME_SIZE]) override {
    MONITORINFOEXA info{};
    // The call reads the size to tell MONITORINFOEXA from the shorter MONITORINFO, which has no
    // room for the device name.
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoA(static_cast<HMONITOR>(monitor), &info)) return false;
    // lstrcpynA counts the terminator, so at most 31 characters are copied and the name is always
    // terminated.
    lstrcpynA(name, info.szDevice, sizeof(name));
    return true;
  }

  bool enumDisplayDevice(u32 index, DisplayDevice& device) override {
    DISPLAY_DEVICEA info{};
    // The structure's size must be set before the call, which fails without it.
    info.cb = sizeof(info);
    if (!EnumDisplayDevicesA(nullptr, index, &info, 0)) return false;
    lstrcpynA(device.name, info.DeviceName, sizeof(device.name));
    lstrcpynA(device.id, info.DeviceID, sizeof(device.id));
    device.attachedToDesktop = info.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    return true;
  }

  u32 bitsPerPixel(DeviceContext context) override { return GetDeviceCaps(static_cast<HDC>(context), BITSPIXEL); }

  u32 pixelFormatCount(DeviceContext context) override {
    // With a null descriptor nothing is written, and the result is the highest format index.
    // Indices start at 1, so that is also the count; 0 means failure.
    return DescribePixelFormat(static_cast<HDC>(context), 1, sizeof(PIXELFORMATDESCRIPTOR), nullptr);
  }

  // Read this right after the call that failed, since later system calls on the thread may
  // overwrite it.
  u32 lastError() override { return GetLastError(); }
};

constinit WindowsDisplayApi windowsDisplayApi;

}  // namespace

DisplayApi& systemDisplayApi() { return windowsDisplayApi; }

// GMEM_FIXED makes the returned handle the block's address itself, which is why release can pass
// the pointer straight to GlobalFree.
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
void spinPause() { YieldProcessor(); }

void breakIntoDebugger() {
  if (IsDebuggerPresent()) DebugBreak();
}

void createFolder(const char* path) { CreateDirectoryA(path, nullptr); }

// TlsAlloc reports failure with the value that isValid tests for, so no branch is needed; the
// assertion keeps the two equal.
ThreadSlot::ThreadSlot() : index_(TlsAlloc()) { static_assert(NO_INDEX == TLS_OUT_OF_INDEXES); }

ThreadSlot::~ThreadSlot() {
  if (isValid()) TlsFree(index_);
}

// A successful TlsGetValue clears the thread's last error, so fetch lastError before reading a
// slot.
void* ThreadSlot::get() const { return isValid() ? TlsGetValue(index_) : nullptr; }
bool ThreadSlot::set(void* value) { return isValid() && TlsSetValue(index_, value); }

}  // namespace platform
