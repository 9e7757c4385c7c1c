#pragma once

namespace dev {

struct DevContext;

// Puts the rendering context and the device part into the state from which every other entry moves single values.
void devResetHardwareState(DevContext& context);

}  // namespace dev
