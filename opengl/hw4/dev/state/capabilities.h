#pragma once

#include "platform/types.h"

namespace dev {

struct DevContext;

// Follows a capability that the OpenGL layer has switched. Those that need nothing of the device are ignored.
void devSwitchCap(DevContext& context, u32 capability, bool on);

// Sends the state of the groups in a StateGroupMask.
void devValidateState(DevContext& context, u32 groups);

}  // namespace dev
