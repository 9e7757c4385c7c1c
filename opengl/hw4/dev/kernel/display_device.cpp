/*
 * Picks a display device name by scanning the attached devices with our vendor id for the lowest
 * number, and falls back on the monitor nearest the window.
 */
#include "opengl/hw4/dev/kernel/display_device.h"

#include <cstdlib>
#include <cstring>

namespace dev {
namespace {

constexpr long NO_DISPLAY_NUMBER = 999;

bool devHasVendorId(const char* deviceId) { return std::strstr(deviceId, "VEN_9E5D") != nullptr; }

// Device names end in "DISPLAY" and the number.
long devDisplayNumber(const char* deviceName) {
  // In "DISPLAY2" the first 'Y' is the last letter, so the digits after it give 2; a name without
  // a 'Y' gives 0.
  const char* lastLetter = std::strchr(deviceName, 'Y');
  return lastLetter ? std::strtol(lastLetter + 1, nullptr, 10) : 0;
}

}  // namespace

bool devMatchAdapter(platform::Window window, char (&name)[platform::DEVICE_NAME_SIZE]) {
  platform::DisplayApi& display = platform::displayApi();
  long lowest = NO_DISPLAY_NUMBER;
  platform::DisplayDevice device{};
  for (u32 index = 0; display.enumDisplayDevice(index, device); ++index) {
    if (!device.attachedToDesktop || !devHasVendorId(device.id)) continue;
    if (const long number = devDisplayNumber(device.name); number < lowest) {
      lowest = number;
      std::memcpy(name, device.name, sizeof(name));
    }
  }
  const bool found = lowest != NO_DISPLAY_NUMBER;
  // Zero means that no number could be read from the name, so the window's monitor is tried first.
  if (found && lowest != 0) return true;
  if (display.getMonitorName(display.nearestMonitor(window), name)) return true;
  name[0] = '\0';
  return found;
}

}  // namespace dev
