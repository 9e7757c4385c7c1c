#pragma once

#include "platform/display.h"

namespace dev {

// Names the display device through which to reach the kernel driver: our lowest-numbered attached one, or else the one
// that shows the window. False when there is neither.
bool devMatchAdapter(platform::Window window, char (&name)[platform::DEVICE_NAME_SIZE]);

}  // namespace dev
