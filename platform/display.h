#pragma once

#include "platform/types.h"

namespace platform {

// The window system's handles.
using DeviceContext = void*;
using Window = void*;
using Monitor = void*;

constexpr u32 DEVICE_NAME_SIZE = 32;

struct DisplayDevice {
  static constexpr u32 ID_SIZE = 128;

  char name[DEVICE_NAME_SIZE];
  char id[ID_SIZE];
  bool attachedToDesktop;
};

// Every call that the library makes to the window system, and through it to the kernel-mode display driver.
class DisplayApi {
 public:
  virtual Window windowFromDc(DeviceContext context) = 0;
  virtual DeviceContext createDc(const char* deviceName) = 0;
  virtual void deleteDc(DeviceContext context) = 0;
  // Above 0 is success.
  virtual i32 extEscape(DeviceContext context, i32 code, u32 requestSize, const void* request, u32 replySize,
                        void* reply) = 0;
  virtual Monitor nearestMonitor(Window window) = 0;
  virtual bool getMonitorName(Monitor monitor, char (&name)[DEVICE_NAME_SIZE]) = 0;
  // False past the last device.
  virtual bool enumDisplayDevice(u32 index, DisplayDevice& device) = 0;
  virtual u32 bitsPerPixel(DeviceContext context) = 0;
  // The number of pixel formats that the display has without this library.
  virtual u32 pixelFormatCount(DeviceContext context) = 0;
  virtual u32 lastError() = 0;

 protected:
  ~DisplayApi() = default;
};

// The system's own. Linux has no display.
DisplayApi& systemDisplayApi();

// A replacement for the system's, or null.
inline DisplayApi* displayApiOverride = nullptr;

inline DisplayApi& displayApi() { return displayApiOverride ? *displayApiOverride : systemDisplayApi(); }

}  // namespace platform
